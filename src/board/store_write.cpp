// The state file's writer: the store as state.json's exact bytes, in table
// order, written straight into the caller's buffer. The hot path of every change.
#include "board/store_write.h"

#include <string>

#include "board/json_raw.h"
#include "board/json_write.h"

namespace qb {

namespace {

// Writes a Store as compact JSON, with the keys in the order of the reader's tables. write_store
// lays out the outer object and hands clips, tiles and settings to their own functions, which
// share one JsonOut and move its write position on. Clips take one of two routes by the size of
// their texts, and both must give the same bytes for the same clip. The entry points at the end
// differ in what becomes of the output: appended to a string, written over one, or compared piece
// by piece with a given text.
void long_clip_to_json(JsonOut& o, const Clip& c) {
  o.lit("{\"clientId\":");
  o.str(c.clientId);
  o.lit(",\"text\":");
  o.str(c.text);
  o.lit(",\"createdAt\":");
  o.num(c.createdAt);
  o.lit(",\"deviceName\":");
  o.str(c.deviceName);
  o.lit(",\"deviceId\":");
  o.str(c.deviceId);
  o.lit(",\"pinned\":");
  o.flag(c.pinned);
  o.lit(",\"title\":");
  o.str(c.title);
  o.lit(",\"pinOrder\":");
  o.num(c.pinOrder);
  o.lit(",\"synced\":");
  o.flag(c.synced);
  o.lit(",\"metaDirty\":");
  o.flag(c.metaDirty);
  o.ch('}');
}

// The usual clip is short: one room check for the whole record, then raw writes.
void clip_to_json(JsonOut& o, const Clip& c) {
  const std::size_t texts =
      c.clientId.size() + c.text.size() + c.deviceName.size() + c.deviceId.size() + c.title.size();
  if (texts > raw::kShortRecordText) return long_clip_to_json(o, c);
  // Besides the texts a record takes at most 179 bytes: 124 of keys and punctuation, 15 for three
  // times false and 40 for two 20-character integers. A new field has to keep that sum within 256.
  raw::record_room(o, 256, texts);
  char* w = o.w;
  // The quotes around texts are part of the literals here, unlike in the long form, where the keys
  // end at the colon and o.str adds them.
  w = raw::lit(w, "{\"clientId\":\"");
  w = raw::chars(w, c.clientId);
  w = raw::lit(w, "\",\"text\":\"");
  w = raw::chars(w, c.text);
  w = raw::lit(w, "\",\"createdAt\":");
  w = raw::num(w, c.createdAt);
  w = raw::lit(w, ",\"deviceName\":\"");
  w = raw::chars(w, c.deviceName);
  w = raw::lit(w, "\",\"deviceId\":\"");
  w = raw::chars(w, c.deviceId);
  w = raw::lit(w, "\",\"pinned\":");
  w = raw::flag(w, c.pinned);
  w = raw::lit(w, ",\"title\":\"");
  w = raw::chars(w, c.title);
  w = raw::lit(w, "\",\"pinOrder\":");
  w = raw::num(w, c.pinOrder);
  w = raw::lit(w, ",\"synced\":");
  w = raw::flag(w, c.synced);
  w = raw::lit(w, ",\"metaDirty\":");
  w = raw::flag(w, c.metaDirty);
  *w++ = '}';
  // Until this store o still has the old position, so nothing may be written through o while w is
  // in use.
  o.w = w;
}

void tile_to_json(JsonOut& o, const Tile& t) {
  o.lit("{\"id\":");
  o.str(t.id);
  o.lit(",\"title\":");
  o.str(t.title);
  o.lit(",\"category\":");
  o.str(t.category);
  o.lit(",\"text\":");
  o.str(t.text);
  o.lit(",\"pinned\":");
  o.flag(t.pinned);
  o.lit(",\"sortOrder\":");
  o.num(t.sortOrder);
  o.lit(",\"createdAt\":");
  o.num(t.createdAt);
  o.lit(",\"updatedAt\":");
  o.num(t.updatedAt);
  o.lit(",\"dirty\":");
  o.flag(t.dirty);
  o.ch('}');
}

void tiles_to_json(JsonOut& o, const std::vector<Tile>& tiles) {
  o.ch('[');
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    // The comma goes before each tile but the first, so an empty list gives [].
    if (i) o.ch(',');
    tile_to_json(o, tiles[i]);
  }
  o.ch(']');
}

void settings_to_json(JsonOut& o, const Settings& s) {
  o.lit("{\"autoCopyIncoming\":");
  o.flag(s.autoCopyIncoming);
  o.lit(",\"syncEnabled\":");
  o.flag(s.syncEnabled);
  o.lit(",\"launchAtStartup\":");
  o.flag(s.launchAtStartup);
  o.lit(",\"hotkey\":");
  o.str(s.hotkey);
  o.lit(",\"language\":");
  o.str(s.language);
  o.lit(",\"tilesView\":");
  o.str(s.tilesView);
  o.lit(",\"openTab\":");
  o.str(s.openTab);
  o.lit(",\"settingsRev\":");
  o.num(s.settingsRev);
  o.lit(",\"autoUpdate\":");
  o.flag(s.autoUpdate);
  o.lit(",\"pinEnabled\":");
  o.flag(s.pinEnabled);
  o.lit(",\"pinLockMinutes\":");
  o.num(s.pinLockMinutes);
  o.lit(",\"background\":");
  o.str(s.background);
  o.lit(",\"tutorialDone\":");
  o.flag(s.tutorialDone);
  o.ch('}');
}

// The plain length of everything, with an eighth more for escapes, so that a
// fresh buffer is grown once rather than doubled along the way.
std::size_t store_size_hint(const Store& st) {
  // An estimate: the 1024 stands for the outer object and settings, whose texts are not measured.
  // An empty store gives 1024 + 128 = 1152.
  std::size_t n = 1024;
  for (const Clip& c : st.clips)
    n += 200 + c.clientId.size() + c.text.size() + c.deviceName.size() + c.deviceId.size() +
         c.title.size();
  for (const Tile& t : st.tiles)
    n += 160 + t.id.size() + t.title.size() + t.category.size() + t.text.size();
  return n + n / 8;
}

// after_clip runs after each clip, so that a caller may consume the bytes so far.
template <class AfterClip>
void write_store(JsonOut& o, const Store& st, AfterClip&& after_clip) {
  o.lit("{\"deviceId\":");
  o.str(st.deviceId);
  o.lit(",\"token\":");
  o.str(st.token);
  o.lit(",\"email\":");
  o.str(st.email);
  o.lit(",\"cursor\":");
  o.num(st.cursor);
  o.lit(",\"clips\":[");
  for (std::size_t i = 0; i < st.clips.size(); ++i) {
    if (i) o.ch(',');
    clip_to_json(o, st.clips[i]);
    // The callback may empty the buffer, so it runs when the clip is complete and o.w is up to
    // date.
    after_clip();
  }
  o.lit("],\"tiles\":");
  tiles_to_json(o, st.tiles);
  o.lit(",\"settings\":");
  settings_to_json(o, st.settings);
  o.lit(",\"firstRunDone\":");
  o.flag(st.firstRunDone);
  o.lit(",\"pinHash\":");
  o.str(st.pinHash);
  o.lit(",\"pinSalt\":");
  o.str(st.pinSalt);
  o.lit(",\"pinFails\":");
  o.num(st.pinFails);
  o.lit(",\"pinBlockedUntil\":");
  o.num(st.pinBlockedUntil);
  o.ch('}');
}

}  // namespace

