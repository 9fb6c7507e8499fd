/*
 * Checks how shortcut texts are parsed, how a new shortcut replaces the registered one, and how a
 * key press shows or hides the board. The rebind tests work on the fake platform's list of
 * registered shortcuts and use its held and missing keys to make a registration fail. A rebind
 * returns an empty string on success and the user's error text otherwise.
 */
#include "desktop/shortcut.h"

#include <gtest/gtest.h>

#include "support/desktop_app.h"

namespace qb {
namespace {

using platform::Hotkey;
using platform::KeyState;
using test::DesktopApp;
using test::hotkey_text;

// Letter case and spaces around the parts do not matter, other names for a modifier become one,
// and a repeated modifier counts once.
TEST(ParseHotkey, AcceptsTheTextForms) {
  struct Case {
    const char* text;
    const char* parsed;
  } cases[] = {
      {"Ctrl+Shift+Z", "Ctrl+Shift+Z"},
      {" ctrl + shift + z ", "Ctrl+Shift+Z"},
      {"Control+Option+v", "Ctrl+Alt+V"},
      {"CmdOrCtrl+Shift+Space", "Ctrl+Shift+Space"},
      {"Super+F35", "Super+F35"},
      {"Command+f1", "Super+F1"},
      {"Alt+Alt+V", "Alt+V"},
      {"Ctrl+7", "Ctrl+7"},
      {"Ctrl+/", "Ctrl+/"},
      {"Shift+PageDown", "Shift+PageDown"},
      {"z", "Z"},
      {"F12", "F12"},
  };
  for (const auto& c : cases) {
    auto h = parse_hotkey(c.text);
    ASSERT_TRUE(h) << c.text;
    EXPECT_EQ(hotkey_text(*h), c.parsed) << c.text;
  }
}

// A text needs exactly one key, and it comes last. Function keys run from F1 to F35 without a
// leading zero. Spaces are accepted within a combination, but " Z" alone is refused.
TEST(ParseHotkey, RefusesMalformedTexts) {
  for (const char* text :
       {"", "Ctrl++Z", "Z+Ctrl", "Ctrl+Shift", "Ctrl+Z+X", "Ctrl+", "+Z", "Ctrl+F36", "Ctrl+F0",
        "Ctrl+F01", "Ctrl+Hyper", " Z", "Ctrl", "Ctrl+é", "Ctrl+Shift+ZZ"})
    EXPECT_FALSE(parse_hotkey(text)) << '"' << text << '"';
}

TEST(RebindHotkey, SwapsTheRegisteredShortcut) {
  DesktopApp t;
  ASSERT_EQ(rebind_hotkey(t.app, "", "Ctrl+Shift+Z"), "");
  ASSERT_EQ(rebind_hotkey(t.app, "Ctrl+Shift+Z", "Alt+V"), "");
  ASSERT_EQ(t.fake.registered.size(), 1u);
  EXPECT_EQ(hotkey_text(t.fake.registered[0]), "Alt+V");
}

// Three ways to fail: held by another app, not parseable, and a key this PC lacks. After each of
// them the old shortcut must be in force again.
TEST(RebindHotkey, KeepsTheOldShortcutWhenTheNewOneFails) {
  struct Case {
    const char* wanted;
    const char* error;
  } cases[] = {
      {"Ctrl+Alt+V", "Ctrl+Alt+V is already used by another app. Pick another shortcut."},
      {"Ctrl++V", "That shortcut is not available."},
      {"Ctrl+F25", "Ctrl+F25 cannot be used as a shortcut on this PC. Pick another shortcut."},
  };
  for (const auto& c : cases) {
    DesktopApp t;
    t.fake.heldHotkeys = {"Ctrl+Alt+V"};
    t.fake.missingKeys = {"F25"};
    ASSERT_EQ(rebind_hotkey(t.app, "", "Ctrl+Shift+Z"), "");
    EXPECT_EQ(rebind_hotkey(t.app, "Ctrl+Shift+Z", c.wanted), c.error);
    ASSERT_EQ(t.fake.registered.size(), 1u) << c.wanted;
    EXPECT_EQ(hotkey_text(t.fake.registered[0]), "Ctrl+Shift+Z") << c.wanted;
  }
}

TEST(RebindHotkey, DoesNotRegisterAnOldShortcutThatWasNotInForce) {
  DesktopApp t;
  t.fake.heldHotkeys = {"Alt+V"};
  // Ctrl+Shift+Z was never registered, so its unregistering fails and it is not brought back.
  EXPECT_NE(rebind_hotkey(t.app, "Ctrl+Shift+Z", "Alt+V"), "");
  EXPECT_TRUE(t.fake.registered.empty());
}

TEST(Hotkey, TogglesTheBoard) {
  DesktopApp t;
  Hotkey any;
  // A release does nothing; otherwise one keystroke would toggle the board twice.
  on_hotkey(t.app, any, KeyState::Released);
  EXPECT_FALSE(t.fake.visible);
  on_hotkey(t.app, any, KeyState::Pressed);
  EXPECT_TRUE(t.fake.visible && t.fake.focused);
  // Open but another window has the focus: shown and focused again.
  t.fake.focused = false;
  on_hotkey(t.app, any, KeyState::Pressed);
  EXPECT_TRUE(t.fake.visible && t.fake.focused);
  on_hotkey(t.app, any, KeyState::Pressed);
  EXPECT_FALSE(t.fake.visible);
}

}  // namespace
}  // namespace qb
