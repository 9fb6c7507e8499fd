// One copy per user and display: the first start binds an abstract Unix socket;
// a later start hands its arguments over to it and ends with exit code 0.
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "board/fatal.h"
#include "platform/linux/lx.h"
#include "platform/linux/util.h"

namespace qb::lx {

namespace {

constexpr std::size_t MAX_MESSAGE = 1 << 20;

// The listening socket and its watch on the main loop, kept for release_single_instance.
std::mutex g_listener_mu;
int g_listener_fd = -1;
guint g_listener_source = 0;

using SecondStart = std::function<void(const std::vector<std::string>&, const std::string&)>;

sockaddr_un abstract_address(const std::string& name, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);  // leading NUL: the abstract namespace
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return addr;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

void set_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::optional<std::string> read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > MAX_MESSAGE) return std::nullopt;
  }
}

bool write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

gboolean on_connection(gint listener, GIOCondition, gpointer data) {
  auto* on_second = static_cast<SecondStart*>(data);
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return G_SOURCE_CONTINUE;
  // Only the same user's starts may ask this copy for anything.
  if (!peer_is_us(fd)) {
    ::close(fd);
    return G_SOURCE_CONTINUE;
  }
  set_timeout(fd, 2);
  std::optional<std::string> message = read_all(fd);
  std::optional<Handover> h = message ? parse_handover(*message) : std::nullopt;
  if (h) write_all(fd, "ok");
  ::close(fd);
  if (h) (*on_second)(h->args, h->cwd);
  return G_SOURCE_CONTINUE;
}

// True when the running copy took the hand-over.
bool hand_over(const sockaddr_un& addr, socklen_t len, const std::string& message) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
    if (!peer_is_us(fd)) {
      ::close(fd);
      fatal("the single-instance socket is held by another user");
    }
    set_timeout(fd, 5);
    if (write_all(fd, message) && ::shutdown(fd, SHUT_WR) == 0) {
      std::optional<std::string> ack = read_all(fd);
      ok = ack && *ack == "ok";
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

void claim_single_instance(const std::string& identifier, const std::string& display_name, int argc,
                           char** argv, SecondStart on_second) {
  socklen_t len = 0;
  sockaddr_un addr =
      abstract_address(instance_socket_name(identifier, getuid(), display_name), len);
  std::vector<std::string> args(argv, argv + argc);
  char* cwd = g_get_current_dir();
  std::string message = frame_handover(args, cwd);
  g_free(cwd);
  // A copy that is just starting (bound, not yet listening) or just ending
  // refuses for a moment: try again for a while.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fatal(std::string("cannot create the single-instance socket: ") + strerror(errno));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
      if (::listen(fd, 8) != 0) fatal(std::string("single-instance listen: ") + strerror(errno));
      guint source =
          g_unix_fd_add(fd, G_IO_IN, on_connection, new SecondStart(std::move(on_second)));
      std::lock_guard<std::mutex> hold(g_listener_mu);
      g_listener_fd = fd;
      g_listener_source = source;
      return;
    }
    int err = errno;
    ::close(fd);
    if (err != EADDRINUSE) fatal(std::string("single-instance bind: ") + strerror(err));
    if (hand_over(addr, len, message)) {
      std::fflush(nullptr);
      ::_exit(0);
    }
    g_usleep(100 * 1000);
  }
  fatal("a running copy of the program holds the single-instance socket but does not answer");
}

void release_single_instance() {
  std::lock_guard<std::mutex> hold(g_listener_mu);
  if (g_listener_fd < 0) return;
  // The watch goes first, so the main loop never polls a closed descriptor.
  g_source_remove(g_listener_source);
  ::close(g_listener_fd);
  g_listener_fd = -1;
  g_listener_source = 0;
}

}  // namespace qb::lx
