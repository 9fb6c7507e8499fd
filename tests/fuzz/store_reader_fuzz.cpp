// Any bytes in, a Store or a refusal out: never a crash, a hang or a read past
// the input. What it accepts must come back from the writer and read again to
// the same Store, byte for byte, and every text must equal what another JSON
// reader decodes from the same bytes: a round trip alone cannot see a decoder
// that is wrong the same way in both directions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "board/store.h"

namespace {

using nlohmann::json;

// A record is an object, or an array in table order; absent texts are empty.
std::string text_of(const json& record, const char* key, std::size_t index) {
  const json* value = nullptr;
  if (record.is_object()) {
    const auto it = record.find(key);
    if (it != record.end()) value = &*it;
  } else if (record.is_array() && index < record.size()) {
    value = &record[index];
  }
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

void expect(bool same) {
  if (!same) std::abort();
}

void compare_with_other_reader(std::string_view text, const qb::Store& store) {
  // The other reader refuses numbers that overflow a double, which ours skips
  // in unknown keys; only the texts are compared, where both read the file.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return;
  expect(text_of(doc, "deviceId", 0) == store.deviceId);
  expect(text_of(doc, "token", 0) == store.token);
  expect(text_of(doc, "email", 0) == store.email);
  if (const auto clips = doc.find("clips"); clips != doc.end() && clips->is_array()) {
    expect(clips->size() == store.clips.size());
    for (std::size_t i = 0; i < store.clips.size(); ++i) {
      const json& c = (*clips)[i];
      const qb::Clip& got = store.clips[i];
      expect(text_of(c, "clientId", 0) == got.clientId && text_of(c, "text", 1) == got.text &&
             text_of(c, "deviceName", 3) == got.deviceName &&
             text_of(c, "deviceId", 4) == got.deviceId && text_of(c, "title", 6) == got.title);
    }
  }
  if (const auto tiles = doc.find("tiles"); tiles != doc.end() && tiles->is_array()) {
    expect(tiles->size() == store.tiles.size());
    for (std::size_t i = 0; i < store.tiles.size(); ++i) {
      const json& t = (*tiles)[i];
      const qb::Tile& got = store.tiles[i];
      expect(text_of(t, "id", 0) == got.id && text_of(t, "title", 1) == got.title &&
             text_of(t, "category", 2) == got.category && text_of(t, "text", 3) == got.text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size heap copy, so that any read past the end is caught.
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string_view view(text);
  qb::Store store;
  std::string error;
  if (!qb::read_store(view, store, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  compare_with_other_reader(view, store);
  std::string written;
  qb::store_to_json(written, store);
  qb::Store again;
  if (!qb::read_store(written, again, error) || !(again == store)) std::abort();
  std::string rewritten;
  qb::store_to_json(rewritten, again);
  if (rewritten != written) std::abort();
  return 0;
}
