// Sync pass costs with 200 clips of 64 KB, over loopback:
//  1. the first pass after a sign-in downloading them all: from the answer's last
//     byte to the return of emit_state (the save and its flush included), as a ratio
//     to parsing the same answer with nlohmann-json alone, both sides in each round;
//  2. a signed-in PC left idle for 10 minutes of the worker's own schedule (the
//     timing seam's clock advanced by each planned wait instead of sleeping it):
//     bytes written to the state folder, and the worker thread's CPU time per pass
//     (the client's side of each request included, the server's not).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "account/sync.h"
#include "account/sync_status.h"
#include "board/clip_rules.h"
#include "board/store.h"
#include "support/sync_harness.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace qb;

constexpr int kClips = 200;
constexpr std::size_t kClipBytes = 64 * 1024 - 1;

std::string clip_text(int i) {
  std::string text;
  unsigned state = static_cast<unsigned>(i) * 2654435761u + 7;
  while (text.size() < kClipBytes) {
    state = state * 1103515245u + 12345u;
    text += "line " + std::to_string(state >> 8) + " of \"copied\" text\tcaf\xc3\xa9\n";
  }
  text.resize(kClipBytes);
  while (static_cast<unsigned char>(text.back()) >= 0x80) text.pop_back();
  return text;
}

json download_entry(int i) {
  return json{{"clientId", "srv-" + std::to_string(i)},
              {"createdAt", 1700000000000 + i},
              {"deviceId", "desk-other"},
              {"deviceName", "Other PC"},
              {"pinOrder", 0},
              {"pinned", false},
              {"text", clip_text(i)},
              {"title", ""}};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Answers one request with the given bytes and notes when the last of them was handed
// to the socket: the answer's last byte, as near as user space can see it.
class OneAnswer {
 public:
  explicit OneAnswer(std::string bytes) : bytes_(std::move(bytes)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), size) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
      std::perror("bench server");
      std::exit(1);
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneAnswer() {
    thread_.join();
    close(fd_);
  }
  std::string base() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/api/quillboard";
  }
  Clock::time_point last_byte() const { return lastByte_; }

 private:
  void serve() {
    const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = read(c, buffer, sizeof buffer);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    for (std::size_t sent = 0; sent < bytes_.size();) {
      const ssize_t n = write(c, bytes_.data() + sent, bytes_.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    lastByte_ = Clock::now();
    shutdown(c, SHUT_WR);
    while (read(c, buffer, sizeof buffer) > 0) {
    }
    close(c);
  }
  std::string bytes_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  Clock::time_point lastByte_;
};

void first_download() {
  json clips = json::array();
  for (int i = 0; i < kClips; ++i) clips.push_back(download_entry(i));
  const std::string body = json{{"clips", clips}, {"cursor", kClips}}.dump();
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;

  std::vector<double> pass_ms, parse_ms;
  for (int round = 0; round < 7; ++round) {
    {
      const auto start = Clock::now();
      const json parsed = json::parse(body);
      parse_ms.push_back(ms_since(start));
      if (parsed["clips"].size() != kClips) std::abort();
    }
    OneAnswer server(answer);
    test::DesktopApp desk(test::signed_in_store());
    // The tiles exchange is a request of its own; it is left out of this figure.
    desk.shared().tilesSyncedAt = now_ms();
    const SyncServer endpoint{server.base(), {}};
    const std::optional<ApiError> error =
        sync_once(desk.app, desk.shared(), test::SYNC_TOKEN, endpoint);
    const auto done = Clock::now();
    if (error || desk.store_copy().clips.size() != kClips || desk.fake.events().empty()) {
      std::fprintf(stderr, "first download: the pass did not take the clips\n");
      std::exit(1);
    }
    pass_ms.push_back(std::chrono::duration<double, std::milli>(done - server.last_byte()).count());
  }
  const double ratio = median(pass_ms) / median(parse_ms);
  std::printf(
      "first pass, %d clips of 64 KB (%.1f MB answer): last byte -> emit_state returned "
      "%.1f ms, nlohmann-json parse %.1f ms: %.2fx (goal <= 3x)%s\n",
      kClips, static_cast<double>(body.size()) / 1e6, median(pass_ms), median(parse_ms), ratio,
      ratio <= 3.0 ? "" : "  OVER GOAL");
}

// Bytes of every file written (closed after writing) or moved into the folder.
struct FolderWrites {
  explicit FolderWrites(const std::string& dir) : dir_(dir) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
  }
  ~FolderWrites() { close(fd_); }
  std::pair<int, long long> take() {
    int events = 0;
    long long bytes = 0;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (char* p = buffer; p < buffer + got;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        ++events;
        struct stat st {};
        if ((e->mask & IN_CLOSE_WRITE) && e->len > 0 &&
            stat((dir_ + "/" + e->name).c_str(), &st) == 0)
          bytes += st.st_size;
        p += sizeof(inotify_event) + e->len;
      }
    }
    return {events, bytes};
  }

 private:
  std::string dir_;
  int fd_ = -1;
};

