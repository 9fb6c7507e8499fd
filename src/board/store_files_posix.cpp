#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string_view>
#include <utility>
#include <vector>

#include "board/clip_rules.h"
#include "board/store_files.h"

namespace qb {

namespace {

std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// state.json -> state.tmp: the extension of the file name is replaced.
std::string temp_path_for(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto name_start = slash == std::string::npos ? 0 : slash + 1;
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || dot < name_start || dot == name_start) return path + ".tmp";
  return path.substr(0, dot) + ".tmp";
}

// mkdir -p with owner-only folders: the history holds private text.
void make_folders(const std::string& folder) {
  if (folder.empty()) return;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return;
  make_folders(parent_of(folder));
  ::mkdir(folder.c_str(), 0700);
}

bool write_all(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

FileStamp stamp_of(const struct stat& st) {
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.index = static_cast<std::uint64_t>(st.st_ino);
  stamp.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                   static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.ownerOnly = (st.st_mode & 0777) == 0600;
  return stamp;
}

// A fresh owner-only temporary file. Whatever else holds its name (a stale
// temp file, a link, a hard link, a FIFO, an empty folder) is removed first,
// never followed: the history must not be written through it into another file.
int create_temp(int folder, const char* name) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const int fd = ::openat(folder, name, kFlags, 0600);
  if (fd >= 0 || errno != EEXIST) return fd;
  if (::unlinkat(folder, name, 0) != 0 && ::unlinkat(folder, name, AT_REMOVEDIR) != 0) return -1;
  return ::openat(folder, name, kFlags, 0600);
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Older set-aside copies beyond the few newest are deleted, so a file that
// keeps failing cannot fill the disk.
void prune_unreadable_copies(const std::string& path, std::size_t keep) {
  const std::string folder = parent_of(path);
  const std::string prefix = file_name_of(path) + ".unreadable-";
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  std::vector<std::pair<std::uint64_t, std::string>> copies;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    const std::string_view stamp = name.substr(prefix.size());
    if (stamp.size() > 19 || !std::all_of(stamp.begin(), stamp.end(), is_digit)) continue;
    copies.emplace_back(std::stoull(std::string(stamp)), std::string(name));
  }
  ::closedir(dir);
  if (copies.size() <= keep) return;
  std::sort(copies.begin(), copies.end());
  const std::string base = folder.empty() ? "" : folder + "/";
  for (std::size_t i = 0; i + keep < copies.size(); ++i)
    ::unlink((base + copies[i].second).c_str());
}

}  // namespace

// A handler of no effect rather than SIG_IGN: programs started from here get
// the default disposition back.
void survive_file_size_limit() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = +[](int) {};
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGXFSZ, &action, nullptr) == 0;
  }();
  (void)installed;
}

bool replace_file(const std::string& path, const std::string& bytes,
                  std::optional<FileStamp>& written) {
  written.reset();
  const std::string folder = parent_of(path);
  make_folders(folder);
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const std::string temp = file_name_of(temp_path_for(path));
  const std::string name = file_name_of(path);
  const int fd = create_temp(dir, temp.c_str());
  if (fd < 0) {
    ::close(dir);
    return false;
  }
  ::fchmod(fd, 0600);  // the umask may have narrowed it; the stamp expects exactly 0600
  const bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  struct stat st {};
  const bool stated = ok && ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!ok || ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    ::unlinkat(dir, temp.c_str(), 0);
    ::close(dir);
    return false;
  }
  ::fsync(dir);
  ::close(dir);
  if (stated) written = stamp_of(st);
  return true;
}

std::optional<FileStamp> stamp_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st);
}

// Without blocking: a FIFO under the name must not hold start-up up.
FileRead read_file(const std::string& path, std::string& text, FileStamp& stamp) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileRead::Missing : FileRead::Failed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return FileRead::Failed;
  }
  stamp = stamp_of(st);
  text.clear();
  const auto size = static_cast<std::size_t>(st.st_size) + 1;
  text.reserve(size);
  prefault(text.data(), size);
  text.resize(size);
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return FileRead::Failed;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(used);
  return FileRead::Read;
}

void set_aside_unreadable(const std::string& path, std::size_t keep) {
  std::int64_t stamp = now_ms();
  std::string target;
  struct stat st {};
  do {
    target = path + ".unreadable-" + std::to_string(stamp++);
  } while (::lstat(target.c_str(), &st) == 0);
  if (::rename(path.c_str(), target.c_str()) != 0) return;
  // It may hold clips, whatever mode it had; a link is left as it is, so that
  // the change never reaches the file it points to.
  ::fchmodat(AT_FDCWD, target.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
  prune_unreadable_copies(path, keep);
}

// Long texts land in freshly allocated memory. Faulting its pages in one call
// rather than one trap per page halves the cost of loading a large history on
// some machines; where the kernel lacks the call nothing changes.
void prefault(char* data, std::size_t size) {
#if defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace qb
