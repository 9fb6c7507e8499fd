#include "desktop/tray.h"

#include <gtest/gtest.h>

#include "support/desktop_app.h"

namespace qb {
namespace {

using platform::Hotkey;
using platform::KeyState;
using platform::MenuItem;
using platform::TrayIconEvent;
using test::DesktopApp;
using test::hotkey_text;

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

TEST(Tray, TooltipAndMenuFollowTheStore) {
  struct Case {
    const char* token;
    bool sync;
    const char* tooltip;
  } cases[] = {
      {"", true, "Quillboard Desktop (Ctrl+Alt+V)\nNot signed in"},
      {"tok", true, "Quillboard Desktop (Ctrl+Alt+V)\nana@example.com\nSync on"},
      {"tok", false, "Quillboard Desktop (Ctrl+Alt+V)\nana@example.com\nSync paused"},
  };
  for (const auto& c : cases) {
    Store s;
    s.token = c.token;
    s.email = "ana@example.com";
    s.settings.hotkey = "Ctrl+Alt+V";
    s.settings.syncEnabled = c.sync;
    DesktopApp t(s);
    ASSERT_TRUE(create_tray(t.app, ""));
    refresh_tray(t.app);
    EXPECT_EQ(t.fake.trayTooltip, c.tooltip);
    ASSERT_EQ(t.fake.trayMenu.size(), 4u);
    EXPECT_EQ(t.fake.trayMenu[1].id, "sync");
    EXPECT_EQ(t.fake.trayMenu[1].checked, c.sync);
  }
}

TEST(Tray, MenuHasItsFourEntriesInOrder) {
  auto menu = build_tray_menu(true);
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].kind, MenuItem::Kind::Item);
  EXPECT_EQ(menu[0].id, "open");
  EXPECT_EQ(menu[0].text, "Open Quillboard");
  EXPECT_EQ(menu[1].kind, MenuItem::Kind::Check);
  EXPECT_EQ(menu[1].text, "Sync every 2 seconds");
  EXPECT_EQ(menu[2].kind, MenuItem::Kind::Separator);
  EXPECT_EQ(menu[3].id, "quit");
  EXPECT_EQ(menu[3].text, "Quit Quillboard");
}

TEST(Tray, RefreshWithoutAnIconDoesNothing) {
  DesktopApp t;
  refresh_tray(t.app);
  EXPECT_TRUE(t.fake.calls().empty());
}

TEST(Tray, SyncItemTogglesTheSettingAndRebuildsTheMenu) {
  DesktopApp t;
  ASSERT_TRUE(create_tray(t.app, ""));
  t.fake.trayHandlers.menu("sync");
  EXPECT_FALSE(t.store_copy().settings.syncEnabled);
  EXPECT_FALSE(t.fake.trayMenu[1].checked);
  EXPECT_NE(t.state_file().find("\"syncEnabled\":false"), std::string::npos);
  t.fake.trayHandlers.menu("sync");
  EXPECT_TRUE(t.store_copy().settings.syncEnabled);
  EXPECT_TRUE(t.fake.trayMenu[1].checked);
}

TEST(Tray, OpenAndQuitItems) {
  DesktopApp t;
  ASSERT_TRUE(create_tray(t.app, ""));
  t.fake.trayHandlers.menu("quit");
  EXPECT_EQ(t.fake.exitCode, 0);
  t.fake.trayHandlers.menu("unknown");
  EXPECT_FALSE(t.fake.visible);
  t.fake.trayHandlers.menu("open");
  EXPECT_TRUE(t.fake.visible);
}

TEST(Tray, OnlyALeftClickReleaseOpensTheBoard) {
  using E = TrayIconEvent;
  struct Case {
    E event;
    bool opens;
  } cases[] = {
      {{E::Kind::Click, E::Button::Left, E::State::Up}, true},
      {{E::Kind::Click, E::Button::Left, E::State::Down}, false},
      {{E::Kind::Click, E::Button::Right, E::State::Up}, false},
      {{E::Kind::DoubleClick, E::Button::Left, E::State::Up}, false},
      {{E::Kind::Enter, E::Button::Left, E::State::Up}, false},
  };
  for (const auto& c : cases) {
    DesktopApp t;
    ASSERT_TRUE(create_tray(t.app, ""));
    t.fake.trayHandlers.icon(c.event);
    EXPECT_EQ(t.fake.visible, c.opens);
  }
}

TEST(Hotkey, TogglesTheBoard) {
  DesktopApp t;
  Hotkey any;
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

TEST(Autostart, FollowsTheFlag) {
  DesktopApp t;
  set_autostart(t.app, true);
  EXPECT_EQ(t.fake.autostartEnabled, true);
  set_autostart(t.app, false);
  EXPECT_EQ(t.fake.autostartEnabled, false);
}

}  // namespace
}  // namespace qb
