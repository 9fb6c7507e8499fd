// The PIN commands through the dispatcher, as the page calls them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/commands.h"
#include "board/app.h"
#include "board/pin.h"
#include "board/shared.h"
#include "board/store.h"
#include "config/build_config.h"
#include "support/board_harness.h"
#include "support/fake_platform.h"

namespace qb {
namespace {

using nlohmann::json;

// Unix time in milliseconds, the unit of pinBlockedUntil.
std::int64_t wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The board with the stored file read back as a Store.
struct Board : test::BoardHarness {
  using BoardHarness::BoardHarness;
  using Answer = test::Answer;

  // The live store in memory; file() reads what reached the disk, so a test can tell a change that
  // was saved from one that was not.
  Store& store() { return shared().store; }
  Store file() const {
    std::ifstream in(dir / "state.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Store out;
    std::string error;
    // EXPECT and not ASSERT, because a fatal assertion cannot return from a function with a
    // result.
    EXPECT_TRUE(read_store(text.str(), out, error)) << error;
    return out;
  }
};

// A command without a result answers with the JSON text null; a refusal carries its bare message,
// without JSON quotes.
const Board::Answer OK{true, "null"};
Board::Answer Refused(const std::string& text) { return {false, text}; }

// One derivation shared by the tests that need a stored PIN.
struct StoredPin {
  std::string pin = "4821";
  std::string salt = "0123456789abcdef0123456789abcdef";
  std::string hash = hash_pin("4821", "0123456789abcdef0123456789abcdef");
};
const StoredPin& stored_pin() {
  // Built at the first call and then reused, so the slow key derivation runs once for all these
  // tests.
  static const StoredPin p;
  return p;
}

Store store_with_pin() {
  Store s;
  s.pinHash = stored_pin().hash;
  s.pinSalt = stored_pin().salt;
  s.settings.pinEnabled = true;
  return s;
}

TEST(UnlockCommand, WithoutPinSucceedsAndUnlocks) {
  Board b;
  // The flag is set by hand although no PIN is stored, a state that unlock must be able to leave
  // with an empty PIN.
  b.shared().locked = true;
  EXPECT_EQ(b.call("unlock", R"({"pin":""})"), OK);
  EXPECT_FALSE(b.shared().locked);
  EXPECT_TRUE(b.saved());
  EXPECT_EQ(b.states().size(), 1u);
}

TEST(UnlockCommand, WrongPinIsCountedSavedAndShown) {
  Board b(store_with_pin());
  b.shared().locked = true;
  // Unlike set_pin, unlock does not turn away a malformed PIN beforehand: "12a4" costs a try like
  // any wrong one, leaving four of five.
  EXPECT_EQ(b.call("unlock", R"({"pin":"12a4"})"), Refused("wrong:4"));
  EXPECT_TRUE(b.shared().locked);
  // Saved at once, so a restart neither resets the count nor ends a lock-out.
  EXPECT_EQ(b.file().pinFails, 1u);
  auto states = b.states();
  // Fatal, so that states[0] is not read from an empty list.
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]["locked"], true);
  EXPECT_EQ(states[0]["clips"], json::array());
}

TEST(UnlockCommand, RightPinUnlocksAndClearsTheCount) {
  Store s = store_with_pin();
  s.pinFails = 3;
  Board b(s);
  b.shared().locked = true;
  EXPECT_EQ(b.call("unlock", json{{"pin", stored_pin().pin}}.dump()), OK);
  EXPECT_FALSE(b.shared().locked);
  EXPECT_EQ(b.file().pinFails, 0u);
  ASSERT_EQ(b.states().size(), 1u);
  EXPECT_EQ(b.states()[0]["locked"], false);
}

TEST(UnlockCommand, LockOutRunningAnswersBlockedAndCountsNothing) {
  Store s = store_with_pin();
  s.pinFails = 5;
  // Rounds up to 30 seconds as long as the call comes within half a second. The PIN sent is the
  // right one, which shows that the lock-out is checked first.
  s.pinBlockedUntil = wall_ms() + 29'500;
  Board b(s);
  b.shared().locked = true;
  EXPECT_EQ(b.call("unlock", json{{"pin", stored_pin().pin}}.dump()), Refused("blocked:30"));
  EXPECT_TRUE(b.shared().locked);
  EXPECT_EQ(b.file().pinFails, 5u);
  // Even a refused try sends a state, so the page learns how long the lock-out still runs.
  EXPECT_EQ(b.states().at(0)["pinBlockedFor"], 30);
}

TEST(SetPinCommand, MalformedPinIsRefusedBeforeAnyCheck) {
  // The second case also has a wrong current PIN. The form of the new PIN is checked first, so no
  // failed try is counted, nothing is saved and no event goes out.
  for (const char* args : {R"({"pin":"123"})", R"({"pin":"12345","current":"0000"})",
                           R"({"pin":"12a4","current":null})"}) {
    Board b(store_with_pin());
    EXPECT_EQ(b.call("set_pin", args), Refused("The PIN must be 4 digits.")) << args;
    EXPECT_EQ(b.store().pinFails, 0u);
    EXPECT_EQ(b.store().pinHash, stored_pin().hash);
    EXPECT_FALSE(b.saved());
    EXPECT_TRUE(b.fake.events().empty());
  }
}

TEST(SetPinCommand, NewPinIsStoredHashedAndUnlocks) {
  Board b;
  b.shared().locked = true;
  // No current PIN is asked for, as none is stored yet.
  EXPECT_EQ(b.call("set_pin", R"({"pin":"0429"})"), OK);
  EXPECT_FALSE(b.shared().locked);
  Store f = b.file();
  EXPECT_TRUE(f.settings.pinEnabled);
  EXPECT_EQ(f.pinSalt.size(), 32u);
  // The salt is random, so the expected hash can only be worked out from the salt read back from
  // the file.
  EXPECT_EQ(f.pinHash, hash_pin("0429", f.pinSalt));
  auto states = b.states();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]["pinSet"], true);
  EXPECT_EQ(states[0]["locked"], false);
}

