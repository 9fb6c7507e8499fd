// The updater below the seam: HTTP through the shared transport, and the install of
// a Linux package (the program's executable file itself) by a rename over the file
// the process was started from, then a fresh start of that file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

platform::Fetched LinuxUpdater::fetch(const std::string& url, std::size_t max_bytes) {
  return http_get(url, max_bytes, MANIFEST_LIMITS, nullptr);
}

platform::Fetched LinuxUpdater::download(const std::string& url, std::size_t max_bytes,
                                         const platform::ChunkFn& on_chunk) {
  return http_get(url, max_bytes, PACKAGE_LIMITS, &on_chunk);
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
  std::string failed;
  if (!write_all(fd, package.data(), package.size()))
    failed = reason("cannot write " + temp);
  else if (::fchmod(fd, mode) != 0)
    failed = reason("cannot make " + temp + " executable");
  else if (::fsync(fd) != 0)
    failed = reason("cannot flush " + temp);
  if (::close(fd) != 0 && failed.empty()) failed = reason("cannot write " + temp);
  if (failed.empty() && ::rename(temp.c_str(), path.c_str()) != 0)
    failed = reason("cannot replace " + path);
  if (!failed.empty()) {
    ::unlink(temp.c_str());
    return failed;
  }
  // The rename is durable once the folder is flushed; a folder that refuses is no failure.
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);
    ::close(dir_fd);
  }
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
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace qb::lx
