#include "board/store.h"

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "board/clip_rules.h"
#include "board/crypto.h"
#include "board/shared.h"
#include "board/store_files.h"

namespace qb {

// ---------------------------------------------------------------- save

namespace {

// What this process last wrote to (or read whole from) one path, so that a save
// with the same bytes can leave the disk alone: their size and SHA-256, not the
// bytes themselves (a full history is megabytes). The file's stamp tells us it is
// still the one we know; a widened access is narrowed by writing.
struct Digest {
  std::uint64_t size = 0;
  std::array<unsigned char, 32> sha{};
  bool operator==(const Digest&) const = default;
};

struct LastWrite {
  std::optional<Digest> digest;
  std::optional<FileStamp> stamp;
  bool failing = false;  // the last write to the path failed
};

// Guards the map and its entries and is held during the disk work, so two saves cannot share a
// temporary file. save_store takes it after the store lock; taking them the other way round could
// deadlock.
std::mutex lastWritesLock;
std::map<std::string, LastWrite> lastWrites;

// None when the provider fails: then every save writes.
std::optional<Digest> digest_of(std::string_view bytes) {
  Digest d;
  d.size = bytes.size();
  if (!sha256(bytes, d.sha.data())) return std::nullopt;
  return d;
}

bool still_ours(const LastWrite& last, const std::string& path) {
  if (!last.stamp || !last.digest) return false;
  const std::optional<FileStamp> now = stamp_file(path);
  return now && now->device == last.stamp->device && now->index == last.stamp->index &&
         now->ownerOnly && now->modified == last.stamp->modified && now->size == last.digest->size;
}

void remember_file(const std::string& path, std::string_view bytes, const FileStamp& stamp) {
  std::optional<Digest> digest = digest_of(bytes);
  std::lock_guard<std::mutex> hold(lastWritesLock);
  LastWrite& last = lastWrites[path];
  last.digest = digest;
  last.stamp = stamp;
}

}  // namespace

bool write_store_file(const Store& store, const std::string& path) {
  survive_file_size_limit();
  std::lock_guard<std::mutex> hold(lastWritesLock);
  LastWrite& last = lastWrites[path];
  std::string bytes;
  store_to_json(bytes, store);
  const std::optional<Digest> digest = digest_of(bytes);
  if (digest && digest == last.digest && still_ours(last, path)) {
    last.failing = false;
    return true;
  }
  last.stamp.reset();
  last.digest.reset();
  const bool written = replace_file(path, bytes, last.stamp);
  if (written) last.digest = digest;
  last.failing = !written;
  return written;
}

bool last_write_failed(const std::string& path) {
  std::lock_guard<std::mutex> hold(lastWritesLock);
  const auto it = lastWrites.find(path);
  return it != lastWrites.end() && it->second.failing;
}

bool save_store(Shared& shared) {
  std::lock_guard<std::mutex> hold(shared.storeLock);
  const bool saved = write_store_file(shared.store, shared.statePath);
  // Set under the lock, so that the flags follow the order of the saves.
  if (saved) {
    shared.savesFailing.store(false);
    shared.saveFailureUntold.store(false);
  } else if (!shared.savesFailing.exchange(true)) {
    shared.saveFailureUntold.store(true);
  }
  return saved;
}

// ---------------------------------------------------------------- load

namespace {

constexpr std::size_t kUnreadableCopiesKept = 3;

void normalise(Store& store) {
  Settings& s = store.settings;
  // Files from before revision 2 get their hotkey reset once; the raised revision keeps a later
  // choice from being reset again.
  if (s.settingsRev < 2) {
    s.hotkey = "Ctrl+Shift+Z";
    s.settingsRev = 2;
  }
  // The same fallbacks as when a setting is changed, so a hand-edited file cannot bring in other
  // values.
  if (s.language != "tl") s.language = "en";
  if (s.tilesView != "list") s.tilesView = "tiles";
  if (s.openTab != "clips") s.openTab = "tiles";
  if (s.pinLockMinutes > 1440) s.pinLockMinutes = 1440;
  if (s.background != "clear" && s.background != "light" && s.background != "strong")
    s.background = "light";
  // With no hash there is no PIN to check, so the board must not start locked.
  if (store.pinHash.empty()) s.pinEnabled = false;
}

Store new_store() {
  Store store;
  store.settings = default_settings();
  return store;
}

}  // namespace

Loaded load_store(const std::string& path) {
  survive_file_size_limit();  // before any thread runs, and before a start-up write is skipped
  Loaded loaded;
  std::string text;
  FileStamp stamp;
  const FileRead got = read_file(path, text, stamp);
  std::string error;
  if (got != FileRead::Read || !read_store(text, loaded.store, error)) {
    loaded.store = new_store();
    if (got != FileRead::Missing) set_aside_unreadable(path, kUnreadableCopiesKept);
  }
  if (loaded.store.deviceId.empty()) loaded.store.deviceId = "desk-" + random_string(20);
  normalise(loaded.store);
  loaded.firstRun = !loaded.store.firstRunDone;
  loaded.store.firstRunDone = true;
  // A file already in the current form and owner-only need not be written
  // again; it is remembered as ours, so that identical saves skip the disk too.
  if (got == FileRead::Read && stamp.ownerOnly && store_bytes_equal(loaded.store, text)) {
    remember_file(path, text, stamp);
    return loaded;
  }
  write_store_file(loaded.store, path);
  return loaded;
}

}  // namespace qb