TEST(SetPinCommand, ChangingNeedsTheCurrentPin) {
  // A missing current PIN and a null one both count as a wrong try, not as a malformed request.
  for (const char* args : {R"({"pin":"1111"})", R"({"pin":"1111","current":null})"}) {
    Board b(store_with_pin());
    EXPECT_EQ(b.call("set_pin", args), Refused("wrong:4")) << args;
    EXPECT_EQ(b.file().pinHash, stored_pin().hash);
    EXPECT_EQ(b.file().pinFails, 1u);
    EXPECT_EQ(b.states().size(), 1u);
  }
}

TEST(SetPinCommand, SamePinTwiceGetsNewSaltAndHash) {
  Board b(store_with_pin());
  std::string args = json{{"pin", stored_pin().pin}, {"current", stored_pin().pin}}.dump();
  EXPECT_EQ(b.call("set_pin", args), OK);
  Store f = b.file();
  // Every change draws a fresh salt, so the stored hash changes even though the PIN stays the
  // same.
  EXPECT_NE(f.pinSalt, stored_pin().salt);
  EXPECT_NE(f.pinHash, stored_pin().hash);
  EXPECT_EQ(f.pinHash, hash_pin(stored_pin().pin, f.pinSalt));
}

TEST(DisablePinCommand, WrongPinKeepsPinAndLock) {
  Board b(store_with_pin());
  b.shared().locked = true;
  EXPECT_EQ(b.call("disable_pin", R"({"current":"9999"})"), Refused("wrong:4"));
  EXPECT_TRUE(b.shared().locked);
  Store f = b.file();
  EXPECT_EQ(f.pinHash, stored_pin().hash);
  EXPECT_TRUE(f.settings.pinEnabled);
  EXPECT_EQ(f.pinFails, 1u);
  EXPECT_EQ(b.states().size(), 1u);
}

TEST(DisablePinCommand, RightPinRemovesIt) {
  Board b(store_with_pin());
  b.shared().locked = true;
  EXPECT_EQ(b.call("disable_pin", json{{"current", stored_pin().pin}}.dump()), OK);
  EXPECT_FALSE(b.shared().locked);
  Store f = b.file();
  EXPECT_EQ(f.pinHash, "");
  EXPECT_EQ(f.pinSalt, "");
  EXPECT_FALSE(f.settings.pinEnabled);
  EXPECT_EQ(b.states().at(0)["pinSet"], false);
}

