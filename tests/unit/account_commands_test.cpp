/*
 * Runs the sign_out, open_link and dismiss_update commands through a BoardHarness and calls
 * set_sync_status directly. The tests then look at what was left behind: the store, the shared
 * state, the states sent to the page, and what the fake platform and the server-call list
 * recorded. Every test builds its own board, and the sign-out test builds one per case, so no
 * result carries over between them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/sync_status.h"
#include "app/commands.h"
#include "board/shared.h"
#include "config/build_config.h"
#include "support/board_harness.h"

namespace qb {
namespace {

using nlohmann::json;
using test::Answer;
using test::BoardHarness;
using test::make_clip;
using test::make_tile;

const Answer kNull{true, "null"};

// Fills the fields that sign-out resets with values that differ from the reset ones, such as
// cursor 55, so that a missed reset shows. An empty token also gives an empty email, which makes a
// store that is already signed out.
Store account_store(std::string token) {
  Store s;
  s.deviceId = "dev1";
  s.token = std::move(token);
  s.email = s.token.empty() ? "" : "me@example.com";
  s.cursor = 55;
  s.clips = {make_clip("a", "one", true, -1), make_clip("b")};
  for (Clip& c : s.clips) c.synced = true;
  s.clips[1].metaDirty = true;
  s.tiles = {make_tile("t1", 0), make_tile("t2", 1)};
  s.settings.syncEnabled = false;
  s.settings.hotkey = "Alt+V";
  s.pinHash = "h";
  s.pinSalt = "s";
  s.pinFails = 2;
  return s;
}

void create_tray(BoardHarness& board) {
  platform::TrayHandlers handlers;
  handlers.menu = [](const std::string&) {};
  board.fake.create("main", "icon.png", "before", {}, false, handlers);
}

TEST(SignOut, ForgetsTheAccountButKeepsClipsPinAndSettings) {
  struct Case {
    std::string token;
    std::string statusBefore;
    // One state comes from the command itself and one more from the status text if it changes.
    // "Synced" to "Signed out" therefore gives 2, while a status that is already "Signed out"
    // gives 1.
    std::size_t states;  // the status change sends one of its own
  } cases[] = {{"tok-123", "Synced", 2}, {"", "Signed out", 1}, {"", "", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token + "/" + c.statusBefore);
    const Store before = account_store(c.token);
    BoardHarness board(before);
    create_tray(board);
    board.shared().status = c.statusBefore;
    // Set so that the check below can show that sign-out leaves this flag alone.
    board.shared().signingIn = true;

    EXPECT_EQ(board.call("sign_out"), kNull);

    // Starts from the whole earlier store and changes just what sign-out clears. The comparison
    // thus also proves that the device id, the clips' metaDirty marks, the settings and the pin
    // fields survive.
    Store expected = before;
    expected.token.clear();
    expected.email.clear();
    expected.tiles.clear();
    expected.cursor = 0;
    for (Clip& clip : expected.clips) clip.synced = false;
    EXPECT_EQ(board.store_copy(), expected);
    EXPECT_TRUE(board.saved());
    EXPECT_EQ(board.shared().status, "Signed out");
    EXPECT_TRUE(board.shared().signingIn.load());
    EXPECT_FALSE(board.take_wake());

    const auto states = board.states();
    ASSERT_EQ(states.size(), c.states);
    EXPECT_EQ(states.back()["signedIn"], false);
    EXPECT_EQ(states.back()["tiles"], json::array());
    EXPECT_EQ(states.back()["clips"].size(), 2u);
    EXPECT_EQ(states.back()["status"], "Signed out");
    EXPECT_EQ(board.fake.trayTooltip, "Quillboard Desktop (Alt+V)\nNot signed in");

    const auto calls = board.server_calls();
    if (c.token.empty()) {
      EXPECT_TRUE(calls.empty());
    } else {
      // The logout call must carry the old token, although the store's own copy is already empty
      // by now. Without a token there is no session to end, so no call is expected.
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].kind, ServerCall::Kind::Logout);
      EXPECT_EQ(calls[0].token, c.token);
    }
  }
}

// The name is matched exactly: a capital letter or a trailing space is enough to fall back to the
// product page.
TEST(OpenLink, OpensTheNamedPageAndTheProductPageForAnythingElse) {
  struct Case {
    const char* which;
    const char* url;
  } cases[] = {{"extension", config::LINK_EXTENSION},
               {"privacy", config::LINK_PRIVACY},
               {"norvexa", config::LINK_MAKER},
               {"Privacy", config::LINK_PRODUCT},
               {"", config::LINK_PRODUCT},
               {"privacy ", config::LINK_PRODUCT},
               {"product", config::LINK_PRODUCT}};
  BoardHarness board;
  for (const Case& c : cases) {
    // One board serves all cases, so the list is emptied to leave just this case's address.
    board.fake.openedUrls.clear();
    EXPECT_EQ(board.call_json("open_link", {{"which", c.which}}), kNull);
    EXPECT_EQ(board.fake.openedUrls, std::vector<std::string>{c.url}) << c.which;
  }
  for (const char* url :
       {config::LINK_EXTENSION, config::LINK_PRIVACY, config::LINK_MAKER, config::LINK_PRODUCT})
    EXPECT_EQ(std::string(url).rfind("https://", 0), 0u) << url;
  EXPECT_TRUE(board.fake.events().empty());
}

TEST(DismissUpdate, SetsTheFlagAndSendsTheStateWithoutSaving) {
  BoardHarness board;
  EXPECT_EQ(board.call("dismiss_update"), kNull);
  EXPECT_TRUE(board.shared().update.dismissed);
  const auto states = board.states();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]["update"]["dismissed"], true);
  // The flag lives in the shared state, outside the store, and dismissing must not cause a save.
  EXPECT_FALSE(board.saved());
}

// Six texts give four states: the repeated "Synced" and "Offline, will retry" are dropped, while
// "Synced " with its trailing space counts as a change. The empty text is a status like the
// others, so it is sent and kept.
TEST(SyncStatus, SendsTheStateOnlyWhenTheTextChanges) {
  BoardHarness board;
  const char* texts[] = {
      "Synced", "Synced", "Synced ", "Offline, will retry", "Offline, will retry", ""};
  std::vector<std::string> sent;
  for (const char* text : texts) set_sync_status(board.app, text);
  for (const json& state : board.states()) sent.push_back(state["status"]);
  EXPECT_EQ(sent, (std::vector<std::string>{"Synced", "Synced ", "Offline, will retry", ""}));
  EXPECT_EQ(board.shared().status, "");
}

}  // namespace
}  // namespace qb
