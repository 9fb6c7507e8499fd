/*
 * Drives the set_setting command through a board harness and checks what it leaves behind: the
 * reply, the stored settings, state.json, the events sent to the page, the calls made to the fake
 * platform and the sync wake-up. Board builds the harness from a given Store and ends its
 * preparation by clearing the recorded calls, so a test sees what its own command caused. The
 * tables build a fresh Board for each row, which keeps the rows independent of each other. The
 * final test calls set_autostart directly on a DesktopApp.
 */
#include "board/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/commands.h"
#include "board/app.h"
#include "board/shared.h"
#include "desktop/setting_effects.h"
#include "desktop/shortcut.h"
#include "desktop/tray.h"
#include "support/board_harness.h"
#include "support/desktop_app.h"
#include "support/fake_platform.h"

namespace qb {
namespace {

using nlohmann::json;

// The board with a tray and its stored shortcut registered, as after start-up.
struct Board : test::BoardHarness {
  using Answer = test::Answer;

  explicit Board(Store start) : BoardHarness(std::move(start)) {
    fake.create("main", "", "", {}, false, {[](const std::string&) {}, nullptr});
    // Pushed in directly instead of through rebind_hotkey. The optional is dereferenced unchecked,
    // so the start store must hold a shortcut that parse_hotkey accepts.
    fake.registered.push_back(*parse_hotkey(shared().store.settings.hotkey));
    fake.clear_calls();
  }

  // The key is escaped as JSON, but value_json is pasted in as it stands, so a row controls the
  // exact spelling of a number: -0, 5.0 and 1e2 reach the command unchanged. The value "en" must
  // therefore bring its own quotes.
  Answer set(const std::string& key, const std::string& value_json) {
    return call("set_setting", R"({"key":)" + json(key).dump() + R"(,"value":)" + value_json + "}");
  }

