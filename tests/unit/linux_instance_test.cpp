// The single instance's pieces for real: the lock across processes, the socket's folder,
// the peer's uid both ways, the message cap and the per-connection deadline.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/single_instance.h"

namespace qb::lx {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Drives the lock, the choice of folder and the socket hand-over with real files, processes and
// accounts. A hand-over test opens a listener in a temporary folder, serves it into an Inbox
// filled from another thread, and sends either through hand_over or as raw bytes through dial and
// exchange. Forked children make no gtest assertions: they signal progress through pipes and give
// their verdict as an exit code, which the parent asserts. Cases that need a foreign account
// switch to this uid, which takes root, and are left out without it.
constexpr uid_t NOBODY = 65534;

// mkdtemp makes the folder with mode 0700, so it starts as owner-only and tests loosen it with
// chmod. A forked child leaves by _exit, which runs no destructors, so the folder is removed by
// the parent alone.
struct TempDir {
  fs::path path;
  TempDir() {
    // An array, not a pointer to the literal: mkdtemp writes the final name over the X's.
    char tmpl[] = "/tmp/qb-instance-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    path = tmpl;
  }
  ~TempDir() { fs::remove_all(path); }
};

// Gives -1 on failure; the caller owns the descriptor. Reading is enough, so a folder without
// write permission opens too.
int open_dir(const fs::path& p) { return open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// Tells whether two descriptors mean the same folder, however each was opened. Inode numbers
// compare only within one file system.
ino_t inode_of(int fd) {
  struct stat st {};
  fstat(fd, &st);
  return st.st_ino;
}

// Hand-overs a listener delivered, collected across its thread.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Handover> got;

  // The function keeps a pointer to this Inbox, which must therefore outlive the deliveries.
  std::function<void(Handover)> sink() {
    return [this](Handover h) {
      std::lock_guard<std::mutex> hold(mu);
      got.push_back(std::move(h));
      cv.notify_all();
    };
  }
  // Counts all deliveries since the start, not new ones: after two, wait_for(1) returns at once.
  // The predicate also covers a delivery that came before the wait began.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> hold(mu);
    return cv.wait_for(hold, limit, [&] { return got.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard<std::mutex> hold(mu);
    return got.size();
  }
};

// A listening copy's side, served as the program serves it.
struct Server {
  TempDir dir;
  Rendezvous at;
  Inbox inbox;
  // Builds the Rendezvous by hand instead of through rendezvous_for, so the test alone decides the
  // folder's mode. ASSERT cannot be used in a constructor, so a failed listen aborts.
  explicit Server(mode_t mode = 0700) {
    chmod(dir.path.c_str(), mode);
    at = Rendezvous{open_dir(dir.path), "instance.sock"};
    int listener = listen_for_handovers(at);
    if (listener < 0) std::abort();
    serve_handovers(listener, inbox.sink());
  }
  fs::path socket_path() const { return dir.path / at.name; }
};

// Copies at most one byte less than sun_path holds into a zeroed struct, so the path stays
// terminated. A longer path would be cut short, so this is for short temporary paths only.
sockaddr_un address_of(const fs::path& p, socklen_t* len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
  *len = sizeof addr;
  return addr;
}

// Success means only that the kernel queued the connection, not that the server has accepted it.
// The caller closes the descriptor.
int dial(const fs::path& p) {
  socklen_t len = 0;
  sockaddr_un addr = address_of(p, &len);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Everything the other side sends until it closes (or the limit passes).
std::string read_to_end(int fd, std::chrono::milliseconds limit = 5s) {
  std::string out;
  auto deadline = Clock::now() + limit;
  for (;;) {
    // What is left is worked out anew each round, so the limit covers the whole reply and not each
    // read. A peer that trickles bytes cannot stretch it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
      return out + "<open>";
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    // An error such as a reset counts as closed. An empty result thus means closed without an
    // answer, while "<open>" at the end means the limit passed first.
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Sends bytes, ends the message and gives the whole reply.
std::string exchange(const fs::path& p, const std::string& bytes) {
  int fd = dial(p);
  if (fd < 0) return "<refused>";
  // The server may close before it has read everything, as with an oversized message; MSG_NOSIGNAL
  // turns the SIGPIPE that would end the test run into a plain error.
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Closes the sending half only: the server sees the end of the message and can still answer.
  shutdown(fd, SHUT_WR);
  std::string reply = read_to_end(fd);
  close(fd);
  return reply;
}

// A child process under another account; returns its pid. body runs after the switch.
pid_t as_nobody(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    // Groups go first and the uid last, since without root the process could no longer change its
    // groups. Setting real, effective and saved ids leaves no way back. Exit code 90 means the
    // switch failed.
    if (setgroups(0, nullptr) != 0 || setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
        setresuid(NOBODY, NOBODY, NOBODY) != 0)
      _exit(90);
    body();
    _exit(0);
  }
  return pid;
}

// Also reaps the child. A signal shows as 128 plus its number, so SIGKILL gives 137; -1 means the
// wait itself failed.
int exit_code(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A function, so that the three seconds run from each call and not from program start.
const auto soon = [] { return Clock::now() + 3s; };

TEST(LinuxInstanceLock, HeldWhileItsHolderLivesFreedWhenItIsKilled) {
  TempDir state;
  int dir = open_dir(state.path);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    int fd = -1;
    char c = take_instance_lock(dir, &fd) == InstanceLock::taken ? 'y' : 'n';
    [[maybe_unused]] ssize_t n = write(ready[1], &c, 1);
    // Stays alive with the lock held until the parent kills it.
    pause();
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has made its claim, so the parent's claim below is surely the second.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  int fd = -1;
  EXPECT_EQ(take_instance_lock(dir, &fd), InstanceLock::held);
  kill(holder, SIGKILL);  // no clean-up runs: the kernel alone frees the lock
  // kill only sends the signal; once the child is reaped its descriptors are closed, and the lock
  // with them.
  waitpid(holder, nullptr, 0);
  ASSERT_EQ(take_instance_lock(dir, &fd), InstanceLock::taken);
  // Also within one process a second claim does not pass: two starts never share it.
  int again = -1;
  EXPECT_EQ(take_instance_lock(dir, &again), InstanceLock::held);
  close(fd);
  EXPECT_EQ(take_instance_lock(dir, &again), InstanceLock::taken);
  close(again);
  close(dir);
  // A folder where the lock file cannot be made (read-only, even for root) leaves the
  // decision to the socket.
  int read_only = open_dir("/proc/self");
  EXPECT_EQ(take_instance_lock(read_only, &fd), InstanceLock::unavailable);
  close(read_only);
  close(ready[0]);
  close(ready[1]);
}

TEST(LinuxInstanceRendezvous, SocketFolderIsOneOnlyThisUserCanWrite) {
  TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  const std::string id = "com.example.qbtest";
  // The rows differ in who else can write. Of the bits in 0022, mode 0755 has none and the state
  // folder is used; 0770 has 0020 and 0777 has both, so the socket must go elsewhere. The last row
  // has a good mode but the wrong owner.
  struct Case {
    const char* name;
    mode_t mode;
    bool other_owner;
    bool in_state_folder;
  } cases[] = {
      {"owner-only state folder", 0700, false, true}, {"readable by others", 0755, false, true},
      {"writable by the group", 0770, false, false},  {"writable by everyone", 0777, false, false},
      {"owned by another user", 0700, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.other_owner && geteuid() != 0) continue;
    TempDir state;
    chmod(state.path.c_str(), c.mode);
    if (c.other_owner) {
      ASSERT_EQ(chown(state.path.c_str(), NOBODY, NOBODY), 0);
    }
    int dir = open_dir(state.path);
    auto at = rendezvous_for(dir, id);
    ASSERT_TRUE(at);
    struct stat st {};
    ASSERT_EQ(fstat(at->dir_fd, &st), 0);
    if (c.in_state_folder) {
      EXPECT_EQ(st.st_ino, inode_of(dir));
    } else {
      // Not the state folder, so it must be the private one under XDG_RUNTIME_DIR, named by id and
      // uid, such as com.example.qbtest-1000. The first such row leaves it behind, so the later
      // ones also show that an existing one is accepted.
      EXPECT_NE(st.st_ino, inode_of(dir));
      EXPECT_EQ(st.st_uid, geteuid());
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_TRUE(fs::exists(runtime.path / (id + "-" + std::to_string(geteuid()))));
    }
    // Works end to end from there.
    int listener = listen_for_handovers(*at);
    ASSERT_GE(listener, 0);
    close(listener);
    close(at->dir_fd);
    close(dir);
  }
  unsetenv("XDG_RUNTIME_DIR");
}

TEST(LinuxInstanceRendezvous, AStateFolderThisUserCannotWriteSendsTheSocketElsewhere) {
  // Read-only for its owner: no socket can be made there, and a copy with nowhere to
  // listen could not start. Root writes anywhere, so the check runs as another account.
  TempDir runtime, state;
  // 0500 lets the owner list and enter the folder but create nothing in it.
  chmod(state.path.c_str(), 0500);
  chmod(runtime.path.c_str(), 0700);
  const bool switch_user = geteuid() == 0;
  if (switch_user) {
    // The account must own both folders; otherwise the state folder would be passed over for its
    // owner and not for its mode.
    ASSERT_EQ(chown(state.path.c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(chown(runtime.path.c_str(), NOBODY, NOBODY), 0);
  }
  setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  auto check = [&] {
    int dir = open_dir(state.path);
    if (dir < 0) _exit(91);
    auto at = rendezvous_for(dir, "com.example.qbtest");
    if (!at) _exit(92);
    if (inode_of(at->dir_fd) == inode_of(dir)) _exit(93);
    if (listen_for_handovers(*at) < 0) _exit(94);
  };
  // as_nobody returns in the parent only, so the branch for pid 0 below is reached just by the
  // child of the plain fork.
  pid_t pid = switch_user ? as_nobody(check) : fork();
  if (pid == 0) {
    check();
    _exit(0);
  }
  EXPECT_EQ(exit_code(pid), 0) << "91 open, 92 no folder, 93 the state folder, 94 cannot listen";
  unsetenv("XDG_RUNTIME_DIR");
  chmod(state.path.c_str(), 0700);
}

TEST(LinuxInstanceRendezvous, PrivateFolderThatIsNotPrivateIsRefused) {
  TempDir runtime, elsewhere, state;
  // Writable by everyone, so rendezvous_for has to turn to the private folder, where each trap is
  // laid.
  chmod(state.path.c_str(), 0777);
  setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  const std::string id = "com.example.qbtest";
  // Must be the very name rendezvous_for looks for; at another path the traps would not be met.
  const fs::path mine = runtime.path / (id + "-" + std::to_string(geteuid()));
  int dir = open_dir(state.path);

  ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);  // open to others
  EXPECT_FALSE(rendezvous_for(dir, id));
  fs::remove(mine);
  // The target is ours with mode 0700, so the link itself is the only thing wrong.
  fs::create_directory_symlink(elsewhere.path, mine);  // a link to a folder of ours
  EXPECT_FALSE(rendezvous_for(dir, id));
  fs::remove(mine);
  if (geteuid() == 0) {
    ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);  // made first by another account
    ASSERT_EQ(chown(mine.c_str(), NOBODY, NOBODY), 0);
    EXPECT_FALSE(rendezvous_for(dir, id));
  }
  close(dir);
  unsetenv("XDG_RUNTIME_DIR");
}

TEST(LinuxInstanceHandover, DeliversArgumentsAndReplacesAStaleSocket) {
  TempDir state;
  // A socket file left by a copy that was killed: bound, never unlinked, nobody listens.
  socklen_t len = 0;
  sockaddr_un addr = address_of(state.path / "instance.sock", &len);
  int dead = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr*>(&addr), len), 0);
  // Closing does not remove the socket file. Connecting to it is refused, and a plain bind to the
  // same path would fail because the address is in use.
  close(dead);
  Rendezvous at{open_dir(state.path), "instance.sock"};
  const std::string message = handover_message({"Quillboard", "--hidden"}, "/home/ana");
  EXPECT_FALSE(hand_over(at, message, Clock::now() + 200ms)) << "nothing listens there";

  int listener = listen_for_handovers(at);
  ASSERT_GE(listener, 0);
  Inbox inbox;
  serve_handovers(listener, inbox.sink());
  EXPECT_TRUE(hand_over(at, message, soon()));
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.got[0].args, (std::vector<std::string>{"Quillboard", "--hidden"}));
  EXPECT_EQ(inbox.got[0].cwd, "/home/ana");
  close(at.dir_fd);
}

TEST(LinuxInstanceHandover, StartThatGaveUpIsNotShownLater) {
  // The copy was stopped: the start's whole message waits in the backlog, the start
  // gives up (and tells the user so) before the copy runs again.
  TempDir state;
  Rendezvous at{open_dir(state.path), "instance.sock"};
  int listener = listen_for_handovers(at);
  ASSERT_GE(listener, 0);
  // The kernel completes the connection although nobody accepts it yet, so the start fails for
  // want of an answer, not of a listener.
  EXPECT_FALSE(hand_over(at, handover_message({"q"}, "/"), Clock::now() + 300ms));
  Inbox inbox;
  // Serving begins with the abandoned connection first in the queue, ahead of the start sent next.
  // Were it delivered, the count would be 2 or the first entry would lack "later".
  serve_handovers(listener, inbox.sink());
  EXPECT_TRUE(hand_over(at, handover_message({"q", "later"}, "/"), soon()));
  ASSERT_TRUE(inbox.wait_for(1));
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(inbox.count(), 1u);
  EXPECT_EQ(inbox.got[0].args, (std::vector<std::string>{"q", "later"}));
  close(at.dir_fd);
}

TEST(LinuxInstanceHandover, WorksInAFolderWhosePathIsLongerThanASocketAddress) {
  TempDir top;
  // Begins at 23 characters and gains 26 a round, so seven rounds give 205, far over the 108 bytes
  // of sun_path on Linux.
  fs::path deep = top.path;
  while (deep.native().size() < 200) deep /= "a-rather-long-folder-name";
  fs::create_directories(deep);
  Rendezvous at{open_dir(deep), "instance.sock"};
  int listener = listen_for_handovers(at);
  ASSERT_GE(listener, 0);
  Inbox inbox;
  serve_handovers(listener, inbox.sink());
  EXPECT_TRUE(hand_over(at, handover_message({"q"}, "/"), soon()));
  EXPECT_TRUE(inbox.wait_for(1));
  EXPECT_TRUE(fs::exists(deep / "instance.sock"));
  // The working folder belongs to the whole process, so one left changed would also reach the
  // tests that follow.
  char here[4096];
  ASSERT_TRUE(getcwd(here, sizeof here));
  EXPECT_NE(std::string(here), deep.native()) << "the working folder is given back";
  close(at.dir_fd);
}

TEST(LinuxInstanceHandover, OnlyWellFormedMessagesWithinTheCapAreTaken) {
  Server server;
  // The last row is valid JSON of the right shape, so its size alone must get it refused. The one
  // good row comes first, and the total has to stay at 1 while the others are tried.
  struct Case {
    const char* name;
    std::string bytes;
    bool taken;
  } cases[] = {
      {"a start's message", handover_message({"q", "--hidden"}, "/"), true},
      {"not JSON", "{\"args\":[", false},
      {"JSON of another shape", "{\"args\":\"q\",\"cwd\":\"/\"}", false},
      {"over the cap",
       "{\"args\":[\"" + std::string(HANDOVER_MAX_BYTES, 'x') + "\"],\"cwd\":\"/\"}", false},
  };
  std::size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exchange(server.socket_path(), c.bytes), c.taken ? "ok" : "");
    if (c.taken) {
      ++expected;
      EXPECT_TRUE(server.inbox.wait_for(expected));
    }
  }
  std::this_thread::sleep_for(100ms);  // a wrong delivery would have arrived by now
  EXPECT_EQ(server.inbox.count(), expected);
}