void tiles_to_json(std::string& out, const std::vector<Tile>& tiles) {
  JsonOut o(out);
  tiles_to_json(o, tiles);
}

void store_to_json(std::string& out, const Store& st) {
  // The existing content counts too, because the JSON is appended after it.
  const std::size_t hint = out.size() + store_size_hint(st);
  if (hint > out.capacity()) out.reserve(hint);
  JsonOut o(out);
  write_store(o, st, [] {});
}

void store_to_json_reusing(std::string& buffer, const Store& st) {
  const std::size_t hint = store_size_hint(st);
  if (hint > buffer.capacity()) buffer.reserve(hint);
  JsonOut o(buffer, JsonOut::Overwrite{});
  write_store(o, st, [] {});
}

bool store_bytes_equal(const Store& st, std::string_view text) {
  std::string chunk;
  std::size_t offset = 0;
  bool equal = true;
  JsonOut o(chunk);
  auto compare = [&] {
    o.finish();
    // While equal holds, offset is at most text.size(). After a mismatch offset may run past it,
    // where substr would throw, so the test comes first.
    if (equal) equal = text.substr(offset, chunk.size()) == chunk;
    offset += chunk.size();
    chunk.clear();
    // o writes directly into chunk, so it must pick up the emptied string before the next piece.
    o.resync();
  };
  write_store(o, st, compare);
  // Compares what follows the last clip, or the whole output if there are no clips.
  compare();
  // The length test catches a text that matches throughout but has extra bytes at its end.
  return equal && offset == text.size();
}

}  // namespace qb