TEST(DisablePinCommand, WithoutPinClearsLeftoverCounters) {
  Store s;
  // Failures left without a PIN would otherwise count against the next one that is set.
  s.pinFails = 3;
  Board b(s);
  EXPECT_EQ(b.call("disable_pin", R"({"current":""})"), OK);
  EXPECT_EQ(b.file().pinFails, 0u);
}

Store full_store() {
  Store s = store_with_pin();
  s.token = "tok";
  s.email = "me@example.com";
  s.cursor = 77;
  // Seven failures and a lock-out with ten minutes to run, so the erase test also shows that a
  // lock-out does not hold up forgot_pin.
  s.pinFails = 7;
  s.pinBlockedUntil = wall_ms() + 600'000;
  // Designated initializers must follow the order in which the struct declares its members, or the
  // code does not compile.
  s.clips.push_back(Clip{.clientId = "c1",
                         .text = "secret",
                         .createdAt = 1,
                         .deviceName = "pc",
                         .deviceId = "d",
                         .pinned = false,
                         .title = ""});
  s.tiles.push_back(Tile{.id = "t1", .title = "T", .category = "C", .text = "tile"});
  return s;
}

// With an account the reset runs through a fresh sign-in (tested with the sign-in).
TEST(ForgotPinCommand, WithoutEraseNeedsAnAccount) {
  Store s = full_store();
  // The token stays set, so the refusal here comes from the empty email.
  s.email = "";
  Board b(s);
  b.shared().locked = true;
  EXPECT_EQ(b.call("forgot_pin", R"({"erase":false})"), Refused("erase-needed"));
  // Compares the whole store, so a refusal that altered any compared field would show.
  EXPECT_EQ(b.store(), s);
  EXPECT_TRUE(b.shared().locked);
  EXPECT_FALSE(b.shared().signingIn);
  EXPECT_TRUE(b.fake.openedUrls.empty());
  EXPECT_FALSE(b.saved());
  EXPECT_TRUE(b.fake.events().empty());
}

TEST(ForgotPinCommand, EraseEmptiesTheBoardButKeepsTheAccount) {
  Board b(full_store());
  b.shared().locked = true;
  EXPECT_EQ(b.call("forgot_pin", R"({"erase":true})"), OK);
  EXPECT_FALSE(b.shared().locked);
  Store f = b.file();
  EXPECT_TRUE(f.clips.empty());
  EXPECT_TRUE(f.tiles.empty());
  // The cursor goes from 77 back to 0 while token and email stay, so the account is kept but its
  // sync position is not.
  EXPECT_EQ(f.cursor, 0);
  EXPECT_EQ(f.pinHash, "");
  EXPECT_EQ(f.pinSalt, "");
  EXPECT_EQ(f.pinFails, 0u);
  EXPECT_EQ(f.pinBlockedUntil, 0);
  EXPECT_FALSE(f.settings.pinEnabled);
  EXPECT_EQ(f.token, "tok");
  EXPECT_EQ(f.email, "me@example.com");
  EXPECT_TRUE(b.shared().syncWake);
  auto states = b.states();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]["locked"], false);
  EXPECT_EQ(states[0]["pinBlockedFor"], 0);
}

TEST(LockNowCommand, LocksOnlyWhenPinEnabled) {
  Board without;
  // Without a PIN the command still answers OK; it just changes nothing and sends no event.
  EXPECT_EQ(without.call("lock_now"), OK);
  EXPECT_FALSE(without.shared().locked);
  EXPECT_TRUE(without.fake.events().empty());

  Store s = store_with_pin();
  s.clips.push_back(Clip{.clientId = "c1",
                         .text = "private",
                         .createdAt = 1,
                         .deviceName = "pc",
                         .deviceId = "d",
                         .pinned = false,
                         .title = ""});
  Board with(s);
  // Set outright, so the test does not depend on how a board with a PIN starts.
  with.shared().locked = false;
  EXPECT_EQ(with.call("lock_now"), OK);
  EXPECT_TRUE(with.shared().locked);
  // Locking changes only the shared flag, not the store, so there is nothing to write; the page
  // still gets a state, with its clips withheld.
  EXPECT_FALSE(with.saved());
  auto states = with.states();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]["locked"], true);
  EXPECT_EQ(states[0]["clips"], json::array());
}

}  // namespace
}  // namespace qb
