#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "app/commands.h"
#include "board/clip_rules.h"
#include "board/pending_deletes.h"
#include "board/shared.h"
#include "config/build_config.h"
#include "support/board_harness.h"

namespace qb {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::Answer;
using test::BoardHarness;
using test::make_clip;
using test::make_tile;

// A command that succeeds without a result answers with the JSON text null, not with an empty
// payload.
const Answer kNull{true, "null"};

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Store store_of(std::vector<Clip> clips, std::vector<Tile> tiles = {}, std::string token = "") {
  Store s;
  s.clips = std::move(clips);
  s.tiles = std::move(tiles);
  s.token = std::move(token);
  return s;
}

// What a command left behind besides the store: the file, "state" events, a sync wake-up.
struct Effects {
  bool saved;
  std::size_t states;
  bool woke;
  bool operator==(const Effects&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Effects& e) {
  return os << "{saved " << e.saved << ", states " << e.states << ", woke " << e.woke << "}";
}
// Read this right after the command under test, since a later command would add its own save,
// event or wake-up.
Effects effects(BoardHarness& board) {
  return {board.saved(), board.states().size(), board.take_wake()};
}
constexpr Effects kNothing{false, 0, false};
constexpr Effects kSavedSentWoken{true, 1, true};
// delete_clip and clear_clips leave this behind: when the server has to know, they call it
// directly instead of waking the sync.
constexpr Effects kSavedSent{true, 1, false};

// Returns a reference into s, so the store must outlive its use. Passing a temporary store_copy()
// works only while the result is read within the same expression. With duplicate ids the first
// match wins.
const Clip& clip(const Store& s, const std::string& id) {
  for (const Clip& c : s.clips)
    if (c.clientId == id) return c;
  ADD_FAILURE() << "no clip " << id;
  // Static, so that the returned reference stays valid and the test can go on after the recorded
  // failure.
  static Clip none;
  return none;
}

std::vector<std::string> tile_ids(const Store& s) {
  std::vector<std::string> ids;
  for (const Tile& t : s.tiles) ids.push_back(t.id);
  return ids;
}

// ---- board: hide, keep open, paste

TEST(BoardCommands, KeepOpenAndHidePanelSetTheFlag) {
  BoardHarness board;
  board.fake.visible = true;
  EXPECT_EQ(board.call("keep_open", R"({"on":true})"), kNull);
  EXPECT_TRUE(board.shared().keepOpen.load());
  EXPECT_TRUE(board.fake.visible);
  EXPECT_EQ(board.call("keep_open", R"({"on":false})"), kNull);
  EXPECT_FALSE(board.shared().keepOpen.load());

  // Set again so that hide_panel has a flag to clear; the call before left it false.
  board.shared().keepOpen = true;
  EXPECT_EQ(board.call("hide_panel"), kNull);
  EXPECT_FALSE(board.shared().keepOpen.load());
  EXPECT_FALSE(board.fake.visible);
  EXPECT_EQ(effects(board), kNothing);
}

TEST(BoardCommands, PasteTextCopiesHidesAndPastesOnlyWhenAsked) {
  for (bool paste : {false, true}) {
    SCOPED_TRACE(paste);
    BoardHarness board(store_of({make_clip("c1")}, {}));
    const Store before = board.store_copy();
    board.fake.visible = true;
    // The paste target is what the board remembered when it opened. The fake logs handles in
    // decimal, so 0x5150 is looked up below as 20816.
    board.shared().pasteTarget = 0x5150;
    EXPECT_EQ(board.call_json("paste_text", {{"text", "héllo\n"}, {"paste", paste}}), kNull);
    EXPECT_EQ(board.fake.clipboardText, "héllo\n");
    EXPECT_FALSE(board.fake.visible);
    EXPECT_EQ(board.store_copy(), before) << "the watcher, not the command, adds clips";
    EXPECT_EQ(effects(board), kNothing);
    if (paste) {
      // The answer came first; the paste thread brings the target forward, then pastes.
      for (int i = 0; i < 500; ++i) {
        const auto calls = board.fake.calls();
        if (std::find(calls.begin(), calls.end(), "paste_keys") != calls.end()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Takes a fresh copy after the polling loop, which gives up after 500 * 10 ms, about 5
      // seconds. If the paste never came, the checks below fail instead of hanging.
      const auto calls = board.fake.calls();
      auto front =
          std::find(calls.begin(), calls.end(), "bring_to_front " + std::to_string(0x5150));
      ASSERT_NE(front, calls.end());
      // Searches from the bring_to_front entry onwards, so keys sent before the target was in
      // front do not count.
      EXPECT_NE(std::find(front, calls.end(), "paste_keys"), calls.end());
    } else {
      // An unwanted paste would come from another thread, so it gets 200 ms to appear before its
      // absence is checked.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const auto calls = board.fake.calls();
      EXPECT_EQ(std::find(calls.begin(), calls.end(), "paste_keys"), calls.end());
    }
  }
}

// Copying comes first, and its failure stops the rest: hiding the board and pasting anyway would
// insert whatever the clipboard held before.
TEST(BoardCommands, PasteTextThatCannotBeCopiedKeepsTheBoard) {
  BoardHarness board;
  board.fake.visible = true;
  board.fake.clipboardWritable = false;
  EXPECT_EQ(board.call("paste_text", R"({"text":"","paste":true})"),
            (Answer{false, "Could not copy to the clipboard."}));
  EXPECT_TRUE(board.fake.visible);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto calls = board.fake.calls();
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "paste_keys"), calls.end());
}

// ---- pins

TEST(TogglePin, NewPinComesBeforeTheSmallestPinOrder) {
  struct Case {
    std::vector<std::int64_t> pinned;
    std::int64_t expected;
  } cases[] = {{{}, 0}, {{0}, -1}, {{5, 3}, 2}, {{-7, 4}, -8}};
  // The new order is the smallest existing one minus 1, or 0 without pins: {5, 3} gives 3 - 1 = 2,
  // and {-7, 4} gives -8. Orders may go negative, so no other pin has to be renumbered.
  for (const Case& c : cases) {
    Store s;
    Clip target = make_clip("new");
    target.title = "kept";
    s.clips.push_back(target);
    for (std::size_t i = 0; i < c.pinned.size(); ++i)
      s.clips.push_back(make_clip("p" + std::to_string(i), "t", true, c.pinned[i]));
    BoardHarness board(s);
    EXPECT_EQ(board.call("toggle_pin", R"({"clientId":"new"})"), kNull);
    const Store after = board.store_copy();
    const Clip& pinned = clip(after, "new");
    EXPECT_TRUE(pinned.pinned);
    EXPECT_EQ(pinned.pinOrder, c.expected);
    EXPECT_EQ(pinned.title, "kept");
    EXPECT_TRUE(pinned.metaDirty);
    EXPECT_EQ(effects(board), kSavedSentWoken);
    EXPECT_TRUE(board.states()[0]["clips"][0]["pinned"]);
  }
}

// The title belongs to the pin: it goes together with the order, and metaDirty marks the change
// for the sync.
TEST(TogglePin, UnpinningClearsOrderAndTitle) {
  Clip c = make_clip("c1", "t", true, -4);
  c.title = "Address";
  BoardHarness board(store_of({c}, {}));
  EXPECT_EQ(board.call("toggle_pin", R"({"clientId":"c1"})"), kNull);
  const Clip after = board.store_copy().clips[0];
  EXPECT_FALSE(after.pinned);
  EXPECT_EQ(after.pinOrder, 0);
  EXPECT_EQ(after.title, "");
  EXPECT_TRUE(after.metaDirty);
  EXPECT_EQ(effects(board), kSavedSentWoken);
}

TEST(TogglePin, TheTwentySixthPinIsRefusedButUnpinningNever) {
  Store s;
  // Fills the limit exactly, with p0 to p24, so that "u" would be number 26. The refusal carries
  // the limit after the colon and leaves the store, file and sync untouched.
  for (int i = 0; i < 25; ++i) s.clips.push_back(make_clip("p" + std::to_string(i), "t", true, i));
  s.clips.push_back(make_clip("u"));
  BoardHarness board(s);
  EXPECT_EQ(board.call("toggle_pin", R"({"clientId":"u"})"), (Answer{false, "max-pinned:25"}));
  EXPECT_EQ(board.store_copy(), s);
  EXPECT_EQ(effects(board), kNothing);

  // Unpinning has to work at the limit, or no place could ever be freed.
  EXPECT_EQ(board.call("toggle_pin", R"({"clientId":"p7"})"), kNull);
  EXPECT_FALSE(clip(board.store_copy(), "p7").pinned);
}

TEST(TileCommands, TheEleventhTilePinIsRefusedButUnpinningNever) {
  Store s;
  // Tiles have their own limit of 10, apart from the 25 for clips.
  for (int i = 0; i < 10; ++i) s.tiles.push_back(make_tile("p" + std::to_string(i), i, true));
  s.tiles.push_back(make_tile("u", 10));
  BoardHarness board(s);
  EXPECT_EQ(board.call("toggle_tile_pin", R"({"id":"u"})"), (Answer{false, "max-pinned:10"}));
  EXPECT_EQ(board.store_copy(), s);
  EXPECT_EQ(effects(board), kNothing);

  EXPECT_EQ(board.call("toggle_tile_pin", R"({"id":"p3"})"), kNull);
  EXPECT_FALSE(board.store_copy().tiles.back().pinned) << "unpinned tiles sort after pinned ones";
}

// Ids are matched exactly: "C1" is not "c1", and a tile's id does not find a clip or the other way
// round. Unlike set_clip_title, a miss here does not even save.
TEST(PinCommands, AnIdThatMatchesNothingChangesAndSendsNothing) {
  Store s = store_of({make_clip("c1")}, {make_tile("t1", 0)});
  for (auto [name, args] : {std::pair{"toggle_pin", R"({"clientId":"t1"})"},
                            std::pair{"toggle_pin", R"({"clientId":"C1"})"},
                            std::pair{"toggle_tile_pin", R"({"id":"c1"})"},
                            std::pair{"toggle_tile_pin", R"({"id":""})"}}) {
    SCOPED_TRACE(args);
    BoardHarness board(s);
    EXPECT_EQ(board.call(name, args), kNull);
    EXPECT_EQ(board.store_copy(), s);
    EXPECT_EQ(effects(board), kNothing);
  }
}

TEST(TileCommands, TogglingATileStampsItAndResorts) {
  Store s = store_of({}, {make_tile("a", 0), make_tile("b", 1), make_tile("c", 2)});
  s.tiles[2].updatedAt = std::numeric_limits<std::int64_t>::max() - 1;  // far in the future
  BoardHarness board(s);
  // The two clock readings bracket the command, so the new stamp can be checked without knowing
  // its exact value.
  const std::int64_t before = now_ms();
  EXPECT_EQ(board.call("toggle_tile_pin", R"({"id":"b"})"), kNull);
  const std::int64_t after = now_ms();
  Store now = board.store_copy();
  EXPECT_EQ(tile_ids(now), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(now.tiles[0].pinned);
  EXPECT_TRUE(now.tiles[0].dirty);
  // Pinning leaves sortOrder alone. "b" moves ahead of "a", which has order 0, purely because
  // pinned tiles sort first.
  EXPECT_EQ(now.tiles[0].sortOrder, 1);
  EXPECT_GE(now.tiles[0].updatedAt, before);
  EXPECT_LE(now.tiles[0].updatedAt, after);
  EXPECT_FALSE(now.tiles[1].dirty);
  EXPECT_EQ(effects(board), kSavedSentWoken);

  // A time stamp from the future moves on by one, never back; at the very end it stays.
  EXPECT_EQ(board.call("toggle_tile_pin", R"({"id":"c"})"), kNull);
  // "b" and "c" are both pinned now and follow their sort orders 1 and 2; "a" has 0 but is
  // unpinned and comes last.
  EXPECT_EQ(tile_ids(board.store_copy()), (std::vector<std::string>{"b", "c", "a"}));
  // The stamp was max - 1, so one step reaches max. The next toggle cannot add another without
  // signed overflow and keeps the value.
  EXPECT_EQ(board.store_copy().tiles[1].updatedAt, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(board.call("toggle_tile_pin", R"({"id":"c"})"), kNull);
  EXPECT_EQ(board.store_copy().tiles.back().updatedAt, std::numeric_limits<std::int64_t>::max());
}

// ---- titles

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// White space runs become one space and the ends are trimmed before the cut, so a cut can leave a
// trailing space: 119 "x" plus " more" keeps the space as character 120. The count is in code
// points, not bytes: 120 "é" take 240 bytes, and 60 pairs of emoji and space fill the limit.
// U+200B and U+180E do not count as white space and stay.
TEST(SetClipTitle, CleansWhiteSpaceAndCutsAt120Characters) {
  const std::string every_space =
      "\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
      "\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
  struct Case {
    std::string title, stored;
  } cases[] = {
      {"  Word \t\n  Second  ", "Word Second"},
      {"a" + every_space + "b" + every_space, "a b"},
      {"no\u00A0break\u3000ideographic", "no break ideographic"},
      {"zero\u200Bwidth\u180Emongolian", "zero\u200Bwidth\u180Emongolian"},
      {repeat("x", 200), repeat("x", 120)},
      {repeat("x", 119) + " more", repeat("x", 119) + " "},
      {repeat("é", 130), repeat("é", 120)},
      {repeat("😀 ", 100), repeat("😀 ", 60)},
      {every_space, ""},
  };
  Clip c = make_clip("c1", "t", true, 0);
  c.title = "old";
  BoardHarness board(store_of({c}, {}));
  // One board serves the whole table, so each title replaces the one stored by the case before.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.title);
    EXPECT_EQ(board.call_json("set_clip_title", {{"clientId", "c1"}, {"title", k.title}}), kNull);
    EXPECT_EQ(board.store_copy().clips[0].title, k.stored);
  }
  EXPECT_TRUE(board.store_copy().clips[0].metaDirty);
}

TEST(SetClipTitle, TheSameTitleSendsNothing) {
  Clip c = make_clip("c1", "t", true, 0);
  c.title = "Home address";
  BoardHarness board(store_of({c}, {}));
  // The comparison uses the cleaned title: the extra spaces collapse to the stored "Home address",
  // so nothing is marked, saved or sent.
  EXPECT_EQ(board.call("set_clip_title", R"({"clientId":"c1","title":"  Home   address "})"),
            kNull);
  EXPECT_FALSE(board.store_copy().clips[0].metaDirty);
  EXPECT_EQ(effects(board), kNothing);
}

// Titles are stored for pinned clips only. The store stays equal in both cases, yet the command
// runs through its save, event and wake-up, unlike when the title is unchanged.
TEST(SetClipTitle, AnUnpinnedOrUnknownClipStillSavesSendsAndWakes) {
  Store s = store_of({make_clip("u1")}, {});
  for (const char* id : {"u1", "missing"}) {
    BoardHarness board(s);
    EXPECT_EQ(board.call_json("set_clip_title", {{"clientId", id}, {"title", "T"}}), kNull);
    EXPECT_EQ(board.store_copy(), s) << id;
    EXPECT_EQ(effects(board), kSavedSentWoken) << id;
  }
}

TEST(SetClipTitle, AHugeTitleIsCutWithoutTrouble) {
  BoardHarness board(store_of({make_clip("c1", "t", true, 0)}, {}));
  // About 2.4 MB, at 8 bytes per piece. After cleaning, "word " has 5 characters, so 24 of them
  // fill the limit of 120 exactly.
  const std::string huge = repeat(" \u3000word", 300'000);
  EXPECT_EQ(board.call_json("set_clip_title", {{"clientId", "c1"}, {"title", huge}}), kNull);
  EXPECT_EQ(board.store_copy().clips[0].title, repeat("word ", 24));
}

// ---- order

TEST(ReorderPinnedClips, PositionsFollowTheListAndGapsStay) {
  Store s = store_of({make_clip("p1", "t", true, 5), make_clip("p2", "t", true, 1), make_clip("u1"),
                      make_clip("p3", "t", true, 2), make_clip("p4", "t", true, 3)},
                     {});
  BoardHarness board(s);
  // A clip's new order is its index in the list, and unknown or unpinned ids use up an index too:
  // p2 gets 0, p1 gets 2 and p4 gets 4. p3 is not listed and keeps its 2, so it now ties with p1.
  EXPECT_EQ(board.call("reorder_pinned_clips", R"({"ids":["p2","nope","p1","u1","p4"]})"), kNull);
  const Store after = board.store_copy();
  struct Expect {
    const char* id;
    std::int64_t order;
    bool dirty;
  } expected[] = {
      {"p2", 0, true}, {"p1", 2, true}, {"u1", 0, false}, {"p3", 2, false}, {"p4", 4, true}};
  for (const Expect& e : expected) {
    EXPECT_EQ(clip(after, e.id).pinOrder, e.order) << e.id;
    EXPECT_EQ(clip(after, e.id).metaDirty, e.dirty) << e.id;
  }
  EXPECT_FALSE(clip(after, "u1").pinned);
  EXPECT_EQ(effects(board), kSavedSentWoken);
}

// With no ids there is nothing to renumber and no clip becomes dirty, but callers still get a
// save, a "state" event and a sync wake-up.
TEST(ReorderPinnedClips, AnEmptyListChangesNothingButStillSavesSendsAndWakes) {
  Store s = store_of({make_clip("p1", "t", true, 5)}, {});
  BoardHarness board(s);
  EXPECT_EQ(board.call("reorder_pinned_clips", R"({"ids":[]})"), kNull);
  EXPECT_EQ(board.store_copy(), s);
  EXPECT_EQ(effects(board), kSavedSentWoken);
}

TEST(ReorderTiles, BuildsTheOrderFromTheListThenTheRest) {
  struct Case {
    std::vector<std::string> ids;
    std::vector<std::string> order;
    std::vector<std::int64_t> sortOrders;  // in the new store order
    std::vector<bool> dirty;
  } cases[] = {
      {{}, {"a", "b", "c"}, {0, 1, 2}, {false, false, true}},
      {{"c", "zzz", "a"}, {"c", "a", "b"}, {0, 1, 2}, {true, true, true}},
      {{"a", "b", "a"}, {"b", "a", "c"}, {1, 2, 3}, {false, true, true}},
      {{"b"}, {"b", "a", "c"}, {0, 1, 2}, {true, true, true}},
  };
  // Unlike with pinned clips, unknown ids take no number: "c", "zzz", "a" gives c 0 and a 1, then
  // the unlisted b gets 2. A repeated id does take one, and its last place wins: a, b, a, then c
  // are numbered 0 to 3, so a ends at 2 and b keeps 1. Even an empty list closes gaps, moving c
  // from 5 to 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(json(c.ids).dump());
    BoardHarness board(store_of({}, {make_tile("a", 0), make_tile("b", 1), make_tile("c", 5)}));
    const std::int64_t before = now_ms();
    EXPECT_EQ(board.call_json("reorder_tiles", {{"ids", c.ids}}), kNull);
    const Store after = board.store_copy();
    EXPECT_EQ(tile_ids(after), c.order);
    for (std::size_t i = 0; i < after.tiles.size(); ++i) {
      EXPECT_EQ(after.tiles[i].sortOrder, c.sortOrders[i]) << after.tiles[i].id;
      EXPECT_EQ(after.tiles[i].dirty, c.dirty[i]) << after.tiles[i].id;
      // A tile whose number did not change must keep its old stamp and stay clean, so that it is
      // not taken for a newer edit.
      if (c.dirty[i])
        EXPECT_GE(after.tiles[i].updatedAt, before);
      else
        EXPECT_EQ(after.tiles[i].updatedAt, 1000);
    }
    EXPECT_EQ(effects(board), kSavedSentWoken);
  }
}

TEST(ReorderTiles, PinnedTilesStayFirstAndFutureStampsMoveOnByOne) {
  Store s = store_of({}, {make_tile("pin", 0, true, 1000), make_tile("a", 1), make_tile("b", 2)});
  // One hour ahead of the clock. The current time would move this stamp backwards, so the command
  // adds 1 to the old stamp instead.
  const std::int64_t future = now_ms() + 3'600'000;
  s.tiles[2].updatedAt = future;
  BoardHarness board(s);
  EXPECT_EQ(board.call("reorder_tiles", R"({"ids":["b","a","pin"]})"), kNull);
  const Store after = board.store_copy();
  EXPECT_EQ(tile_ids(after), (std::vector<std::string>{"pin", "b", "a"}));
  // "pin" is numbered by its place in the list, 2, although the pinned-first rule still puts it at
  // the front.
  EXPECT_EQ(after.tiles[0].sortOrder, 2);
  EXPECT_EQ(after.tiles[1].updatedAt, future + 1);
}

// ---- report context

TEST(ReportContext, DescribesThisProgramInKeyOrder) {
  for (bool signed_in : {false, true}) {
    Store s = store_of({make_clip("a"), make_clip("b"), make_clip("c")}, {make_tile("t", 0)},
                       signed_in ? "tok-1" : "");
    s.settings.hotkey = "Ctrl+Alt+V";
    s.settings.language = "tl";
    s.settings.syncEnabled = false;
    BoardHarness board(s);
    {
      std::lock_guard<std::mutex> hold(board.shared().statusLock);
      board.shared().status = "Offline, will retry";
    }
    const Answer answer = board.call("report_context");
    ASSERT_TRUE(answer.ok);
#ifdef _WIN32
    constexpr const char* os = "windows";
#else
    constexpr const char* os = "linux";
#endif
    const ordered_json expected = {{"apiBase", config::API_BASE},
                                   {"appInfo",
                                    {{"app", "Quillboard Desktop"},
                                     {"arch", "x86_64"},
                                     {"clips", 3},
                                     {"hotkey", "Ctrl+Alt+V"},
                                     {"language", "tl"},
                                     {"os", os},
                                     {"signedIn", signed_in},
                                     {"status", "Offline, will retry"},
                                     {"syncEnabled", false},
                                     {"tiles", 1},
                                     {"version", "0.3.4"}}},
                                   {"token", signed_in ? "tok-1" : ""}};
    EXPECT_EQ(answer.payload, expected.dump());
    EXPECT_EQ(effects(board), kNothing);
  }
}

// ---- delete and clear

// The server may have a clip whatever its synced mark says (its upload may be on
// the way), so a delete while signed in is kept pending, on disk before
// state.json, and the sync worker is woken to send it.
TEST(DeleteClip, RemovesEveryCopyAndKeepsTheDeletePendingWhileSignedIn) {
  struct Case {
    bool synced;
    std::string token;
    const char* id;
    bool pending;
  } cases[] = {{true, "tok", "dup", true},
               {false, "tok", "dup", true},
               {true, "", "dup", false},
               {true, "tok", "missing", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " synced " + std::to_string(c.synced) + " token " + c.token);
    Store s = store_of({make_clip("keep"), make_clip("dup", "one", true, 0), make_clip("dup")}, {},
                       c.token);
    s.clips[2].synced = c.synced;
    BoardHarness board(s);
    EXPECT_EQ(board.call_json("delete_clip", {{"clientId", c.id}}), kNull);
    const Store after = board.store_copy();
    EXPECT_EQ(after.clips.size(), std::string(c.id) == "dup" ? 1u : 3u);
    EXPECT_EQ(after.clips[0].clientId, "keep");
    EXPECT_EQ(effects(board), (Effects{true, 1, c.pending}));
    EXPECT_EQ(board.states()[0]["clips"].size(), after.clips.size());
    EXPECT_TRUE(board.server_calls().empty());
    const PendingDeletes expected{
        c.pending ? token_digest(c.token) : "",
        c.pending ? std::vector<std::string>{"dup"} : std::vector<std::string>{}};
    const std::string file = (board.dir / "pending-deletes.json").string();
    EXPECT_EQ(board.shared().pendingDeletes, expected);
    EXPECT_EQ(std::filesystem::exists(file), c.pending);
    if (c.pending) {
      EXPECT_EQ(load_pending_deletes(file), expected);
    }
    // state.json keeps its own form: nothing of the pending deletes goes into it.
    EXPECT_EQ(slurp(board.dir / "state.json").find("pending"), std::string::npos);
  }
}

TEST(ClearClips, KeepsPinnedClipsAndTellsTheServerWhenSignedIn) {
  for (std::string token : {"", "tok-9"}) {
    SCOPED_TRACE(token);
    Store s = store_of({make_clip("a"), make_clip("p", "t", true, 0), make_clip("b")}, {}, token);
    s.clips[0].synced = true;
    BoardHarness board(s);
    EXPECT_EQ(board.call("clear_clips"), kNull);
    const Store after = board.store_copy();
    ASSERT_EQ(after.clips.size(), 1u);
    EXPECT_EQ(after.clips[0].clientId, "p");
    EXPECT_EQ(effects(board), kSavedSent);
    const auto calls = board.server_calls();
    if (token.empty()) {
      EXPECT_TRUE(calls.empty());
      EXPECT_TRUE(board.shared().pendingDeletes.ids.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].kind, ServerCall::Kind::ClearClips);
      EXPECT_EQ(calls[0].token, token);
      // The server's clear takes what it has; "b" may still be on its way up.
      EXPECT_EQ(board.shared().pendingDeletes.ids, std::vector<std::string>{"b"});
    }
  }
}

TEST(GetState, AnswersThePayload) {
  BoardHarness board(store_of({make_clip("c1")}, {}));
  const Answer answer = board.call("get_state");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(json::parse(answer.payload)["clips"][0]["clientId"], "c1");
  // The state comes back in the answer itself; reading it must not save, send a "state" event or
  // wake the sync.
  EXPECT_EQ(effects(board), kNothing);
}

}  // namespace
}  // namespace qb