TEST(LinuxInstanceHandover, LongArgumentListsAreCutToFitAndStillHandedOver) {
  Server server;
  std::vector<std::string> args = {"Quillboard", "--hidden"};
  // Each filler is 1000 equal letters. The options a start acts on stand in front, so shortening
  // must spare the front of the list, as the check on args[1] shows.
  for (int i = 0; i < 40; ++i) args.push_back(std::string(1000, 'a' + i % 26));
  std::string message = handover_message(args, "/home/ana");
  EXPECT_LE(message.size(), HANDOVER_MAX_BYTES);
  auto parsed = parse_handover(message);
  ASSERT_TRUE(parsed);
  ASSERT_GE(parsed->args.size(), 2u);
  EXPECT_EQ(parsed->args[1], "--hidden");
  EXPECT_EQ(parsed->cwd, "/home/ana");

  EXPECT_TRUE(hand_over(server.at, message, soon()));
  EXPECT_TRUE(server.inbox.wait_for(1));
  // A working folder too long for the cap on its own is left out, not the hand-over.
  std::string huge = handover_message({"q"}, "/" + std::string(HANDOVER_MAX_BYTES, 'd'));
  EXPECT_LE(huge.size(), HANDOVER_MAX_BYTES);
  EXPECT_TRUE(hand_over(server.at, huge, soon()));
}