  Settings& settings() { return shared().store.settings; }
  // Reads the file and not the memory, so it proves the save. If nothing was saved the text is
  // empty and json::parse throws, which fails the test.
  json saved_settings() const {
    std::ifstream in(dir / "state.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str()).at("settings");
  }
  std::vector<std::string> registered() const {
    std::vector<std::string> out;
    for (auto& h : fake.registered) out.push_back(test::hotkey_text(h));
    return out;
  }
  // The constructor cleared the earlier calls, so a hit means the tooltip was set after the board
  // was ready.
  bool tray_refreshed() const {
    auto calls = fake.calls();
    return std::find(calls.begin(), calls.end(), "tray_tooltip") != calls.end();
  }
};

const Board::Answer OK{true, "null"};
Board::Answer Refused(const std::string& text) { return {false, text}; }

// Every setting away from the value a wrong input stands in for, so each stand-in shows.
Store changed_store() {
  Store s;
  Settings& st = s.settings;
  st.hotkey = "Ctrl+Alt+V";
  st.openTab = "clips";
  st.language = "tl";
  st.tilesView = "list";
  st.background = "strong";
  // The flags start as false because input that is not a boolean is stored as true, even 0, null
  // and the string "false".
  st.autoUpdate = false;
  st.syncEnabled = false;
  st.tutorialDone = false;
  st.launchAtStartup = false;
  st.autoCopyIncoming = false;
  st.pinLockMinutes = 5;
  return s;
}

// Names match exactly, letter case and spaces included: "TL" does not become "tl" but falls back
// to "en", and "LIGHT" ends as "light" by the same fallback that turns "blur" into "light".
TEST(SetSetting, StoresAcceptedValuesAndStandIns) {
  struct Case {
    const char* key;
    const char* value;
    // Held as JSON so that the type is compared too: a saved number 1 would not equal true.
    json stored;
  } cases[] = {
      {"hotkey", R"("Ctrl+Shift+Space")", "Ctrl+Shift+Space"},
      {"hotkey", "5", "Ctrl+Shift+Z"},
      {"openTab", R"("tiles")", "tiles"},
      {"openTab", R"("Clips")", "tiles"},
      {"language", R"("en")", "en"},
      {"language", R"("TL")", "en"},
      {"language", R"(" tl")", "en"},
      {"tilesView", R"("tiles")", "tiles"},
      {"tilesView", R"(["list"])", "tiles"},
      {"background", R"("clear")", "clear"},
      {"background", R"("LIGHT")", "light"},
      {"background", R"("blur")", "light"},
      {"autoUpdate", "true", true},
      {"autoUpdate", "0", true},
      {"syncEnabled", "null", true},
      {"syncEnabled", R"("false")", true},
      {"tutorialDone", "true", true},
      {"tutorialDone", "{}", true},
      {"launchAtStartup", "true", true},
      {"autoCopyIncoming", "1", true},
      {"pinLockMinutes", "0", 0},
      {"pinLockMinutes", "1440", 1440},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    Board b(changed_store());
    EXPECT_EQ(b.set(c.key, c.value), OK);
    EXPECT_EQ(b.saved_settings().at(c.key), c.stored);
    auto states = b.states();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["settings"][c.key], c.stored);
    // The wake-up and the tray refresh are expected for each key in the table, not just for those
    // that look related to sync or to the shortcut.
    EXPECT_TRUE(b.app.shared().syncWake);
    EXPECT_TRUE(b.tray_refreshed());
  }
}

TEST(SetSetting, FalseFlagsAreStored) {
  for (const char* key : {"autoUpdate", "syncEnabled", "tutorialDone", "autoCopyIncoming"}) {
    Board b(Store{});
    EXPECT_EQ(b.set(key, "false"), OK) << key;
    EXPECT_EQ(b.saved_settings().at(key), false) << key;
  }
}

// A hotkey must be spelled exactly as offered, so "ctrl+shift+z" is refused here although
// parse_hotkey reads it. Keys match exactly as well, and pinEnabled is refused although it is a
// field of the settings.
TEST(SetSetting, RefusalsChangeNothing) {
  struct Case {
    const char* key;
    // Minutes must parse as an unsigned integer before the limit of 1440 is looked at.
    // 18446744073709551615 still fits 64 bits and gives "pin-max"; one more is read as floating
    // point and counts as no number, like 5.0 and 1e2. The JSON library reads -0 as a signed
    // integer, so it is refused too.
    const char* value;
    const char* error;
  } cases[] = {
      {"hotkey", R"("ctrl+shift+z")", "That shortcut is not available."},
      {"hotkey", R"("Ctrl+Shift+Z ")", "That shortcut is not available."},
      {"hotkey", R"("Ctrl+Shift+X")", "That shortcut is not available."},
      {"pinLockMinutes", "1441", "pin-max"},
      {"pinLockMinutes", "18446744073709551615", "pin-max"},
      {"pinLockMinutes", "18446744073709551616", "Please enter a number."},
      {"pinLockMinutes", "-1", "Please enter a number."},
      {"pinLockMinutes", "-0", "Please enter a number."},
      {"pinLockMinutes", "2.5", "Please enter a number."},
      {"pinLockMinutes", "5.0", "Please enter a number."},
      {"pinLockMinutes", "1e2", "Please enter a number."},
      {"pinLockMinutes", R"("5")", "Please enter a number."},
      {"pinLockMinutes", "null", "Please enter a number."},
      {"pinLockMinutes", "true", "Please enter a number."},
      {"pinEnabled", "false", "Unknown setting."},
      {"settingsRev", "3", "Unknown setting."},
      {"", "true", "Unknown setting."},
      {"syncEnabled ", "true", "Unknown setting."},
      {"SyncEnabled", "true", "Unknown setting."},
      {"token", R"("x")", "Unknown setting."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    Store start = changed_store();
    // Set to true so that the row sending pinEnabled false would show as a change if it were
    // accepted.
    start.settings.pinEnabled = true;
    Board b(start);
    EXPECT_EQ(b.set(c.key, c.value), Refused(c.error));
    EXPECT_EQ(b.settings(), start.settings);
    EXPECT_FALSE(b.saved());
    EXPECT_TRUE(b.fake.events().empty());
    // The registered list alone would miss an unregister followed by a register of the same
    // shortcut; the empty call list rules that out.
    EXPECT_TRUE(b.fake.calls().empty());
    EXPECT_EQ(b.registered(), std::vector<std::string>{"Ctrl+Alt+V"});
    EXPECT_FALSE(b.app.shared().syncWake);
  }
}

TEST(SetSetting, HotkeyIsRebound) {
  Board b(changed_store());
  EXPECT_EQ(b.set("hotkey", R"("Ctrl+Shift+Z")"), OK);
  EXPECT_EQ(b.registered(), std::vector<std::string>{"Ctrl+Shift+Z"});
  auto calls = b.fake.calls();
  auto unreg = std::find(calls.begin(), calls.end(), "unregister Ctrl+Alt+V");
  auto reg = std::find(calls.begin(), calls.end(), "register Ctrl+Shift+Z");
  ASSERT_NE(unreg, calls.end());
  // registered() has already shown that the new shortcut is in force, so this is about order: the
  // old one is released before the new one is requested.
  EXPECT_LT(unreg, reg);
  // 34 characters are the first tooltip line: 18 for the name, a space, 14 for the shortcut in
  // brackets and the line break.
  EXPECT_EQ(b.fake.trayTooltip.substr(0, 34), "Quillboard Desktop (Ctrl+Shift+Z)\n");
}

// Equality with the stored shortcut is no early exit. The single registered entry shows that the
// old registration was removed and not doubled.
TEST(SetSetting, SameHotkeyAgainRunsTheWholeSequence) {
  Board b(changed_store());
  EXPECT_EQ(b.set("hotkey", R"("Ctrl+Alt+V")"), OK);
  auto calls = b.fake.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "unregister Ctrl+Alt+V"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "register Ctrl+Alt+V"), calls.end());
  EXPECT_EQ(b.registered(), std::vector<std::string>{"Ctrl+Alt+V"});
  EXPECT_TRUE(b.saved());
  EXPECT_EQ(b.states().size(), 1u);
}

TEST(SetSetting, HotkeyHeldElsewhereKeepsTheOldOne) {
  Board b(changed_store());
  b.fake.heldHotkeys = {"Ctrl+Shift+Z"};
  EXPECT_EQ(b.set("hotkey", R"("Ctrl+Shift+Z")"),
            Refused("Ctrl+Shift+Z is already used by another app. Pick another shortcut."));
  EXPECT_EQ(b.settings().hotkey, "Ctrl+Alt+V");
  EXPECT_EQ(b.registered(), std::vector<std::string>{"Ctrl+Alt+V"});
  // Unlike a refused input, a failed registration still sends one state, and it carries the old
  // shortcut.
  auto states = b.states();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]["settings"]["hotkey"], "Ctrl+Alt+V");
  EXPECT_FALSE(b.saved());
  EXPECT_FALSE(b.app.shared().syncWake);
  EXPECT_FALSE(b.tray_refreshed());
}

