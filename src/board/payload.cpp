#include "board/payload.h"

#include <mutex>
#include <string_view>

#include "board/app.h"
#include "board/clip_rules.h"
#include "board/json_raw.h"
#include "board/json_write.h"
#include "board/shared.h"
#include "board/store.h"
#include "config/build_config.h"

namespace qb {
namespace {

// Written once through a raw cursor, with room made up front for every text
// and a share of escapes; a full history makes the payload megabytes. Letters
// beyond ASCII go as \uXXXX: one such letter in a text read as UTF-8 would make
// the engine hold the whole payload at two bytes a character.

void write_long_clip(JsonOut& o, const Clip& c) {
  // Must give the same keys in the same order as write_clip, since the length of the texts alone
  // decides which of the two runs.
  o.lit("{\"clientId\":");
  o.str(c.clientId);
  o.lit(",\"createdAt\":");
  o.num(c.createdAt);
  o.lit(",\"deviceId\":");
  o.str(c.deviceId);
  o.lit(",\"deviceName\":");
  o.str(c.deviceName);
  o.lit(",\"metaDirty\":");
  o.flag(c.metaDirty);
  o.lit(",\"pinOrder\":");
  o.num(c.pinOrder);
  o.lit(",\"pinned\":");
  o.flag(c.pinned);
  o.lit(",\"synced\":");
  o.flag(c.synced);
  o.lit(",\"text\":");
  o.str(c.text);
  o.lit(",\"title\":");
  o.str(c.title);
  o.lit("}");
}

// The usual clip is short: one room check for the whole record, then raw writes.
void write_clip(JsonOut& o, const Clip& c) {
  const std::size_t texts =
      c.clientId.size() + c.text.size() + c.deviceName.size() + c.deviceId.size() + c.title.size();
  if (texts > raw::kShortRecordText) return write_long_clip(o, c);
  raw::record_room(o, 256, texts);
  char* w = o.w;
  w = raw::lit(w, "{\"clientId\":\"");
  w = raw::chars_ascii(w, c.clientId);
  w = raw::lit(w, "\",\"createdAt\":");
  w = raw::num(w, c.createdAt);
  w = raw::lit(w, ",\"deviceId\":\"");
  w = raw::chars_ascii(w, c.deviceId);
  w = raw::lit(w, "\",\"deviceName\":\"");
  w = raw::chars_ascii(w, c.deviceName);
  w = raw::lit(w, "\",\"metaDirty\":");
  w = raw::flag(w, c.metaDirty);
  w = raw::lit(w, ",\"pinOrder\":");
  w = raw::num(w, c.pinOrder);
  w = raw::lit(w, ",\"pinned\":");
  w = raw::flag(w, c.pinned);
  w = raw::lit(w, ",\"synced\":");
  w = raw::flag(w, c.synced);
  w = raw::lit(w, ",\"text\":\"");
  w = raw::chars_ascii(w, c.text);
  w = raw::lit(w, "\",\"title\":\"");
  w = raw::chars_ascii(w, c.title);
  *w++ = '"';
  *w++ = '}';
  o.w = w;
}

void write_tile(JsonOut& o, const Tile& t) {
  o.lit("{\"category\":");
  o.str(t.category);
  o.lit(",\"createdAt\":");
  o.num(t.createdAt);
  o.lit(",\"dirty\":");
  o.flag(t.dirty);
  o.lit(",\"id\":");
  o.str(t.id);
  o.lit(",\"pinned\":");
  o.flag(t.pinned);
  o.lit(",\"sortOrder\":");
  o.num(t.sortOrder);
  o.lit(",\"text\":");
  o.str(t.text);
  o.lit(",\"title\":");
  o.str(t.title);
  o.lit(",\"updatedAt\":");
  o.num(t.updatedAt);
  o.lit("}");
}

void write_settings(JsonOut& o, const Settings& s) {
  o.lit("{\"autoCopyIncoming\":");
  o.flag(s.autoCopyIncoming);
  o.lit(",\"autoUpdate\":");
  o.flag(s.autoUpdate);
  o.lit(",\"background\":");
  o.str(s.background);
  o.lit(",\"hotkey\":");
  o.str(s.hotkey);
  o.lit(",\"language\":");
  o.str(s.language);
  o.lit(",\"launchAtStartup\":");
  o.flag(s.launchAtStartup);
  o.lit(",\"openTab\":");
  o.str(s.openTab);
  o.lit(",\"pinEnabled\":");
  o.flag(s.pinEnabled);
  o.lit(",\"pinLockMinutes\":");
  o.num(s.pinLockMinutes);
  o.lit(",\"settingsRev\":");
  o.num(s.settingsRev);
  o.lit(",\"syncEnabled\":");
  o.flag(s.syncEnabled);
  o.lit(",\"tilesView\":");
  o.str(s.tilesView);
  o.lit(",\"tutorialDone\":");
  o.flag(s.tutorialDone);
  o.lit("}");
}

// The pending release and its downloaded bytes are left out; the page gets only what it shows.
void write_update(JsonOut& o, const UpdateState& u) {
  o.lit("{\"dismissed\":");
  o.flag(u.dismissed);
  o.lit(",\"lastCheck\":");
  o.num(u.lastCheck);
  o.lit(",\"notes\":");
  o.str(u.notes);
  o.lit(",\"progress\":");
  o.num(u.progress);
  o.lit(",\"status\":");
  o.str(u.status);
  o.lit(",\"version\":");
  o.str(u.version);
  o.lit("}");
}

// With empty set the result is [] whatever items holds, so a locked board still sends a list and
// the page need not handle a missing key.
template <typename T, typename F>
void write_list(JsonOut& o, const std::vector<T>& items, bool empty, F write_item) {
  o.lit("[");
  if (!empty) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) o.lit(",");
      write_item(o, items[i]);
    }
  }
  o.lit("]");
}

