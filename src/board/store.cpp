#include "board/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "board/clip_rules.h"
#include "board/json_write.h"
#include "board/shared.h"

namespace qb {

// ---------------------------------------------------------------- writer

namespace {

// Appends a key literal with its quotes and the colon; leading comma included by the caller.
template <std::size_t N>
inline void lit(std::string& out, const char (&text)[N]) {
  out.append(text, N - 1);
}

std::size_t clip_size_hint(const Clip& c) {
  return 160 + c.clientId.size() + c.text.size() + c.deviceName.size() + c.deviceId.size() +
         c.title.size();
}

std::size_t tile_size_hint(const Tile& t) {
  return 140 + t.id.size() + t.title.size() + t.category.size() + t.text.size();
}

void clip_to_json(std::string& out, const Clip& c) {
  lit(out, "{\"clientId\":");
  append_json_string(out, c.clientId);
  lit(out, ",\"text\":");
  append_json_string(out, c.text);
  lit(out, ",\"createdAt\":");
  append_json_int(out, c.createdAt);
  lit(out, ",\"deviceName\":");
  append_json_string(out, c.deviceName);
  lit(out, ",\"deviceId\":");
  append_json_string(out, c.deviceId);
  lit(out, ",\"pinned\":");
  append_json_bool(out, c.pinned);
  lit(out, ",\"title\":");
  append_json_string(out, c.title);
  lit(out, ",\"pinOrder\":");
  append_json_int(out, c.pinOrder);
  lit(out, ",\"synced\":");
  append_json_bool(out, c.synced);
  lit(out, ",\"metaDirty\":");
  append_json_bool(out, c.metaDirty);
  out.push_back('}');
}

void tile_to_json(std::string& out, const Tile& t) {
  lit(out, "{\"id\":");
  append_json_string(out, t.id);
  lit(out, ",\"title\":");
  append_json_string(out, t.title);
  lit(out, ",\"category\":");
  append_json_string(out, t.category);
  lit(out, ",\"text\":");
  append_json_string(out, t.text);
  lit(out, ",\"pinned\":");
  append_json_bool(out, t.pinned);
  lit(out, ",\"sortOrder\":");
  append_json_int(out, t.sortOrder);
  lit(out, ",\"createdAt\":");
  append_json_int(out, t.createdAt);
  lit(out, ",\"updatedAt\":");
  append_json_int(out, t.updatedAt);
  lit(out, ",\"dirty\":");
  append_json_bool(out, t.dirty);
  out.push_back('}');
}

void settings_to_json(std::string& out, const Settings& s) {
  lit(out, "{\"autoCopyIncoming\":");
  append_json_bool(out, s.autoCopyIncoming);
  lit(out, ",\"syncEnabled\":");
  append_json_bool(out, s.syncEnabled);
  lit(out, ",\"launchAtStartup\":");
  append_json_bool(out, s.launchAtStartup);
  lit(out, ",\"hotkey\":");
  append_json_string(out, s.hotkey);
  lit(out, ",\"language\":");
  append_json_string(out, s.language);
  lit(out, ",\"tilesView\":");
  append_json_string(out, s.tilesView);
  lit(out, ",\"openTab\":");
  append_json_string(out, s.openTab);
  lit(out, ",\"settingsRev\":");
  append_json_int(out, s.settingsRev);
  lit(out, ",\"autoUpdate\":");
  append_json_bool(out, s.autoUpdate);
  lit(out, ",\"pinEnabled\":");
  append_json_bool(out, s.pinEnabled);
  lit(out, ",\"pinLockMinutes\":");
  append_json_int(out, s.pinLockMinutes);
  lit(out, ",\"background\":");
  append_json_string(out, s.background);
  lit(out, ",\"tutorialDone\":");
  append_json_bool(out, s.tutorialDone);
  out.push_back('}');
}

std::size_t tiles_size_hint(const std::vector<Tile>& tiles) {
  std::size_t n = 2;
  for (const Tile& t : tiles) n += tile_size_hint(t);
  return n;
}

}  // namespace

void tiles_to_json(std::string& out, const std::vector<Tile>& tiles) {
  out.reserve(out.size() + tiles_size_hint(tiles));
  out.push_back('[');
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (i) out.push_back(',');
    tile_to_json(out, tiles[i]);
  }
  out.push_back(']');
}

