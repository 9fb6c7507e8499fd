// Environment, app-data folder, start at log-on, and the link opener.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/lx.h"
#include "platform/linux/util.h"

namespace qb::lx {

namespace {

std::optional<std::string> autostart_path() {
  auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  return *config + "/autostart/" + host().config.identifier + ".desktop";
}

std::string own_executable() {
  char buf[PATH_MAX];
  // readlink adds no terminating NUL, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return host().argv.empty() ? std::string() : host().argv[0];
  return std::string(buf, static_cast<std::size_t>(n));
}

// Writes a whole file next to its place and renames it there. The entry is 0644 whatever
// the umask: others may read it, never change what runs at log-on. A temporary file left
// by an earlier try is replaced, never reused with its mode.
bool write_file_atomically(const std::string& path, const std::string& content) {
  std::string tmp = path + ".tmp";
  std::remove(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0644) == 0;
  std::size_t done = 0;
  while (ok && done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

}  // namespace

bool LinuxAutostart::enable() {
  auto path = autostart_path();
  if (!path) return false;
  std::string dir = path->substr(0, path->rfind('/'));
  // Creates missing parent folders as well; a folder that already exists counts as success.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return false;
  return write_file_atomically(*path, autostart_entry(host().config.product_name, own_executable(),
                                                      host().config.autostart_args));
}

bool LinuxAutostart::disable() {
  auto path = autostart_path();
  if (!path) return false;
  // A missing entry is success, since autostart is then already off. errno is read only after
  // remove has failed.
  return std::remove(path->c_str()) == 0 || errno == ENOENT;
}

bool LinuxOpener::open_url(const std::string& url) {
  if (!url_allowed(url)) return false;
  // argv, never a shell: the address cannot become a command.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  GError* err = nullptr;
  // Success means that xdg-open was started, not that it opened the link. The call does not wait,
  // and GLib reaps the child itself because DO_NOT_REAP_CHILD is not set.
  gboolean ok =
      g_spawn_async(nullptr, argv, nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                             G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, &err);
  if (err) g_error_free(err);
  return ok != 0;
}

std::optional<std::string> LinuxSystem::env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  // Only an unset variable gives nothing; one set to an empty value gives an empty string.
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> LinuxSystem::app_data_dir(const std::string& identifier) {
  auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!data) return std::nullopt;
  return *data + "/" + identifier;
}

std::string LinuxSystem::host_name() {
  // Zeroed, with the last byte withheld from gethostname, so the text is terminated even if the
  // name fills the rest.
  char buf[256] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string LinuxSystem::login_name() {
  // USER goes before LOGNAME, and an empty value counts as unset. The account database is asked
  // only if neither holds a name.
  for (const char* var : {"USER", "LOGNAME"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  if (passwd* pw = getpwuid(getuid())) return pw->pw_name ? pw->pw_name : "";
  return "";
}

}  // namespace qb::lx