void idle_ten_minutes() {
  Store store = test::signed_in_store();
  test::SyncHarness h(store);
  for (int i = kClips - 1; i >= 0; --i) h.server.add_clip(test::SYNC_EMAIL, download_entry(i));
  h.server.put_tile(test::SYNC_EMAIL, json{{"id", "t1"}, {"text", "a tile"}, {"updatedAt", 5}});
  // The first pass takes the account; from then on nothing changes anywhere.
  if (h.pass() || h.store().clips.size() != kClips) {
    std::fprintf(stderr, "idle: the first pass failed\n");
    std::exit(1);
  }

  // As after the sign-in: the status already reads "Synced", so no pass has news for the page.
  set_sync_status(h.desk.app, STATUS_SYNCED);
  FolderWrites writes(h.desk.dir.string());
  const Instant start = Clock::now();
  Instant now = start;
  {
    std::lock_guard<std::mutex> hold(h.desk.shared().lastActivityLock);
    h.desk.shared().lastActivity = start;
  }
  SyncTiming timing;
  timing.now = [&now] { return now; };
  timing.length = [&now](std::chrono::seconds planned) {
    now += planned;
    return std::chrono::milliseconds(0);
  };
  SyncWorker worker;
  std::vector<double> cpu_ms;
  Instant last_tiles = start;
  while (now - start < std::chrono::minutes(10)) {
    // The tiles exchange is due by the wall clock every 60 s; the simulated minute stands in.
    if (now - last_tiles > std::chrono::seconds(60)) {
      h.desk.shared().tilesSyncedAt = 0;
      last_tiles = now;
    }
    const double before = thread_cpu_ms();
    sync_cycle(h.desk.app, worker, timing, h.endpoint);
    cpu_ms.push_back(thread_cpu_ms() - before);
  }
  const auto [events, bytes] = writes.take();
  if (worker.failures != 0) std::fprintf(stderr, "idle: passes failed\n");

  // What each pass would cost if it went through the identical-bytes check of save_store.
  std::vector<double> save_ms;
  for (int i = 0; i < 5; ++i) {
    const double before = thread_cpu_ms();
    save_store(h.desk.shared());
    save_ms.push_back(thread_cpu_ms() - before);
  }
  const double worst = *std::max_element(cpu_ms.begin(), cpu_ms.end());
  std::printf(
      "idle 10 min of the worker's schedule, %zu passes, %d clips of 64 KB: %lld bytes written "
      "to the state folder (%d file events; goal 0)%s; worker CPU per pass median %.3f ms, max "
      "%.3f ms (goal <= 2 ms)%s; an identical save_store would add %.1f ms CPU\n",
      cpu_ms.size(), kClips, bytes, events, bytes == 0 && events == 0 ? "" : "  OVER GOAL",
      median(cpu_ms), worst, median(cpu_ms) <= 2.0 ? "" : "  OVER GOAL", median(save_ms));
}

}  // namespace

int main() {
  first_download();
  idle_ten_minutes();
  // A missed goal is reported; only a crash fails the run.
  return 0;
}
