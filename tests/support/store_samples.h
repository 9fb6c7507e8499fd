// Stores and texts that the tests of the state file's writer, reader and
// files share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "board/store.h"

namespace qb::test {

// Turns a Store into JSON text and back, and builds the records that tests feed to that round
// trip. to_json writes through store_to_json and reads parses with read_store, so a test can
// compare what went in with what came out. The sample store mixes ordinary values with hard ones:
// integer limits, a negative cursor and text that needs escaping.
inline std::string to_json(const Store& store) {
  std::string out;
  store_to_json(out, store);
  return out;
}

// Parses into a local store first, so *out changes only after a successful read and keeps its old
// value on failure.
inline bool reads(std::string_view text, Store* out = nullptr) {
  Store store;
  std::string error;
  const bool ok = read_store(text, store, error);
  if (ok && out) *out = store;
  return ok;
}

inline Clip clip(std::string id, std::string text, std::int64_t created_at) {
  Clip c;
  c.clientId = std::move(id);
  c.text = std::move(text);
  c.createdAt = created_at;
  return c;
}

inline Tile tile(std::string id, std::string text, std::int64_t sort_order) {
  Tile t;
  // Copied, not moved, because the title takes the same string next.
  t.id = id;
  t.title = id;
  t.text = std::move(text);
  t.sortOrder = sort_order;
  return t;
}

inline Store sample_store() {
  Store s;
  s.deviceId = "desk-abc";
  s.token = "tok";
  s.email = "a@b.c";
  s.cursor = -7;
  // The text mixes quotes, a backslash, control characters and a two-byte UTF-8 letter. INT64_MAX
  // in pinOrder shows a detour through double, which would round it to 2^63.
  s.clips.push_back({.clientId = "d1-x",
                     .text = "line\nnext \"q\" \\ / \x01\x1f\x7f \xc3\xa9 \b\f\r\t",
                     .createdAt = INT64_MIN,
                     .deviceName = "PC",
                     .deviceId = "desk-abc",
                     .pinned = true,
                     .title = "T",
                     .pinOrder = INT64_MAX,
                     .synced = true,
                     .metaDirty = true});
  s.tiles.push_back({.id = "t1",
                     .title = "Hi",
                     .category = "c",
                     .text = "x",
                     .pinned = true,
                     .sortOrder = 3,
                     .createdAt = 4,
                     .updatedAt = 5,
                     .dirty = true});
  s.settings.hotkey = "Alt+V";
  s.settings.pinLockMinutes = UINT32_MAX;
  s.firstRunDone = true;
  s.pinHash = "h";
  s.pinSalt = "s";
  s.pinFails = 2;
  s.pinBlockedUntil = 9;
  return s;
}

// One clip record as state.json holds it.
inline const std::string kClip = R"({"clientId":"c","text":"t","createdAt":1})";

}  // namespace qb::test
