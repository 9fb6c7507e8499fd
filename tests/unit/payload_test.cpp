/*
 * Checks the JSON text that tells the page what the board holds. Most tests fill a Store, hand it
 * to a BoardFixture, call state_payload on the shared state and parse the result back, so member
 * names, values and escapes are judged as a reader would see them. Others compare raw bytes,
 * because key order, compactness and the ASCII rule disappear once the text is parsed. Values that
 * live outside the store, such as status, update and locked, are set on board.shared() before the
 * payload is built. The last test follows the same text, and the toasts, into the events sent to
 * the page.
 */
#include "board/payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "board/clip_rules.h"
#include "board/json_write.h"
#include "board/shared.h"
#include "board/store.h"
#include "support/board_fixture.h"

namespace qb {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::BoardFixture;
using test::make_clip;
using test::make_tile;

// Takes ordered_json because it keeps members in the order they were read; plain json sorts its
// keys, so a misplaced member would go unnoticed.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Must give the same store at each call: the first test feeds one copy to the board and takes its
// expected values from a second.
Store rich_store() {
  Store s;
  s.deviceId = "dev-42";
  s.token = "secret-token-value";
  s.email = "me@example.com";
  s.cursor = 77;
  // One text covers the quote, the backslash, control characters with and without a short escape,
  // and UTF-8 characters of two, three and four bytes.
  Clip c = make_clip("c1", "line\n\"quoted\" \\ tab\t \x01 é 漢字 😀", true, -3);
  // The integer extremes catch a number writer that goes through double, which cannot hold
  // INT64_MAX exactly, or that negates INT64_MIN, which has no positive counterpart.
  c.createdAt = std::numeric_limits<std::int64_t>::max();
  c.title = "My title";
  c.synced = true;
  c.metaDirty = true;
  s.clips.push_back(c);
  s.clips.push_back(make_clip("c2", ""));
  Tile t = make_tile("t1", std::numeric_limits<std::int64_t>::min(), true, 99);
  t.dirty = true;
  s.tiles.push_back(t);
  s.settings.hotkey = "Alt+V";
  s.settings.language = "tl";
  s.settings.pinLockMinutes = 30;
  // Secrets are distinctive phrases, so a plain text search of the payload can prove them absent.
  s.pinHash = "hash-that-must-stay-home";
  s.pinSalt = "salt-that-must-stay-home";
  s.pinFails = 3;
  return s;
}

TEST(StatePayload, WritesEveryMemberWithItsValueInKeyOrder) {
  BoardFixture board(rich_store());
  {
    // The inner block ends the lock before state_payload runs; a std::mutex must not be locked
    // twice by one thread.
    std::lock_guard<std::mutex> hold(board.shared().statusLock);
    board.shared().status = "Synced";
  }
  {
    std::lock_guard<std::mutex> hold(board.shared().updateLock);
    board.shared().update.status = "available";
    board.shared().update.version = "0.4.0";
    board.shared().update.notes = "Fixes";
    board.shared().update.progress = 40;
    board.shared().update.lastCheck = 1234;
    // Filled so that the key list of "update" below proves the bytes are left out of the payload.
    board.shared().update.bytes = std::vector<std::uint8_t>{1, 2, 3};
  }
  board.shared().signingIn = true;

  // The raw text is kept beside the parsed form, for the byte comparison and the searches at the
  // end.
  const std::string text = state_payload(board.shared());
  const ordered_json p = ordered_json::parse(text);

  EXPECT_EQ(keys_of(p),
            (std::vector<std::string>{"clips", "deviceId", "deviceName", "email", "hotkeys",
                                      "locked", "maxPinnedClips", "maxPinnedTiles", "pinBlockedFor",
                                      "pinSet", "settings", "signedIn", "signingIn", "status",
                                      "tiles", "update", "version"}));
  EXPECT_EQ(
      keys_of(p["clips"][0]),
      (std::vector<std::string>{"clientId", "createdAt", "deviceId", "deviceName", "metaDirty",
                                "pinOrder", "pinned", "synced", "text", "title"}));
  EXPECT_EQ(keys_of(p["tiles"][0]),
            (std::vector<std::string>{"category", "createdAt", "dirty", "id", "pinned", "sortOrder",
                                      "text", "title", "updatedAt"}));
  EXPECT_EQ(keys_of(p["update"]), (std::vector<std::string>{"dismissed", "lastCheck", "notes",
                                                            "progress", "status", "version"}));
  EXPECT_EQ(keys_of(p["settings"]),
            (std::vector<std::string>{"autoCopyIncoming", "autoUpdate", "background", "hotkey",
                                      "language", "launchAtStartup", "openTab", "pinEnabled",
                                      "pinLockMinutes", "settingsRev", "syncEnabled", "tilesView",
                                      "tutorialDone"}));

  const Store s = rich_store();
  const ordered_json& clip = p["clips"][0];
  EXPECT_EQ(clip["text"], s.clips[0].text);
  EXPECT_EQ(clip["createdAt"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(clip["pinOrder"], -3);
  EXPECT_EQ(clip["title"], "My title");
  EXPECT_EQ(clip["synced"], true);
  EXPECT_EQ(clip["metaDirty"], true);
  EXPECT_EQ(p["clips"][1]["clientId"], "c2");
  EXPECT_EQ(p["tiles"][0]["sortOrder"].get<std::int64_t>(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(p["tiles"][0]["dirty"], true);
  EXPECT_EQ(p["deviceId"], "dev-42");
  EXPECT_EQ(p["deviceName"], "Test PC");
  EXPECT_EQ(p["email"], "me@example.com");
  // rich_store sets no signedIn or pinSet flag; the payload works both out from what is stored.
  // pinSet is true here although settings.pinEnabled was left at its default, false.
  EXPECT_EQ(p["signedIn"], true);
  EXPECT_EQ(p["signingIn"], true);
  EXPECT_EQ(p["pinSet"], true);
  EXPECT_EQ(p["status"], "Synced");
  EXPECT_EQ(p["settings"]["hotkey"], "Alt+V");
  EXPECT_EQ(p["settings"]["language"], "tl");
  EXPECT_EQ(p["settings"]["pinLockMinutes"], 30);
  EXPECT_EQ(p["update"], ordered_json::parse(R"({"dismissed":false,"lastCheck":1234,
      "notes":"Fixes","progress":40,"status":"available","version":"0.4.0"})"));
  // The running program's own version, distinct from update.version, the "0.4.0" on offer.
  EXPECT_EQ(p["version"], "0.3.4");
  EXPECT_EQ(p["maxPinnedClips"], 25);
  EXPECT_EQ(p["maxPinnedTiles"], 10);

  // Compact, ASCII only, and nothing that must stay on this machine.
  EXPECT_EQ(text, p.dump(-1, ' ', true));
  // The last four entries include their quotes, so they look for a whole member name and not for
  // the same letters inside a longer text.
  for (const char* secret :
       {"secret-token-value", "hash-that-must-stay-home", "salt-that-must-stay-home", "\"cursor\"",
        "\"pinFails\"", "\"firstRunDone\"", "\"keepOpen\""})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

// The locked flag counts only together with pinEnabled: with the flag set but the PIN disabled,
// the payload says unlocked and carries the two clips and the tile of rich_store.
TEST(StatePayload, ListsAreEmptyOnlyWhilePinEnabledAndLocked) {
  struct Case {
    bool pinEnabled, lockedFlag, expectLocked;
  } cases[] = {
      {false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
  for (const Case& c : cases) {
    Store s = rich_store();
    s.settings.pinEnabled = c.pinEnabled;
    BoardFixture board(s);
    board.shared().locked = c.lockedFlag;
    const json p = json::parse(state_payload(board.shared()));
    // Names the failing case by its two flags, "10" being PIN enabled and flag clear. It holds
    // until the end of the loop body.
    SCOPED_TRACE(testing::Message() << c.pinEnabled << c.lockedFlag);
    EXPECT_EQ(p["locked"], c.expectLocked);
    EXPECT_EQ(p["clips"].size(), c.expectLocked ? 0u : 2u);
    EXPECT_EQ(p["tiles"].size(), c.expectLocked ? 0u : 1u);
    // Everything else is still there while locked.
    EXPECT_EQ(p["email"], "me@example.com");
    EXPECT_EQ(p["settings"]["pinEnabled"], c.pinEnabled);
    EXPECT_EQ(p["hotkeys"].size(), 5u);
  }
}

TEST(StatePayload, FreshBoardHasEmptyListsAndNoUpdate) {
  BoardFixture board;
  const json p = json::parse(state_payload(board.shared()));
  // An empty list has to arrive as [], since null would not equal json::array().
  EXPECT_EQ(p["clips"], json::array());
  EXPECT_EQ(p["tiles"], json::array());
  EXPECT_EQ(p["locked"], false);
  EXPECT_EQ(p["signedIn"], false);
  EXPECT_EQ(p["pinSet"], false);
  EXPECT_EQ(p["pinBlockedFor"], 0);
  EXPECT_EQ(p["status"], "");
  // Objects parsed as plain json compare without regard to key order; the array of hotkeys below
  // does depend on its order.
  EXPECT_EQ(p["update"], json::parse(R"({"dismissed":false,"lastCheck":0,"notes":"",
      "progress":0,"status":"","version":""})"));
  EXPECT_EQ(p["hotkeys"], json::parse(R"(["Ctrl+Shift+Z","Ctrl+Alt+V","Ctrl+Shift+Space",
      "Alt+V","Ctrl+Shift+V"])"));
  EXPECT_EQ(p["settings"], json::parse(R"({"autoCopyIncoming":true,"autoUpdate":true,
      "background":"light","hotkey":"Ctrl+Shift+Z","language":"en","launchAtStartup":true,
      "openTab":"tiles","pinEnabled":false,"pinLockMinutes":5,"settingsRev":2,
      "syncEnabled":true,"tilesView":"tiles","tutorialDone":false})"));
}

// Short clips and long ones are written by different writers; both must give
// the bytes of the field writers, escapes and numbers included.
TEST(StatePayload, ClipRecordsAreTheFieldWritersBytesShortOrLong) {
  // Builds the expected text from append_json_string, so a record writer that escapes differently
  // fails here. The key is copied unescaped, which suits the plain names used below.
  auto field = [](std::string_view key, std::string_view text) {
    std::string out = "\"" + std::string(key) + "\":";
    append_json_string(out, text);
    return out;
  };
  auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
  for (const std::size_t len : {0u, 5u, 15u, 16u, 33u, 100u, 128u, 5000u}) {
    for (const std::int64_t n : {std::int64_t{0}, std::int64_t{7}, std::int64_t{12345678},
                                 std::int64_t{1700000000123}, INT64_MAX, INT64_MIN}) {
      Clip c = make_clip("c1", std::string(len, 'x'), n % 2 != 0, n);
      // Puts a character that needs escaping at every seventh byte. The index i % 4 runs 0, 3, 2,
      // 1 for i = 0, 7, 14, 21, giving quote, \x01, newline, backslash, so texts of 33 bytes and
      // more hold all four kinds.
      for (std::size_t i = 0; i < len; i += 7) c.text[i] = "\"\\\n\x01"[i % 4];
      c.createdAt = n;
      c.deviceName = "Desk \"PC\"";
      c.title = c.text.substr(0, 20);
      // Zero leaves both flags false, positive numbers set synced and INT64_MIN sets metaDirty, so
      // the two are not swapped unnoticed.
      c.synced = n > 0;
      c.metaDirty = n < 0;
      Store store;
      // The same clip twice shows that writing one record leaves nothing behind that alters the
      // next, and checks the comma between them.
      store.clips = {c, c};
      BoardFixture board(store);
      const std::string record =
          "{" + field("clientId", c.clientId) + ",\"createdAt\":" + std::to_string(c.createdAt) +
          "," + field("deviceId", c.deviceId) + "," + field("deviceName", c.deviceName) +
          ",\"metaDirty\":" + flag(c.metaDirty) + ",\"pinOrder\":" + std::to_string(c.pinOrder) +
          ",\"pinned\":" + flag(c.pinned) + ",\"synced\":" + flag(c.synced) + "," +
          field("text", c.text) + "," + field("title", c.title) + "}";
      const std::string payload = state_payload(board.shared());
      // rfind with position 0 tests only the start of the payload. The closing "]," in the pattern
      // makes sure that the list ends after the second record.
      EXPECT_EQ(payload.rfind("{\"clips\":[" + record + "," + record + "],", 0), 0u)
          << "text of " << len << " bytes, number " << n;
    }
  }
}

// Letters beyond ASCII travel as \uXXXX (pairs above U+FFFF) at any position of the block
// loops, in short and long records, however many they are; the state file keeps them as
// they are.
TEST(StatePayload, TextsBeyondAsciiTravelAsEscapesAtEveryPosition) {
  // texts and the values they must arrive as, all in one payload
  auto check = [](const std::vector<std::pair<std::string, std::string>>& texts,
                  const std::string& what) {
    // A failed ASSERT leaves only this lambda, so the remaining batches still run.
    Store store;
    for (const auto& [text, want] : texts) {
      store.clips.push_back(make_clip("c" + std::to_string(store.clips.size()), text));
      // The cut at ten bytes can split a character: in a text of 20, the euro sign put at position
      // 9 leaves just its first byte. The title's value is not compared, but the payload must
      // still be ASCII and parse.
      store.clips.back().title = text.substr(0, 10);
      store.clips.back().deviceName = "Desk \xc2\xb7 \xe2\x82\xac";
    }
    BoardFixture board(store);
    const std::string payload = state_payload(board.shared());
    // Masking the top bit works whether char is signed or not.
    ASSERT_TRUE(std::all_of(payload.begin(), payload.end(), [](char c) { return (c & 0x80) == 0; }))
        << what;
    const json p = json::parse(payload);
    // Checked before the loop, as indexing a const json array past its end is undefined.
    ASSERT_EQ(p["clips"].size(), texts.size()) << what;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      ASSERT_EQ(p["clips"][i]["text"], texts[i].second) << what << ", clip " << i;
      ASSERT_EQ(p["clips"][i]["deviceName"], "Desk \xc2\xb7 \xe2\x82\xac") << what;
    }
  };
  // A newline, a quote and a control character without a short escape, then characters of two,
  // three and four bytes; the last needs a surrogate pair, twelve characters of output.
  const std::vector<std::string> inserts = {"\n",       "\"",           "\x1f",
                                            "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  for (std::size_t len : {1u, 20u, 70u, 130u, 200u}) {
    for (const std::string& insert : inserts) {
      std::vector<std::pair<std::string, std::string>> texts;
      for (std::size_t pos = 0; pos < len; ++pos) {
        std::string text(len, 'a');
        // One byte gives way to the whole insert, so the text may grow: 20 letters with the emoji
        // make 23 bytes. Each position becomes its own clip, 200 of them for the longest length.
        text.replace(pos, 1, insert);
        texts.emplace_back(text, text);
      }
      check(texts, "len " + std::to_string(len) + ", insert of " + std::to_string(insert.size()) +
                       " bytes");
    }
  }
  auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // Texts whose escaped form is two and three times their size, past the room made for them;
  // a byte of broken UTF-8 never makes a broken payload.
  const std::string cjk = repeat("\xe6\xbc\xa2", 3000), emoji = repeat("\xf0\x9f\x98\x80 ", 13000);
  // Only the last pair has two different sides: \xff cannot occur in UTF-8 and must arrive as
  // U+FFFD, with the letters around it intact.
  check({{cjk, cjk},
         {emoji, emoji},
         {repeat("x", 100) + "\xff" + repeat("y", 100),
          repeat("x", 100) + "\xef\xbf\xbd" + repeat("y", 100)}},
        "long texts");

  std::string file;
  store_to_json(file, rich_store());
  EXPECT_NE(file.find("\xc3\xa9 \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x98\x80"), std::string::npos);
}

TEST(StatePayload, PinBlockedForRoundsUpToWholeSeconds) {
  constexpr std::int64_t now = 1'700'000'000'000;
  constexpr std::int64_t far = std::numeric_limits<std::int64_t>::max();
  // The smallest until shows why a past time has to be caught before subtracting: INT64_MIN - now
  // does not fit in 64 bits. For the largest, the division leaves a remainder of 807 ms, hence the
  // + 1.
  struct Case {
    std::int64_t until, seconds;
  } cases[] = {{0, 0},
               {now - 1, 0},
               {now, 0},
               {now + 1, 1},
               {now + 1000, 1},
               {now + 1001, 2},
               {now + 5000, 5},
               {now + 30000, 30},
               {std::numeric_limits<std::int64_t>::min(), 0},
               {far, (far - now) / 1000 + 1}};
  for (const Case& c : cases) EXPECT_EQ(pin_blocked_for(c.until, now), c.seconds) << c.until - now;

  Store s;
  // The half second gives the test room: rounding up still yields 30 while fewer than 500 ms pass
  // before the payload is built.
  s.pinBlockedUntil = now_ms() + 29'500;
  BoardFixture board(s);
  EXPECT_EQ(json::parse(state_payload(board.shared()))["pinBlockedFor"], 30);
}

TEST(StateEvents, StateAndToastReachThePageAsJson) {
  BoardFixture board(rich_store());
  emit_state(board.app);
  show_toast(board.app, "Copy too long: \"50 MB\"\n");
  // The argument is a temporary that dies with this statement, so the event read below must carry
  // its own text.
  show_toast_owned(board.app, std::string("built ") + "at run time");

  const auto events = board.fake.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "state");
  // Two payloads built at different moments can be equal byte for byte because rich_store sets no
  // lock-out, whose remaining seconds would depend on the clock.
  EXPECT_EQ(events[0].json, state_payload(board.shared()));
  EXPECT_EQ(events[1].name, "toast");
  // A toast's JSON is a bare string, not an object, so parsing gives back the message itself,
  // newline included.
  EXPECT_EQ(json::parse(events[1].json), "Copy too long: \"50 MB\"\n");
  EXPECT_EQ(json::parse(events[2].json), "built at run time");
}

}  // namespace
}  // namespace qb
