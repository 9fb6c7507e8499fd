// Another local user's program against a loopback port, run by the tests as a
// second account (setpriv --reuid 65534 ...). Each mode prints "ready" once it is
// under way and ends when its standard input closes or its time is up.
//   loopback_peer probe                   prints "ready" and ends: it could be started
//   loopback_peer hold6 PORT              listens on [::1]:PORT
//   loopback_peer flood PORT SECONDS      keeps opening connections to 127.0.0.1 and
//                                         [::1] that send nothing, and streams endless
//                                         request headers on others
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_stop{false};

// Ends the program's work when the test closes our standard input.
void stop_on_stdin_close() {
  std::thread([] {
    char c;
    while (read(0, &c, 1) > 0) {
    }
    g_stop = true;
  }).detach();
}

void say_ready() {
  std::printf("ready\n");
  std::fflush(stdout);
}

int connect_to(bool v6, int port) {
  const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int hold6(int port) {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  const int yes = 1;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(static_cast<uint16_t>(port));
  a.sin6_addr = in6addr_loopback;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
    std::printf("cannot listen: %s\n", std::strerror(errno));
    return 1;
  }
  say_ready();
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  close(fd);
  return 0;
}

// Keeps up to `most` silent connections open, opening a new one for each that the
// listener closes.
void churn(bool v6, int port, std::size_t most, Clock::time_point until) {
  std::vector<int> open;
  while (!g_stop && Clock::now() < until) {
    while (open.size() < most && !g_stop) {
      const int fd = connect_to(v6, port);
      if (fd < 0) break;
      open.push_back(fd);
    }
    std::vector<pollfd> watched;
    for (const int fd : open) watched.push_back({fd, POLLIN, 0});
    poll(watched.data(), watched.size(), 5);
    std::vector<int> still;
    for (const pollfd& p : watched) {
      if (p.revents != 0) {
        close(p.fd);  // answered (408) or reset: make another
      } else {
        still.push_back(p.fd);
      }
    }
    open.swap(still);
  }
  for (const int fd : open) close(fd);
}

// One request line, then header lines without end, on one connection after another.
void stream_headers(int port, Clock::time_point until, std::atomic<long long>& sent_total) {
  const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  std::string burst;
  for (int i = 0; i < 64; ++i) burst += line;
  while (!g_stop && Clock::now() < until) {
    const int fd = connect_to(false, port);
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    const std::string start = "GET /callback HTTP/1.1\r\nHost: localhost\r\n";
    send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    while (!g_stop && Clock::now() < until) {
      const ssize_t n = send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent_total += n;
    }
    close(fd);
  }
}

int flood(int port, int seconds) {
  const Clock::time_point until = Clock::now() + std::chrono::seconds(seconds);
  std::atomic<long long> streamed{0};
  std::vector<std::thread> workers;
  for (const bool v6 : {false, true}) {
    workers.emplace_back([=] { churn(v6, port, 2000, until); });
  }
  for (int i = 0; i < 4; ++i) workers.emplace_back([&] { stream_headers(port, until, streamed); });
  say_ready();
  for (std::thread& t : workers) t.join();
  std::printf("streamed %lld bytes\n", streamed.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "probe") {
    say_ready();
    return 0;
  }
  stop_on_stdin_close();
  if (mode == "hold6" && argc == 3) return hold6(std::atoi(argv[2]));
  if (mode == "flood" && argc == 4) return flood(std::atoi(argv[2]), std::atoi(argv[3]));
  std::fprintf(stderr, "usage: loopback_peer probe | hold6 PORT | flood PORT SECONDS\n");
  return 2;
}
