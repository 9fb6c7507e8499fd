/*
 * Drives the tray code through a fake platform: each test builds an app, calls create_tray, and
 * then reads the tooltip, the menu and the window state that the fake recorded. Input goes in
 * through the handlers that create_tray registered, so a menu choice or icon event follows the
 * same path as a real one. create_tray has to come first in the tests that use those handlers,
 * because it is what fills them.
 */
#include "desktop/tray.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "support/desktop_app.h"

namespace qb {
namespace {

using platform::MenuItem;
using platform::TrayIconEvent;
using test::DesktopApp;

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
    // The four entries in order, with their kinds and texts; the sync mark follows the store.
    const struct {
      MenuItem::Kind kind;
      const char* id;
      const char* text;
    } entries[] = {
        {MenuItem::Kind::Item, "open", "Open Quillboard"},
        {MenuItem::Kind::Check, "sync", "Sync every 2 seconds"},
        {MenuItem::Kind::Separator, nullptr, nullptr},
        {MenuItem::Kind::Item, "quit", "Quit Quillboard"},
    };
    const std::vector<MenuItem>& menu = t.fake.trayMenu;
    ASSERT_EQ(menu.size(), std::size(entries));
    for (std::size_t i = 0; i < menu.size(); ++i) {
      EXPECT_EQ(menu[i].kind, entries[i].kind) << i;
      // The separator's expected id and text are null pointers, which cannot be compared as
      // strings, so only its kind is checked.
      if (entries[i].kind == MenuItem::Kind::Separator) continue;
      EXPECT_EQ(menu[i].id, entries[i].id) << i;
      EXPECT_EQ(menu[i].text, entries[i].text) << i;
    }
    EXPECT_EQ(menu[1].checked, c.sync);
  }
}

TEST(Tray, RefreshWithoutAnIconDoesNothing) {
  DesktopApp t;
  // No create_tray call comes before this one, so a refresh that reached the platform would show
  // up in the recorded calls.
  refresh_tray(t.app);
  EXPECT_TRUE(t.fake.calls().empty());
}

TEST(Tray, SyncItemTogglesTheSettingAndRebuildsTheMenu) {
  DesktopApp t;
  ASSERT_TRUE(create_tray(t.app, ""));
  // The default store starts with sync on, so the first choice turns it off and the second turns
  // it back on. Setting, menu mark and state file must all agree after the first one.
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
  // An id the menu does not contain must leave the window hidden. Checking this before "open" also
  // shows that the window becomes visible because of "open" and not because of an earlier item.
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
    // The window stays visible once opened, so each event gets its own app; otherwise the first
    // case would make the later ones look as if they had opened it.
    DesktopApp t;
    ASSERT_TRUE(create_tray(t.app, ""));
    t.fake.trayHandlers.icon(c.event);
    EXPECT_EQ(t.fake.visible, c.opens);
  }
}

}  // namespace
}  // namespace qb
