#include "app/commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "board/shared.h"
#include "support/board_harness.h"
#include "support/loopback_client.h"

namespace qb {
namespace {

// The fixed sign-in port, in a network of this process's own where the system allows:
// other runs on the machine can then neither hold it nor be refused it by these tests.
[[maybe_unused]] const bool kOwnLoopback = test::use_own_loopback();

using nlohmann::json;
using test::BoardHarness;
using test::make_clip;
using test::make_tile;

// c1 starts unpinned, which the toggle_pin check further down relies on, and there are exactly two
// tiles for the reorder checks.
Store small_store() {
  Store s;
  s.clips = {make_clip("c1"), make_clip("c2", "two", true, 0)};
  s.tiles = {make_tile("t1", 0), make_tile("t2", 1)};
  return s;
}

constexpr const char* kAllCommands[] = {"get_state",       "hide_panel",     "paste_text",
                                        "toggle_pin",      "set_clip_title", "reorder_pinned_clips",
                                        "toggle_tile_pin", "reorder_tiles",  "report_context",
                                        "keep_open",       "delete_clip",    "clear_clips",
                                        "set_setting",     "sign_in",        "sign_out",
                                        "open_link",       "unlock",         "set_pin",
                                        "disable_pin",     "forgot_pin",     "lock_now",
                                        "check_updates",   "install_update", "dismiss_update"};

TEST(CommandDispatch, TakesEachOfTheTwentyFourNamesAndAnswersOnce) {
  for (const char* name : kAllCommands) {
    // Commands such as sign_out or clear_clips change state, so each name gets its own board.
    // Empty arguments may lead to a rejection, which still counts as taken and answered.
    BoardHarness board(small_store());
    board.call(name, "{}");  // checks taken and answered exactly once
  }
}

TEST(CommandDispatch, NamesMustMatchExactly) {
  BoardHarness board(small_store());
  for (const char* name : {"Get_state", "get_state ", " get_state", "getstate", "GET_STATE",
                           "get_state\n", "get_stat", ""}) {
    bool answered = false;
    platform::PageCall pc{name, "{}", platform::Reply([&](bool, std::string) { answered = true; })};
    EXPECT_FALSE(command_dispatch(board.app, pc)) << '"' << name << '"';
    EXPECT_FALSE(answered);
    EXPECT_FALSE(pc.reply.answered()) << "the bridge still has to reject it";
  }
  // The explicit length of 10 keeps the NUL after the nine letters. A comparison that stopped at
  // the NUL would accept this name.
  std::string with_nul("get_state\0", 10);
  platform::PageCall pc{with_nul, "{}", platform::Reply([](bool, std::string) {})};
  EXPECT_FALSE(command_dispatch(board.app, pc));
  EXPECT_TRUE(board.fake.events().empty());
}

// Each case names the argument that must be reported. Values are not converted: "true" is no
// boolean, 1 is no boolean and 1234 is no PIN text. One bad element rejects a whole id list, so a
// reorder is never half applied.
TEST(CommandDispatch, BadArgumentsAreRejectedBeforeAnythingRuns) {
  struct Case {
    const char* name;
    const char* args;
    const char* key;
  } cases[] = {
      {"paste_text", R"({"text":"x"})", "paste"},
      {"paste_text", R"({"text":"x","paste":"true"})", "paste"},
      {"paste_text", R"({"text":1,"paste":true})", "text"},
      {"paste_text", R"({"text":null,"paste":false})", "text"},
      {"paste_text", R"({"paste":true})", "text"},
      {"toggle_pin", R"({})", "clientId"},
      {"toggle_pin", R"({"clientId":["c1"]})", "clientId"},
      {"set_clip_title", R"({"clientId":"c2","title":7})", "title"},
      {"reorder_pinned_clips", R"({"ids":"c2"})", "ids"},
      {"reorder_tiles", R"({"ids":["t2",1,"t1"]})", "ids"},
      {"reorder_tiles", R"({"ids":[null]})", "ids"},
      {"toggle_tile_pin", R"({"id":false})", "id"},
      {"keep_open", R"({"on":1})", "on"},
      {"keep_open", R"({"on":null})", "on"},
      {"delete_clip", R"({"clientId":{}})", "clientId"},
      {"set_setting", R"({"value":true})", "key"},
      {"open_link", R"({"which":null})", "which"},
      {"unlock", R"({"pin":1234})", "pin"},
      {"set_pin", R"({"pin":"1234","current":1234})", "current"},
      {"disable_pin", R"({})", "current"},
      {"forgot_pin", R"({"erase":"yes"})", "erase"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    BoardHarness board(small_store());
    const Store before = board.store_copy();
    const test::Answer answer = board.call(c.name, c.args);
    EXPECT_FALSE(answer.ok);
    // The error has to name both the command and the argument, the latter in quotes, so that the
    // page's author can find the faulty call.
    EXPECT_NE(answer.payload.find(c.name), std::string::npos) << answer.payload;
    EXPECT_NE(answer.payload.find(std::string("\"") + c.key + "\""), std::string::npos)
        << answer.payload;
    // The checks below cover each way a command could have begun its work: the store, the saved
    // file, events to the page, platform calls and the wake signal.
    EXPECT_EQ(board.store_copy(), before);
    EXPECT_FALSE(board.saved());
    EXPECT_TRUE(board.fake.events().empty());
    EXPECT_TRUE(board.fake.calls().empty());
    EXPECT_FALSE(board.take_wake());
  }
}

TEST(CommandDispatch, ArgumentsThatAreNotAJsonObjectAreRejected) {
  // Covers valid JSON of another type, broken or trailing text, single quotes, a byte that is not
  // UTF-8 and half of a surrogate pair. Several of these name c1, which exists, so wrongly
  // accepting one would show up as a deleted clip.
  for (const char* args : {"", "null", "[]", "[{\"clientId\":\"c1\"}]", "\"c1\"", "42",
                           "{\"clientId\":", "{\"clientId\":\"c1\"} x", "{'clientId':'c1'}",
                           "{\"clientId\":\"\xff\"}", "{\"clientId\":\"\\ud800\"}"}) {
    SCOPED_TRACE(args);
    BoardHarness board(small_store());
    const Store before = board.store_copy();
    const test::Answer answer = board.call("delete_clip", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.payload.find("delete_clip"), std::string::npos);
    EXPECT_EQ(board.store_copy(), before);
    EXPECT_FALSE(board.saved());
    EXPECT_TRUE(board.fake.events().empty());
  }
}

TEST(CommandDispatch, KeysACommandDoesNotReadAreIgnored) {
  BoardHarness board(small_store());
  const test::Answer plain = board.call("get_state");
  const test::Answer with_args = board.call("get_state", R"({"clientId":"c1","x":[1,{}]})");
  EXPECT_TRUE(with_args.ok);
  EXPECT_EQ(with_args, plain);

  // toggle_pin reads only clientId, so "pinned":"no" neither causes an error nor decides the
  // result: c1 simply flips to pinned.
  EXPECT_EQ(board.call("toggle_pin", R"({"clientId":"c1","pinned":"no","extra":null})"),
            (test::Answer{true, "null"}));
  EXPECT_TRUE(board.store_copy().clips[0].pinned);
}

TEST(CommandDispatch, OptionalCurrentMayBeMissingOrNull) {
  // A null counts as missing for this argument only; a number in its place is rejected, as the
  // table of bad arguments shows. The board has no PIN yet, so none has to be given.
  for (const char* args : {R"({"pin":"1234"})", R"({"pin":"1234","current":null})"}) {
    BoardHarness board;
    EXPECT_EQ(board.call("set_pin", args), (test::Answer{true, "null"})) << args;
    EXPECT_FALSE(board.store_copy().pinHash.empty());
  }
}

TEST(CommandDispatch, DeeplyNestedOrHugeArgumentsDoNotHurt) {
  // The value is nested 100,000 levels deep, so code that recursed once per level could run out of
  // stack. The key comes after it, so the parser must get through the nesting to find it.
  BoardHarness board(small_store());
  const std::string deep = "{\"value\":" + std::string(100000, '[') + std::string(100000, ']') +
                           ",\"key\":\"language\"}";
  // Any value is passed on to the setting, which takes a non-text language as "en".
  EXPECT_TRUE(board.call("set_setting", deep).ok);
  EXPECT_EQ(board.store_copy().settings.language, "en");

  json many = {{"ids", json::array()}};
  // The ids cycle through t0, t1 and t2. t0 does not exist and the others repeat about 66,667
  // times each, yet the list must still hold just its two tiles.
  for (int i = 0; i < 200000; ++i) many["ids"].push_back("t" + std::to_string(i % 3));
  EXPECT_TRUE(board.call_json("reorder_tiles", many).ok);
  EXPECT_EQ(board.store_copy().tiles.size(), 2u);
}

}  // namespace
}  // namespace qb
