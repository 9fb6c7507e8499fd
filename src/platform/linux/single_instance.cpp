// One copy per state folder, whatever the display: the first start takes the lock in
// the state folder and listens for hand-overs; a later start finds the lock held, hands
// its arguments over and ends with exit code 0, or tells the user when the running copy
// does not answer.
#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/fatal.h"
#include "platform/linux/lx.h"

namespace qb::lx {

namespace {

using Clock = std::chrono::steady_clock;
using SecondStart = std::function<void(const std::vector<std::string>&, const std::string&)>;

constexpr const char* LOCK_NAME = "instance.lock";
constexpr const char* SOCKET_NAME = "instance.sock";
// Connections served at once; more wait in the backlog until one ends (by its deadline).
constexpr std::size_t MAX_OPEN = 16;
// How long a start waits for the running copy before it gives up and says so.
constexpr std::chrono::milliseconds START_PATIENCE{3000};
constexpr int EXIT_NOT_ANSWERING = 1;
constexpr const char* OK = "ok";

std::string error_text(int err) { return std::strerror(err); }

// Socket paths are limited to 108 bytes: bind and connect use the short name inside
// the folder, reached by its descriptor. Called while the start has one thread.
int in_folder(int dir_fd, const std::function<int()>& op) {
  int here = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (here < 0) fatal("single instance: cannot open the working folder: " + error_text(errno));
  if (::fchdir(dir_fd) != 0) {
    int err = errno;
    ::close(here);
    errno = err;
    return -1;
  }
  int rc = op();
  int err = errno;
  if (::fchdir(here) != 0) fatal("single instance: cannot return to the working folder");
  ::close(here);
  errno = err;
  return rc;
}

sockaddr_un socket_address(const std::string& name, socklen_t* len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (name.size() >= sizeof addr.sun_path) fatal("single instance: socket name too long");
  std::memcpy(addr.sun_path, name.data(), name.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
  return addr;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

bool only_we_can_write(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string hex(unsigned long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", v);
  return buf;
}

int ms_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// ---- The running copy's side ----------------------------------------------------

struct Connection {
  int fd;
  std::string bytes;
  Clock::time_point deadline;
};

// False when this process is out of descriptors (or memory): the waiting start
// stays queued, and the listener is left alone for a while instead of being
// polled again at once, which would spin.
bool accept_new(int listener, std::vector<Connection>& open) {
  while (open.size() < MAX_OPEN) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)  // none left (or one that went away meanwhile), or no room for it
      return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
    // Only the same user's starts may ask this copy for anything.
    if (!peer_is_us(fd)) {
      ::close(fd);
      continue;
    }
    open.push_back({fd, {}, Clock::now() + HANDOVER_DEADLINE});
  }
  return true;
}

constexpr auto ACCEPT_RETRY = std::chrono::milliseconds(100);

// False once the connection is done with (finished, refused or failed).
bool read_more(Connection& c, const std::function<void(Handover)>& deliver) {
  char buf[4096];
  ssize_t n = ::read(c.fd, buf, sizeof buf);
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  if (n > 0) {
    c.bytes.append(buf, static_cast<std::size_t>(n));
    return c.bytes.size() <= HANDOVER_MAX_BYTES;
  }
  // The sender ends its message by closing its side.
  std::optional<Handover> h = parse_handover(c.bytes);
  // A start that gave up meanwhile has told the user so: its hand-over is dropped.
  if (h && ::send(c.fd, OK, 2, MSG_NOSIGNAL | MSG_DONTWAIT) == 2) deliver(std::move(*h));
  return false;
}

void serve_loop(int listener, const std::function<void(Handover)>& deliver) {
  std::vector<Connection> open;
  std::vector<pollfd> fds;
  Clock::time_point accept_after{};
  for (;;) {
    const auto now = Clock::now();
    for (auto it = open.begin(); it != open.end();) {
      if (it->deadline <= now) {
        ::close(it->fd);
        it = open.erase(it);
      } else {
        ++it;
      }
    }
    fds.clear();
    int timeout = -1;
    for (const auto& c : open) {
      fds.push_back({c.fd, POLLIN, 0});
      int left = std::max(1, ms_until(c.deadline));
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    if (now < accept_after) {
      int left = std::max(1, ms_until(accept_after));
      timeout = timeout < 0 ? left : std::min(timeout, left);
    } else if (open.size() < MAX_OPEN) {
      fds.push_back({listener, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      fatal("single instance: poll: " + error_text(errno));
    }
    std::vector<Connection> still;
    for (std::size_t i = 0; i < open.size(); ++i) {
      if (fds[i].revents == 0 || read_more(open[i], deliver))
        still.push_back(std::move(open[i]));
      else
        ::close(open[i].fd);
    }
    open.swap(still);
    if (!fds.empty() && fds.back().fd == listener && fds.back().revents != 0 &&
        !accept_new(listener, open))
      accept_after = Clock::now() + ACCEPT_RETRY;
  }
}

void post_idle(std::function<void()> fn) {
  // Below the default priority: the set-up, posted before the loop runs, comes first.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The instance lock's descriptor once this copy is the first.
std::atomic<int> g_lock_fd{-1};
// What the first copy claimed, kept so that it can claim it again when an update's
// new program does not take over (written once at the start, read by the updater).
int g_state_dir_fd = -1;
std::optional<Rendezvous> g_rendezvous;
SecondStart g_on_second;
ino_t g_socket_inode = 0;  // the socket file this copy's listener is bound to

ino_t socket_inode(const Rendezvous& at) {
  struct stat st {};
  if (::fstatat(at.dir_fd, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return st.st_ino;
}

void listen_and_serve(const Rendezvous& at, SecondStart on_second) {
  int listener = listen_for_handovers(at);
  if (listener < 0) fatal("single instance: cannot listen: " + error_text(errno));
  g_socket_inode = socket_inode(at);
  serve_handovers(listener, [on_second](Handover h) {
    post_idle([on_second, h = std::move(h)] { on_second(h.args, h.cwd); });
  });
}

void become_first(const std::optional<Rendezvous>& at, SecondStart on_second) {
  g_rendezvous = at;
  g_on_second = on_second;
  // A previous program left beside the file by an update is done with once this copy runs.
  remove_previous_program();
  if (!at) {
    std::fprintf(stderr,
                 "single instance: no private folder for the hand-over socket; later starts "
                 "cannot reach this copy\n");
    return;
  }
  listen_and_serve(*at, std::move(on_second));
}

// ---- A later start's side ---------------------------------------------------------

// The user started the program from a menu and sees no error stream.
[[noreturn]] void refuse_start_not_answering() {
  const std::string& product = host().config.product_name;
  const std::string text = product + " is already running, but it does not answer.";
  const std::string detail =
      "Nothing was changed. Wait a moment and start it again; if it still does not answer, "
      "end the running copy first.";
  std::fprintf(stderr, "%s %s\n", text.c_str(), detail.c_str());
  if (gtk_init_check(nullptr, nullptr)) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "%s", text.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), product.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
  }
  std::fflush(nullptr);
  ::_exit(EXIT_NOT_ANSWERING);
}

bool send_all(int fd, const std::string& s, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    if (ms_until(deadline) == 0 || ::poll(&p, 1, ms_until(deadline)) == 0) return false;
  }
  return true;
}

std::optional<std::string> read_reply(int fd, Clock::time_point deadline) {
  std::string reply;
  for (;;) {
    char buf[16];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return reply;
    if (n > 0) {
      reply.append(buf, static_cast<std::size_t>(n));
      if (reply.size() > sizeof buf) return std::nullopt;
      continue;
    }
    if (errno != EAGAIN && errno != EINTR) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (ms_until(deadline) == 0 || ::poll(&p, 1, ms_until(deadline)) == 0) return std::nullopt;
  }
}

std::string state_folder(const std::string& identifier) {
  // Where the store keeps state.json (the working folder when there is no data folder).
  return LinuxSystem().app_data_dir(identifier).value_or(".");
}

}  // namespace

InstanceLock take_instance_lock(int state_dir_fd, int* fd_out) {
  int fd = ::openat(state_dir_fd, LOCK_NAME, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return InstanceLock::unavailable;  // a read-only folder: the store fails there too
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // An open file description's lock: no other descriptor of this process can drop it.
  int rc = ::fcntl(fd, F_OFD_SETLK, &lock);
  if (rc != 0 && errno == EINVAL) rc = ::fcntl(fd, F_SETLK, &lock);
  if (rc == 0) {
    *fd_out = fd;
    return InstanceLock::taken;
  }
  int err = errno;
  ::close(fd);
  if (err == EAGAIN || err == EACCES) return InstanceLock::held;
  if (err == ENOLCK || err == EOPNOTSUPP) return InstanceLock::unavailable;
  fatal("single instance: cannot lock: " + error_text(err));
}

std::optional<Rendezvous> rendezvous_for(int state_dir_fd, const std::string& identifier) {
  struct stat st {};
  if (::fstat(state_dir_fd, &st) != 0) return std::nullopt;
  // The socket file is made there: a folder that is ours but read-only cannot take it.
  if (only_we_can_write(st) && ::faccessat(state_dir_fd, ".", W_OK | X_OK, AT_EACCESS) == 0) {
    int fd = ::fcntl(state_dir_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    return Rendezvous{fd, SOCKET_NAME};
  }
  // Another account could put its own socket into the state folder: use a folder of ours.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string base = runtime && runtime[0] == '/' ? runtime : "/tmp";
  const std::string name = identifier + "-" + std::to_string(geteuid());
  int base_fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base_fd < 0) return std::nullopt;
  ::mkdirat(base_fd, name.c_str(), 0700);
  int fd = ::openat(base_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(base_fd);
  if (fd < 0) return std::nullopt;
  struct stat own {};
  if (::fstat(fd, &own) != 0 || own.st_uid != geteuid() || (own.st_mode & 077) != 0) {
    ::close(fd);  // made by someone else, or open to others
    return std::nullopt;
  }
  return Rendezvous{fd, "instance-" + hex(st.st_dev) + "-" + hex(st.st_ino) + ".sock"};
}

int listen_for_handovers(const Rendezvous& at) {
  // A copy killed outright leaves its socket file behind; connecting to it fails.
  if (::unlinkat(at.dir_fd, at.name.c_str(), 0) != 0 && errno != ENOENT) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  socklen_t len = 0;
  sockaddr_un addr = socket_address(at.name, &len);
  if (in_folder(at.dir_fd, [&] { return ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len); }) !=
          0 ||
      ::listen(fd, static_cast<int>(MAX_OPEN)) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

void serve_handovers(int listener, std::function<void(Handover)> deliver) {
  try {
    std::thread([listener, deliver = std::move(deliver)] {
      serve_loop(listener, deliver);
    }).detach();
  } catch (const std::exception& e) {
    fatal(std::string("cannot start the single-instance thread: ") + e.what());
  }
}

bool hand_over(const Rendezvous& at, const std::string& message, Clock::time_point deadline) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  socklen_t len = 0;
  sockaddr_un addr = socket_address(at.name, &len);
  bool ok = false;
  // Refused or absent: a copy that is starting or has just ended; the caller tries again.
  if (in_folder(at.dir_fd,
                [&] { return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len); }) == 0 &&
      peer_is_us(fd) && send_all(fd, message, deadline) && ::shutdown(fd, SHUT_WR) == 0) {
    ok = read_reply(fd, deadline) == std::optional<std::string>(OK);
  }
  ::close(fd);
  return ok;
}

std::string handover_message(std::vector<std::string> args, const std::string& cwd) {
  std::string message = frame_handover(args, cwd);
  while (message.size() > HANDOVER_MAX_BYTES && !args.empty()) {
    args.pop_back();
    message = frame_handover(args, cwd);
  }
  // The running copy ignores both; the hand-over itself is what counts.
  if (message.size() > HANDOVER_MAX_BYTES) message = frame_handover(args, "");
  return message;
}

void claim_single_instance(const std::string& identifier, const std::string&, int argc, char** argv,
                           SecondStart on_second) {
  const std::string folder = state_folder(identifier);
  g_mkdir_with_parents(folder.c_str(), 0700);  // owner-only, as the store makes it
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    // No state can be kept there either; the program still runs, as it would without one.
    std::fprintf(stderr, "single instance: cannot open %s: %s\n", folder.c_str(),
                 error_text(errno).c_str());
    return;
  }
  const std::optional<Rendezvous> at = rendezvous_for(dir, identifier);
  g_state_dir_fd = dir;

  char* cwd = g_get_current_dir();
  const std::string message = handover_message({argv, argv + argc}, cwd);
  g_free(cwd);

  const auto deadline = Clock::now() + START_PATIENCE;
  for (;;) {
    int lock_fd = -1;
    const InstanceLock lock = take_instance_lock(dir, &lock_fd);
    // The lock's descriptor stays open for the life of the process, or until an
    // update hands the folder to the new program.
    if (lock == InstanceLock::taken) {
      g_lock_fd.store(lock_fd);
      return become_first(at, std::move(on_second));
    }
    if (at && hand_over(*at, message, deadline)) {
      std::fflush(nullptr);
      ::_exit(0);
    }
    if (lock == InstanceLock::unavailable) {
      std::fprintf(stderr, "single instance: no lock in the state folder\n");
      return become_first(at, std::move(on_second));
    }
    // A copy that is just starting (locked, not yet listening) or ending: a moment more.
    if (Clock::now() >= deadline) refuse_start_not_answering();
    g_usleep(50 * 1000);
  }
}

void release_single_instance() {
  // Closing the descriptor frees the lock: the next start becomes the first copy and
  // replaces the socket, while this one only waits to end.
  const int fd = g_lock_fd.exchange(-1);
  if (fd >= 0) ::close(fd);
}

InstanceHolder instance_holder() {
  if (g_state_dir_fd < 0) return InstanceHolder::unknown;
  int fd = ::openat(g_state_dir_fd, LOCK_NAME, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return InstanceHolder::unknown;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  int rc = ::fcntl(fd, F_OFD_GETLK, &probe);
  if (rc != 0 && errno == EINVAL) rc = ::fcntl(fd, F_GETLK, &probe);
  ::close(fd);
  if (rc != 0) return InstanceHolder::unknown;
  return probe.l_type == F_UNLCK ? InstanceHolder::none : InstanceHolder::another;
}

void reclaim_single_instance() {
  if (g_state_dir_fd < 0) return;
  int lock_fd = -1;
  if (take_instance_lock(g_state_dir_fd, &lock_fd) == InstanceLock::taken) g_lock_fd.store(lock_fd);
  // The socket is still this copy's unless a start bound its own meanwhile.
  if (g_rendezvous && socket_inode(*g_rendezvous) != g_socket_inode)
    listen_and_serve(*g_rendezvous, g_on_second);
}

}  // namespace qb::lx