void store_to_json(std::string& out, const Store& s) {
  // One reservation for the plain case keeps the hot loop free of reallocation.
  std::size_t hint = 600 + s.deviceId.size() + s.token.size() + s.email.size() +
                     s.settings.hotkey.size() + s.pinHash.size() + s.pinSalt.size() +
                     tiles_size_hint(s.tiles);
  for (const Clip& c : s.clips) hint += clip_size_hint(c);
  out.reserve(out.size() + hint);

  lit(out, "{\"deviceId\":");
  append_json_string(out, s.deviceId);
  lit(out, ",\"token\":");
  append_json_string(out, s.token);
  lit(out, ",\"email\":");
  append_json_string(out, s.email);
  lit(out, ",\"cursor\":");
  append_json_int(out, s.cursor);
  lit(out, ",\"clips\":[");
  for (std::size_t i = 0; i < s.clips.size(); ++i) {
    if (i) out.push_back(',');
    clip_to_json(out, s.clips[i]);
  }
  lit(out, "],\"tiles\":");
  tiles_to_json(out, s.tiles);
  lit(out, ",\"settings\":");
  settings_to_json(out, s.settings);
  lit(out, ",\"firstRunDone\":");
  append_json_bool(out, s.firstRunDone);
  lit(out, ",\"pinHash\":");
  append_json_string(out, s.pinHash);
  lit(out, ",\"pinSalt\":");
  append_json_string(out, s.pinSalt);
  lit(out, ",\"pinFails\":");
  append_json_int(out, s.pinFails);
  lit(out, ",\"pinBlockedUntil\":");
  append_json_int(out, s.pinBlockedUntil);
  out.push_back('}');
}

// ---------------------------------------------------------------- files

namespace {

std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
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

void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// What this process last wrote to one path, so that a save with the same bytes
// can leave the disk alone. The inode tells us the file is still the one we wrote.
struct LastWrite {
  std::string bytes;
  std::string spare;  // the next save's buffer, kept to avoid refaulting megabytes
  dev_t dev = 0;
  ino_t ino = 0;
  bool valid = false;
};

std::mutex lastWritesLock;
std::map<std::string, LastWrite> lastWrites;

bool still_ours(const LastWrite& last, const std::string& path) {
  struct stat st {};
  if (!last.valid || ::stat(path.c_str(), &st) != 0) return false;
  return st.st_dev == last.dev && st.st_ino == last.ino &&
         static_cast<std::size_t>(st.st_size) == last.bytes.size();
}

// Temp file, flush, rename, flush the folder: a power loss leaves the old or the new file whole.
bool replace_file(const std::string& path, const std::string& bytes, LastWrite& last) {
  const std::string folder = parent_of(path);
  make_folders(folder);
  const std::string temp = temp_path_for(path);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);  // an old temp file may have been made with a wider mode
  const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  struct stat st {};
  const bool stated = written && ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) return false;
  sync_folder(folder);
  last.valid = stated;
  last.dev = st.st_dev;
  last.ino = st.st_ino;
  return true;
}

}  // namespace

void write_store_file(const Store& store, const std::string& path) {
  std::lock_guard<std::mutex> hold(lastWritesLock);
  LastWrite& last = lastWrites[path];
  std::string bytes = std::move(last.spare);
  bytes.clear();
  store_to_json(bytes, store);
  if (bytes == last.bytes && still_ours(last, path)) {
    last.spare = std::move(bytes);
    return;
  }
  last.valid = false;
  if (replace_file(path, bytes, last)) {
    last.spare = std::move(last.bytes);
    last.bytes = std::move(bytes);
  } else {
    last.spare = std::move(bytes);
  }
}

void save_store(Shared& shared) {
  std::lock_guard<std::mutex> hold(shared.storeLock);
  write_store_file(shared.store, shared.statePath);
}

}  // namespace qb
