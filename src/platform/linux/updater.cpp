// The updater below the seam: HTTP through the shared transport, and the install of
// a Linux package (the program's executable file itself) by a rename over the file
// the process was started from, the old file kept beside it, then a fresh start of
// that file, which counts only once the new process holds the single instance.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/linux/lx.h"
#include "platform/linux/updater_http.h"

extern char** environ;

namespace qb::lx {

namespace {

std::string read_self_exe() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return "";
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// Read before main, while nothing can have replaced the file yet.
const std::string g_executable_path = read_self_exe();

std::string reason(const std::string& what) { return what + ": " + std::strerror(errno); }

// How long the new program has to take the single instance over.
constexpr std::chrono::seconds START_PATIENCE{10};
constexpr std::chrono::milliseconds START_POLL{50};

// The old program's file while the new one starts: hidden, beside it, one per program.
std::string previous_path() {
  const std::string& path = executable_path();
  const std::size_t slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos) return "";
  return path.substr(0, slash) + "/." + path.substr(slash + 1) + ".previous";
}

void flush_folder(const std::string& dir) {
  // A rename is durable once its folder is flushed; a folder that refuses is no failure.
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);
    ::close(dir_fd);
  }
}

// The new program took over when it holds the lock; where the folder has no locks, when
// it is still running at the end of its time.
bool took_over(bool time_is_up) {
  const InstanceHolder holder = instance_holder();
  return holder == InstanceHolder::another || (time_is_up && holder == InstanceHolder::unknown);
}

[[noreturn]] void end_for_the_new_program() {
  std::fflush(nullptr);
  ::_exit(0);
}

// Waits for the started process to take over; returns only when it did not, with the
// reason, after ending it.
std::string wait_for_take_over(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + START_PATIENCE;
  while (std::chrono::steady_clock::now() < deadline) {
    if (took_over(false)) end_for_the_new_program();
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status))
        return "the new program ended at once with code " + std::to_string(WEXITSTATUS(status));
      return "the new program ended at once by signal " + std::to_string(WTERMSIG(status));
    }
    std::this_thread::sleep_for(START_POLL);
  }
  // Stopped, it can take nothing more: what it holds now decides.
  ::kill(pid, SIGSTOP);
  if (took_over(true)) {
    ::kill(pid, SIGCONT);
    end_for_the_new_program();
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return "the new program did not start within 10 seconds";
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

const std::string& executable_path() { return g_executable_path; }

void remove_previous_program() {
  const std::string previous = previous_path();
  if (!previous.empty()) (void)::unlink(previous.c_str());
}

platform::Fetched LinuxUpdater::fetch(const std::string& url, std::size_t max_bytes) {
  return http_get(url, max_bytes, MANIFEST_LIMITS, nullptr);
}

platform::Fetched LinuxUpdater::download(const std::string& url, std::size_t max_bytes,
                                         std::chrono::seconds time_limit,
                                         const platform::ChunkFn& on_chunk) {
  TransferLimits limits = PACKAGE_LIMITS;
  limits.total = time_limit;
  return http_get(url, max_bytes, limits, &on_chunk);
}

std::string LinuxUpdater::replace_program(const std::vector<std::uint8_t>& package) {
  const std::string& path = executable_path();
  const std::size_t slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos) return "the program's own file is unknown";
  const std::string dir = path.substr(0, slash);
  struct stat old {};
  if (::stat(path.c_str(), &old) != 0) return reason("cannot read " + path);

  // A temporary file beside the program, so the rename replaces it in one step.
  std::string temp = dir + "/." + path.substr(slash + 1) + ".update-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return reason("cannot write in " + dir);
  const mode_t mode = (old.st_mode & 07777) | S_IXUSR;
  const std::string previous = previous_path();
  std::string failed;
  bool kept = false;
  if (!write_all(fd, package.data(), package.size()))
    failed = reason("cannot write " + temp);
  else if (::fchmod(fd, mode) != 0)
    failed = reason("cannot make " + temp + " executable");
  else if (::fsync(fd) != 0)
    failed = reason("cannot flush " + temp);
  if (::close(fd) != 0 && failed.empty()) failed = reason("cannot write " + temp);
  // The old file stays, under a second name, until the new program runs: a new program
  // that does not start is replaced by it again. One left by an earlier attempt goes.
  if (failed.empty()) {
    (void)::unlink(previous.c_str());
    if (::link(path.c_str(), previous.c_str()) != 0)
      failed = reason("cannot keep " + path + " as " + previous);
    else
      kept = true;
  }
  if (failed.empty() && ::rename(temp.c_str(), path.c_str()) != 0)
    failed = reason("cannot replace " + path);
  if (!failed.empty()) {
    ::unlink(temp.c_str());
    if (kept) ::unlink(previous.c_str());
    return failed;
  }
  flush_folder(dir);
  return "";
}

std::string LinuxUpdater::restore_program() {
  const std::string& path = executable_path();
  const std::string previous = previous_path();
  if (previous.empty() || ::rename(previous.c_str(), path.c_str()) != 0)
    return reason("cannot put " + previous + " back as " + path);
  flush_folder(path.substr(0, path.rfind('/')));
  return "";
}

std::string LinuxUpdater::start_program_and_exit() {
  const std::string& path = executable_path();
  // The new program shows its board: every argument but "--hidden" is handed on.
  std::vector<std::string> args{path};
  const std::vector<std::string>& argv = host().argv;
  for (std::size_t i = 1; i < argv.size(); ++i)
    if (argv[i] != "--hidden") args.push_back(argv[i]);
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return "cannot prepare the new program's start";
  // Nothing of this process but the standard streams goes on into the new one.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return "cannot start " + path + ": " + std::strerror(err);
  return wait_for_take_over(pid);
}

}  // namespace qb::lx
