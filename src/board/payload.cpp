#include "board/payload.h"

#include <mutex>

#include "board/app.h"
#include "board/clip_rules.h"
#include "board/json_write.h"
#include "board/shared.h"
#include "config/build_config.h"

namespace qb {
namespace {

// Every member is written by hand in ascending byte order of its key; building
// a JSON tree first would copy every clip text twice more.

void append_clip(std::string& out, const Clip& c) {
  out += "{\"clientId\":";
  append_json_string(out, c.clientId);
  out += ",\"createdAt\":";
  append_json_int(out, c.createdAt);
  out += ",\"deviceId\":";
  append_json_string(out, c.deviceId);
  out += ",\"deviceName\":";
  append_json_string(out, c.deviceName);
  out += ",\"metaDirty\":";
  append_json_bool(out, c.metaDirty);
  out += ",\"pinOrder\":";
  append_json_int(out, c.pinOrder);
  out += ",\"pinned\":";
  append_json_bool(out, c.pinned);
  out += ",\"synced\":";
  append_json_bool(out, c.synced);
  out += ",\"text\":";
  append_json_string(out, c.text);
  out += ",\"title\":";
  append_json_string(out, c.title);
  out += '}';
}

void append_tile(std::string& out, const Tile& t) {
  out += "{\"category\":";
  append_json_string(out, t.category);
  out += ",\"createdAt\":";
  append_json_int(out, t.createdAt);
  out += ",\"dirty\":";
  append_json_bool(out, t.dirty);
  out += ",\"id\":";
  append_json_string(out, t.id);
  out += ",\"pinned\":";
  append_json_bool(out, t.pinned);
  out += ",\"sortOrder\":";
  append_json_int(out, t.sortOrder);
  out += ",\"text\":";
  append_json_string(out, t.text);
  out += ",\"title\":";
  append_json_string(out, t.title);
  out += ",\"updatedAt\":";
  append_json_int(out, t.updatedAt);
  out += '}';
}

void append_settings(std::string& out, const Settings& s) {
  out += "{\"autoCopyIncoming\":";
  append_json_bool(out, s.autoCopyIncoming);
  out += ",\"autoUpdate\":";
  append_json_bool(out, s.autoUpdate);
  out += ",\"background\":";
  append_json_string(out, s.background);
  out += ",\"hotkey\":";
  append_json_string(out, s.hotkey);
  out += ",\"language\":";
  append_json_string(out, s.language);
  out += ",\"launchAtStartup\":";
  append_json_bool(out, s.launchAtStartup);
  out += ",\"openTab\":";
  append_json_string(out, s.openTab);
  out += ",\"pinEnabled\":";
  append_json_bool(out, s.pinEnabled);
  out += ",\"pinLockMinutes\":";
  append_json_int(out, s.pinLockMinutes);
  out += ",\"settingsRev\":";
  append_json_int(out, s.settingsRev);
  out += ",\"syncEnabled\":";
  append_json_bool(out, s.syncEnabled);
  out += ",\"tilesView\":";
  append_json_string(out, s.tilesView);
  out += ",\"tutorialDone\":";
  append_json_bool(out, s.tutorialDone);
  out += '}';
}

void append_update(std::string& out, const UpdateState& u) {
  out += "{\"dismissed\":";
  append_json_bool(out, u.dismissed);
  out += ",\"lastCheck\":";
  append_json_int(out, u.lastCheck);
  out += ",\"notes\":";
  append_json_string(out, u.notes);
  out += ",\"progress\":";
  append_json_int(out, u.progress);
  out += ",\"status\":";
  append_json_string(out, u.status);
  out += ",\"version\":";
  append_json_string(out, u.version);
  out += '}';
}

// Room for the texts plus the keys of each record, so that the buffer grows
// at most once more when escapes lengthen a text.
std::size_t estimated_size(const Store& store, bool locked) {
  std::size_t n = 2048 + store.settings.hotkey.size() + store.email.size();
  if (locked) return n;
  for (const Clip& c : store.clips)
    n += 192 + c.clientId.size() + c.text.size() + c.deviceName.size() + c.deviceId.size() +
         c.title.size();
  for (const Tile& t : store.tiles)
    n += 192 + t.id.size() + t.title.size() + t.category.size() + t.text.size();
  return n;
}

template <typename T, typename F>
void append_list(std::string& out, const std::vector<T>& items, bool empty, F append_item) {
  out += '[';
  if (!empty) {
    bool first = true;
    for (const T& item : items) {
      if (!first) out += ',';
      first = false;
      append_item(out, item);
    }
  }
  out += ']';
}

}  // namespace

std::int64_t pin_blocked_for(std::int64_t blocked_until_ms, std::int64_t now) {
  if (blocked_until_ms <= now) return 0;
  // Written without d + 999, which could overflow for a far-future stored value.
  std::uint64_t d = static_cast<std::uint64_t>(blocked_until_ms) - static_cast<std::uint64_t>(now);
  return static_cast<std::int64_t>(d / 1000 + (d % 1000 != 0 ? 1 : 0));
}

std::string state_payload(Shared& shared) {
  std::string out;
  std::lock_guard<std::mutex> hold_store(shared.storeLock);
  const Store& store = shared.store;
  // One reading decides both the flag and whether the lists are sent.
  const bool locked = store.settings.pinEnabled && shared.locked.load();
  out.reserve(estimated_size(store, locked));
  std::lock_guard<std::mutex> hold_update(shared.updateLock);

  out += "{\"clips\":";
  append_list(out, store.clips, locked, append_clip);
  out += ",\"deviceId\":";
  append_json_string(out, store.deviceId);
  out += ",\"deviceName\":";
  append_json_string(out, shared.deviceName);
  out += ",\"email\":";
  append_json_string(out, store.email);
  out += ",\"hotkeys\":[";
  bool first = true;
  for (const char* hotkey : OFFERED_HOTKEYS) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, hotkey);
  }
  out += "],\"locked\":";
  append_json_bool(out, locked);
  out += ",\"maxPinnedClips\":";
  append_json_int(out, static_cast<std::int64_t>(MAX_PINNED_CLIPS));
  out += ",\"maxPinnedTiles\":";
  append_json_int(out, static_cast<std::int64_t>(MAX_PINNED_TILES));
  out += ",\"pinBlockedFor\":";
  append_json_int(out, pin_blocked_for(store.pinBlockedUntil, now_ms()));
  out += ",\"pinSet\":";
  append_json_bool(out, !store.pinHash.empty());
  out += ",\"settings\":";
  append_settings(out, store.settings);
  out += ",\"signedIn\":";
  append_json_bool(out, !store.token.empty());
  out += ",\"signingIn\":";
  append_json_bool(out, shared.signingIn.load());
  out += ",\"status\":";
  {
    std::lock_guard<std::mutex> hold_status(shared.statusLock);
    append_json_string(out, shared.status);
  }
  out += ",\"tiles\":";
  append_list(out, store.tiles, locked, append_tile);
  out += ",\"update\":";
  append_update(out, shared.update);
  out += ",\"version\":";
  append_json_string(out, config::APP_VERSION);
  out += '}';
  return out;
}

void emit_state(App& app) {
  std::string payload = state_payload(app.shared());
  app.os.bridge.emit("state", std::move(payload));
}

bool show_toast(App& app, const std::string& text) {
  std::string json;
  json.reserve(text.size() + 2);
  append_json_string(json, text);
  return app.os.bridge.emit("toast", std::move(json));
}

bool show_toast_owned(App& app, std::string text) { return show_toast(app, text); }

}  // namespace qb