// What the payload is made of besides the store, read once under the locks.
struct Moment {
  // Holds references, the status one to a local of state_payload, so a Moment must not outlive
  // that call.
  const Shared& shared;
  bool locked;
  std::int64_t pinBlockedFor;
  bool signingIn;
  const std::string& status;
};

// A lock hides only the two lists: the email, device names and settings are sent either way.
void write_payload(JsonOut& o, const Store& store, const Moment& m) {
  o.lit("{\"clips\":");
  write_list(o, store.clips, m.locked, write_clip);
  o.lit(",\"deviceId\":");
  o.str(store.deviceId);
  o.lit(",\"deviceName\":");
  o.str(m.shared.deviceName);
  o.lit(",\"email\":");
  o.str(store.email);
  o.lit(",\"hotkeys\":[");
  bool first = true;
  for (const char* hotkey : OFFERED_HOTKEYS) {
    if (!first) o.lit(",");
    first = false;
    o.str(hotkey);
  }
  o.lit("],\"locked\":");
  o.flag(m.locked);
  o.lit(",\"maxPinnedClips\":");
  o.num(static_cast<std::int64_t>(MAX_PINNED_CLIPS));
  o.lit(",\"maxPinnedTiles\":");
  o.num(static_cast<std::int64_t>(MAX_PINNED_TILES));
  o.lit(",\"pinBlockedFor\":");
  o.num(m.pinBlockedFor);
  o.lit(",\"pinSet\":");
  // The page learns whether a PIN exists, not its hash; the token below is treated likewise.
  o.flag(!store.pinHash.empty());
  o.lit(",\"settings\":");
  write_settings(o, store.settings);
  o.lit(",\"signedIn\":");
  o.flag(!store.token.empty());
  o.lit(",\"signingIn\":");
  o.flag(m.signingIn);
  o.lit(",\"status\":");
  o.str(m.status);
  o.lit(",\"tiles\":");
  write_list(o, store.tiles, m.locked, write_tile);
  o.lit(",\"update\":");
  write_update(o, m.shared.update);
  o.lit(",\"version\":");
  o.str(config::APP_VERSION);
  o.lit("}");
}

// The room JsonOut asks for a text: the text, an eighth for escapes, quotes.
std::size_t text_room(const std::string& text) { return text.size() + text.size() / 8 + 32; }

// Enough for the whole payload unless escapes are many, so that the buffer
// is not moved while it is written.
std::size_t estimated_size(const Store& store, bool locked) {
  // The 4096 covers the fixed keys, the settings and the update record.
  std::size_t n = 4096 + text_room(store.email) + text_room(store.deviceId);
  if (locked) return n;
  for (const Clip& c : store.clips)
    n += 128 + text_room(c.clientId) + text_room(c.text) + text_room(c.deviceName) +
         text_room(c.deviceId) + text_room(c.title);
  for (const Tile& t : store.tiles)
    n += 128 + text_room(t.id) + text_room(t.title) + text_room(t.category) + text_room(t.text);
  return n;
}

}  // namespace

std::int64_t pin_blocked_for(std::int64_t blocked_until_ms, std::int64_t now) {
  // Settles the order first, so the unsigned difference below cannot wrap.
  if (blocked_until_ms <= now) return 0;
  // Written without d + 999, which could overflow for a far-future stored value.
  std::uint64_t d = static_cast<std::uint64_t>(blocked_until_ms) - static_cast<std::uint64_t>(now);
  // Rounds up: 29001 ms left gives 29 + 1 = 30, exactly 30000 gives 30, and 1 ms gives 1, so 0 is
  // never shown while a block still runs.
  return static_cast<std::int64_t>(d / 1000 + (d % 1000 != 0 ? 1 : 0));
}

std::string state_payload(Shared& shared) {
  std::string out;
  std::lock_guard<std::mutex> hold_store(shared.storeLock);
  const Store& store = shared.store;
  // One reading decides both the flag and whether the lists are sent.
  const bool locked = store.settings.pinEnabled && shared.locked.load();
  std::lock_guard<std::mutex> hold_update(shared.updateLock);
  std::string status;
  {
    std::lock_guard<std::mutex> hold_status(shared.statusLock);
    status = shared.status;
  }
  const Moment moment{shared, locked, pin_blocked_for(store.pinBlockedUntil, now_ms()),
                      shared.signingIn.load(), status};

  out.reserve(estimated_size(store, locked));
  {
    JsonOut o(out);
    o.ascii = true;
    write_payload(o, store, moment);
  }
  return out;
}

void emit_state(App& app) {
  std::string payload = state_payload(app.shared());
  app.os.bridge.emit("state", std::move(payload));
  // Every save is followed by "state" once the locks are released: the place
  // to tell, once, that saving has started to fail.
  if (app.shared().saveFailureUntold.exchange(false)) show_toast(app, SAVE_FAILED);
}

bool show_toast(App& app, const std::string& text) {
  std::string json;
  // Two more bytes for the quotes; a text with escapes may still grow the buffer.
  json.reserve(text.size() + 2);
  append_json_string(json, text);
  return app.os.bridge.emit("toast", std::move(json));
}

bool show_toast_owned(App& app, std::string text) { return show_toast(app, text); }

}  // namespace qb
