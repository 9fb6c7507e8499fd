/*
 * Checks the bytes that the JSON writer makes for strings, clips, tile lists and whole stores. One
 * test compares a filled store with a literal; the string and clip tests build the expected bytes
 * with slow, plain references and run them over many lengths, positions and numbers. The clip
 * reference uses append_json_string itself, so a fault in string escaping shows first in the
 * string test. The remaining tests cover a reused output buffer and the tile list, which must read
 * the same alone and inside a store.
 */
#include "board/store_write.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "board/clip_rules.h"
#include "board/json_write.h"
#include "support/store_samples.h"

namespace qb {
namespace {

using test::clip;
using test::reads;
using test::sample_store;
using test::tile;
using test::to_json;

TEST(StoreWriter, WritesTheExactFormInTableOrder) {
  EXPECT_EQ(
      to_json(sample_store()),
      R"({"deviceId":"desk-abc","token":"tok","email":"a@b.c","cursor":-7,"clips":[)"
      R"({"clientId":"d1-x","text":"line\nnext \"q\" \\ / \u0001\u001f)"
      "\x7f \xc3\xa9 "
      R"(\b\f\r\t","createdAt":-9223372036854775808,"deviceName":"PC","deviceId":"desk-abc",)"
      R"("pinned":true,"title":"T","pinOrder":9223372036854775807,"synced":true,"metaDirty":true}],)"
      R"("tiles":[{"id":"t1","title":"Hi","category":"c","text":"x","pinned":true,"sortOrder":3,)"
      R"("createdAt":4,"updatedAt":5,"dirty":true}],"settings":{"autoCopyIncoming":true,)"
      R"("syncEnabled":true,"launchAtStartup":true,"hotkey":"Alt+V","language":"en",)"
      R"("tilesView":"tiles","openTab":"tiles","settingsRev":2,"autoUpdate":true,)"
      R"("pinEnabled":false,"pinLockMinutes":4294967295,"background":"light",)"
      R"("tutorialDone":false},"firstRunDone":true,"pinHash":"h","pinSalt":"s","pinFails":2,)"
      R"("pinBlockedUntil":9})");
}

// The escaper copies plain runs in blocks; a special byte at any position of a
// block, or at the block edges, must come out exactly as a byte-wise escaper writes it.
std::string escape_bytewise(std::string_view text) {
  std::string out = "\"";
  // The loop variable must be unsigned: as a signed char, 0xe9 would be negative, pass the test c
  // < 0x20 and be escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

TEST(StoreWriter, EscapesEverySpecialByteAtEveryPosition) {
  // The length 10 is needed because of the zero byte: without it the string would end after the
  // seventh character.
  const std::string specials = std::string("\"\\\b\t\n\f\r\x00\x01\x1f", 10);
  for (std::size_t len :
       {1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 63u, 64u, 65u, 79u, 80u, 81u, 130u, 200u}) {
    for (std::size_t pos = 0; pos < len; ++pos) {
      for (char special : specials) {
        std::string text(len, 'a');
        text[pos] = special;
        if (pos + 1 < len) text[pos + 1] = '\xe9';  // high bytes are plain
        const std::string expected = escape_bytewise(text);
        // Text already in the string shows that the function appends and does not overwrite.
        std::string out = "prefix";
        append_json_string(out, text);
        ASSERT_EQ(out, "prefix" + expected) << "len " << len << " pos " << pos;

        // The sized writer must fill exactly its room and never touch a byte past it.
        ASSERT_EQ(json_string_size(text), expected.size());
        std::string room(expected.size() + 64, '#');
        char* end = write_json_string(room.data(), text);
        ASSERT_EQ(end, room.data() + expected.size());
        ASSERT_EQ(room, expected + std::string(64, '#')) << "len " << len << " pos " << pos;
      }
    }
  }
  std::string out;
  append_json_string(out, " /\x7f\x20");
  EXPECT_EQ(out, "\" /\x7f \"");
}

// A clip is written by its own raw writer, apart from append_json_string and
// std::to_chars; both must give the same bytes for every text and number.
std::string clip_record(const Clip& c) {
  // The members stand in the order of the exact-form test, since bytes are compared and not parsed
  // values.
  std::string out = "{\"clientId\":";
  append_json_string(out, c.clientId);
  out += ",\"text\":";
  append_json_string(out, c.text);
  out += ",\"createdAt\":" + std::to_string(c.createdAt) + ",\"deviceName\":";
  append_json_string(out, c.deviceName);
  out += ",\"deviceId\":";
  append_json_string(out, c.deviceId);
  out += std::string(",\"pinned\":") + (c.pinned ? "true" : "false") + ",\"title\":";
  append_json_string(out, c.title);
  out += ",\"pinOrder\":" + std::to_string(c.pinOrder) +
         ",\"synced\":" + (c.synced ? "true" : "false") +
         ",\"metaDirty\":" + (c.metaDirty ? "true" : "false") + "}";
  return out;
}

void expect_clip_written_as_fields(const Clip& c) {
  Store store;
  // Two equal clips check the comma between records and that the second starts where the first
  // ended.
  store.clips = {c, c};
  const std::string bytes = to_json(store);
  const std::string record = clip_record(c);
  ASSERT_NE(bytes.find("\"clips\":[" + record + "," + record + "]"), std::string::npos)
      << "text of " << c.text.size() << " bytes, createdAt " << c.createdAt;
}

TEST(StoreWriter, ClipRecordsMatchTheFieldWritersForEveryTextAndNumber) {
  const std::string specials = std::string("\"\\\b\t\n\f\r\x00\x01\x1f", 10);
  for (std::size_t len : {0u,  1u,  2u,  3u,  4u,  5u,  7u,   8u,   9u,   12u,  15u,
                          16u, 17u, 31u, 32u, 33u, 47u, 100u, 127u, 128u, 129u, 200u}) {
    for (std::size_t pos = 0; pos < len; ++pos) {
      for (char special : specials) {
        Clip c;
        c.text = std::string(len, 'a');
        c.text[pos] = special;
        if (pos + 2 < len) c.text[pos + 2] = special;  // two escapes close together
        c.clientId = c.deviceName = c.deviceId = c.title = c.text;
        // The three flags vary apart from each other: position 2 sets only pinned, 3 only synced,
        // 5 only metaDirty, so a mix-up between them shows.
        c.pinned = pos % 2 == 0;
        c.synced = pos % 3 == 0;
        c.metaDirty = pos % 5 == 0;
        // An ASSERT inside a helper leaves only the helper; this macro ends the test at the first
        // bad case.
        ASSERT_NO_FATAL_FAILURE(expect_clip_written_as_fields(c));
      }
    }
  }
  // The values sit where the digit count changes and around 10^8 and 10^16. INT64_MIN has no
  // positive counterpart in 64 bits, so a writer that simply negates would fail on it.
  for (std::int64_t n :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{9}, std::int64_t{10}, std::int64_t{99},
        std::int64_t{100}, std::int64_t{10000}, std::int64_t{99999999}, std::int64_t{100000000},
        std::int64_t{100000001}, std::int64_t{1766275200000}, std::int64_t{9999999999999999},
        std::int64_t{10000000000000000}, INT64_MAX, std::int64_t{-1}, std::int64_t{-10},
        std::int64_t{-1766275200000}, INT64_MIN}) {
    Clip c;
    c.clientId = "id";
    c.createdAt = n;
    // A second value, such as 14 for 100, tells pinOrder from createdAt.
    c.pinOrder = n / 7;
    ASSERT_NO_FATAL_FAILURE(expect_clip_written_as_fields(c));
  }
}

TEST(StoreWriter, ReusedBufferHoldsExactlyTheNewBytes) {
  const std::string expected = to_json(sample_store());
  // The old content is empty, shorter, equally long or longer than the result, so a '#' left at
  // the end would show.
  for (const std::size_t old_size :
       {std::size_t{0}, std::size_t{10}, expected.size(), expected.size() * 3}) {
    std::string buffer(old_size, '#');
    store_to_json_reusing(buffer, sample_store());
    EXPECT_EQ(buffer, expected) << "old size " << old_size;
  }
}

TEST(StoreWriter, TileListsGiveEqualBytesExactlyWhenEqual) {
  std::string empty;
  tiles_to_json(empty, {});
  EXPECT_EQ(empty, "[]");

  const Tile a = tile("a", "x", 1);
  const Tile b = tile("b", "y", 2);
  Tile a_dirty = a;
  // The dirty mark is part of the bytes, so two lists that differ only in it must not look equal.
  a_dirty.dirty = true;
  auto bytes = [](std::vector<Tile> tiles) {
    std::string out;
    tiles_to_json(out, tiles);
    return out;
  };
  EXPECT_EQ(bytes({a, b}), bytes({a, b}));
  EXPECT_NE(bytes({a, b}), bytes({a_dirty, b}));
  EXPECT_NE(bytes({a, b}), bytes({b, a}));

  Store store;
  store.tiles = {a, b};
  // Ties the separate tile list to the store writer: both must give the same bytes for the same
  // tiles.
  EXPECT_NE(to_json(store).find("\"tiles\":" + bytes({a, b}) + ",\"settings\""), std::string::npos);
}

}  // namespace
}  // namespace qb