TEST(SetSetting, BackdropIsAppliedAgain) {
  struct Case {
    const char* value;
    bool effect;
    bool event;
  } cases[] = {{R"("strong")", true, true},
               {R"("clear")", false, true},
               {R"("light")", false, false},
               {R"("Strong")", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Store start;
    start.settings.background = c.effect ? "clear" : "strong";
    Board b(start);
    b.fake.backdropEffect = !c.effect;
    EXPECT_EQ(b.set("background", c.value), OK);
    EXPECT_EQ(b.fake.backdropEffect, c.effect);
    auto backdrops = b.fake.events_named("backdrop");
    ASSERT_EQ(backdrops.size(), c.event ? 1u : 0u);
    if (c.event) {
      EXPECT_EQ(backdrops[0].json, "null");
      // The page gets the backdrop before the state that goes with it.
      EXPECT_EQ(b.fake.events().front().name, "backdrop");
    }
  }
}

TEST(SetSetting, LaunchAtStartupSwitchesAutostart) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"false", false}, {"true", true}, {R"("no")", true}};
  for (const Case& c : cases) {
    Board b(changed_store());
    EXPECT_EQ(b.set("launchAtStartup", c.value), OK) << c.value;
    // The optional tells "never switched" from "switched off". The "false" row starts from a
    // stored false and still expects the autostart entry to be set.
    EXPECT_EQ(b.fake.autostartEnabled, std::optional<bool>(c.on)) << c.value;
  }
}

// The command does not compare with the old value to cut its work short. Setting the language
// leaves the registered shortcut as it was.
TEST(SetSetting, UnchangedValueStillSavesAndSendsState) {
  Board b(Store{});
  EXPECT_EQ(b.set("language", R"("en")"), OK);
  EXPECT_TRUE(b.saved());
  EXPECT_EQ(b.states().size(), 1u);
  EXPECT_EQ(b.registered(), std::vector<std::string>{"Ctrl+Shift+Z"});
}

TEST(Autostart, FollowsTheFlag) {
  test::DesktopApp t;
  set_autostart(t.app, true);
  EXPECT_EQ(t.fake.autostartEnabled, true);
  set_autostart(t.app, false);
  EXPECT_EQ(t.fake.autostartEnabled, false);
}

}  // namespace
}  // namespace qb