TEST(LinuxInstanceHandover, SlowAndIdleClientsDoNotHoldUpAStart) {
  Server server;
  std::vector<int> idle;
  for (int i = 0; i < 6; ++i) {
    int fd = dial(server.socket_path());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // A byte every 200 ms, 15 in all, never ended: a deadline per read would never cut it.
  int drip = dial(server.socket_path());
  ASSERT_GE(drip, 0);
  // Written by the dripper and read by the test thread, hence atomic.
  std::atomic<int> sent{0};
  std::thread dripper([&] {
    for (int i = 0; i < 15; ++i) {
      // Fails once the server has closed the connection, which ends the thread early and keeps the
      // count below 15.
      if (send(drip, "{", 1, MSG_NOSIGNAL) != 1) return;
      ++sent;
      std::this_thread::sleep_for(200ms);
    }
  });

  // Sent while seven unfinished connections are open; a server that took them strictly in turn
  // would have to sit out their deadlines first.
  EXPECT_TRUE(hand_over(server.at, handover_message({"q"}, "/"), soon()));
  EXPECT_TRUE(server.inbox.wait_for(1));
  // Each of them is dropped at its deadline.
  for (int fd : idle) {
    EXPECT_EQ(read_to_end(fd, 5s), "");
    close(fd);
  }
  EXPECT_EQ(read_to_end(drip, 5s), "");
  EXPECT_LT(sent.load(), 15) << "the trickling client was served to its end";
  // Joined before the close, or the thread could send on a descriptor number already given to
  // something else.
  dripper.join();
  close(drip);
  EXPECT_EQ(server.inbox.count(), 1u);
}

// User plus system time of the whole process, so the serving thread is included. Sleeping adds
// nothing: a thread that spins for a second adds about 1.0, one that waits close to 0.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A copy that has used up its descriptors cannot take a waiting start at once; it must
// neither spin on it meanwhile nor lose it once a descriptor is free again.
TEST(LinuxInstanceHandover, RunningOutOfDescriptorsNeitherSpinsNorLosesAStart) {
  TempDir state;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // A process of its own, as the lowered limit and the used-up descriptors would break the other
  // tests.
  pid_t pid = fork();
  if (pid == 0) {
    Rendezvous at{open_dir(state.path), "instance.sock"};
    int listener = listen_for_handovers(at);
    if (listener < 0) _exit(10);
    Inbox inbox;
    serve_handovers(listener, inbox.sink());
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = 64;
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(11);
    std::vector<int> spare;
    // Opens until it fails, so accept has no descriptor left. The parent hears of it only
    // afterwards and so connects to a server that is already full.
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) spare.push_back(fd);
    if (write(ready[1], "r", 1) != 1) _exit(12);
    std::this_thread::sleep_for(300ms);  // the start is waiting to be taken
    const double before = cpu_seconds();
    std::this_thread::sleep_for(1s);
    const double used = cpu_seconds() - before;
    // Frees the descriptors, so the waiting start can now be taken; the inbox has three seconds to
    // show it.
    for (int fd : spare) close(fd);
    if (used > 0.3) _exit(1);
    _exit(inbox.wait_for(1, 3s) ? 0 : 2);
  }
  // With the parent's write end closed, a child that exits early ends the read below instead of
  // leaving it blocked.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  Rendezvous at{open_dir(state.path), "instance.sock"};
  // Five seconds outlast the 1.3 s for which the child keeps its descriptors used up.
  EXPECT_TRUE(hand_over(at, handover_message({"q"}, "/"), Clock::now() + 5s));
  EXPECT_EQ(exit_code(pid), 0) << "1: the serving thread spun; 2: the start was lost";
  close(at.dir_fd);
}

TEST(LinuxInstanceHandover, ConnectionsOfAnotherUserAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Server server(0755);  // reachable for the other account, as a misconfigured folder would be
  // Connecting takes write permission on the socket file. With it granted, only the server's check
  // of the peer's uid can turn the child away.
  chmod(server.socket_path().c_str(), 0777);
  const std::string message = handover_message({"q"}, "/");
  socklen_t len = 0;
  sockaddr_un addr = address_of(server.socket_path(), &len);
  pid_t child = as_nobody([&] {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) _exit(91);
    send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    char reply[8];
    _exit(read(fd, reply, sizeof reply) > 0 ? 92 : 0);  // closed without an answer
  });
  EXPECT_EQ(exit_code(child), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.inbox.count(), 0u);
}

TEST(LinuxInstanceHandover, ListenerOfAnotherUserIsNeverTold) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir theirs;
  ASSERT_EQ(chown(theirs.path.c_str(), NOBODY, NOBODY), 0);
  socklen_t len = 0;
  sockaddr_un addr = address_of(theirs.path / "instance.sock", &len);
  // One pipe says that the foreign listener is ready, the other whether it received any bytes.
  int ready[2], heard[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(heard), 0);
  pid_t child = as_nobody([&] {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 4) != 0) _exit(91);
    chmod(addr.sun_path, 0777);
    [[maybe_unused]] ssize_t w = write(ready[1], "r", 1);
    int c = accept(fd, nullptr, nullptr);
    char buf[256];
    // Gives 0 if the connection is closed with nothing sent, which is the outcome wanted here.
    ssize_t n = read(c, buf, sizeof buf);
    char count = n > 0 ? 'y' : 'n';
    w = write(heard[1], &count, 1);
    pause();
  });
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  Rendezvous at{open_dir(theirs.path), "instance.sock"};
  EXPECT_FALSE(hand_over(at, handover_message({"q", "secret-arg"}, "/home/ana"), soon()));
  // Waits for the listener's verdict; the failed hand_over alone would not show that nothing had
  // been sent before it gave up.
  ASSERT_EQ(read(heard[0], &c, 1), 1);
  EXPECT_EQ(c, 'n') << "the arguments reached another user's listener";
  // The child sits in pause and would never end by itself.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(at.dir_fd);
  for (int fd : {ready[0], ready[1], heard[0], heard[1]}) close(fd);
}

}  // namespace
}  // namespace qb::lx
