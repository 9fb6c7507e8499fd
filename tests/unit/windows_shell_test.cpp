// The global shortcut and the tray icon, on the loop's window of this thread.
#include <gtest/gtest.h>

#include "windows/support.h"

namespace qb::win {
namespace {

using wintest::Helper;

// The one loop of the process: its window is the main thread's, this test's thread.
WinLoop& loop() {
  static WinLoop* l = [] {
    auto* p = new WinLoop();
    p->start();
    return p;
  }();
  return *l;
}

Hotkey key(bool ctrl, bool alt, bool shift, const std::string& k) {
  Hotkey h;
  h.ctrl = ctrl;
  h.alt = alt;
  h.shift = shift;
  h.key = k;
  return h;
}

void press(std::initializer_list<WORD> keys) {
  std::vector<INPUT> in;
  for (WORD k : keys) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = k;
    in.push_back(i);
  }
  for (auto it = keys.end(); it != keys.begin();) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = *--it;
    i.ki.dwFlags = KEYEVENTF_KEYUP;
    in.push_back(i);
  }
  SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

TEST(WinShortcuts, APressedShortcutReachesTheHandler) {
  WinShortcuts shortcuts(loop());
  std::vector<Hotkey> pressed;
  shortcuts.set_handler([&](const Hotkey& h, KeyState s) {
    if (s == KeyState::Pressed) pressed.push_back(h);
  });
  const Hotkey h = key(true, false, true, "F7");
  ASSERT_EQ(shortcuts.register_hotkey(h), "");
  EXPECT_EQ(shortcuts.register_hotkey(h), "");  // already ours: nothing to do
  press({VK_CONTROL, VK_SHIFT, VK_F7});
  EXPECT_TRUE(wintest::pump_until([&] { return !pressed.empty(); }, 10000));
  ASSERT_FALSE(pressed.empty());
  EXPECT_EQ(pressed.front(), h);

  ASSERT_EQ(shortcuts.unregister_hotkey(h), "");
  EXPECT_NE(shortcuts.unregister_hotkey(h), "");
  pressed.clear();
  press({VK_CONTROL, VK_SHIFT, VK_F7});
  wintest::pump_until([] { return false; }, 300);
  EXPECT_TRUE(pressed.empty());
}

TEST(WinShortcuts, AShortcutHeldByAnotherProgramIsAlreadyUsed) {
  WinShortcuts shortcuts(loop());
  Helper holder({"hotkey", std::to_string(MOD_CONTROL | MOD_ALT), std::to_string(VK_F9)});
  ASSERT_EQ(holder.line(), "ready");
  EXPECT_EQ(shortcuts.register_hotkey(key(true, true, false, "F9")), "already used");
  // Another combination of the same key is free.
  const Hotkey other = key(true, false, false, "F9");
  EXPECT_EQ(shortcuts.register_hotkey(other), "");
  EXPECT_EQ(shortcuts.unregister_hotkey(other), "");
  EXPECT_NE(shortcuts.register_hotkey(key(true, false, false, "NoSuchKey")), "");
  // The function keys past F24 have no virtual key: not "already used" but missing.
  EXPECT_EQ(shortcuts.register_hotkey(key(true, false, false, "F25")),
            std::string(qb::platform::HOTKEY_UNSUPPORTED));
  EXPECT_EQ(shortcuts.register_hotkey(key(true, false, false, "F35")),
            std::string(qb::platform::HOTKEY_UNSUPPORTED));
}

TEST(WinTray, TheIconIsAddedChangedAndRemoved) {
  WinTray tray(loop());
  std::vector<TrayIconEvent> events;
  std::vector<std::string> chosen;
  TrayHandlers handlers;
  handlers.icon = [&](const TrayIconEvent& e) { events.push_back(e); };
  handlers.menu = [&](const std::string& id) { chosen.push_back(id); };
  EXPECT_FALSE(tray.create("other", "", "tip", {}, false, handlers));
  ASSERT_TRUE(tray.create("main", "", "Quillboard Desktop (Ctrl+Shift+Z)\nNot signed in",
                          {{MenuItem::Kind::Item, "open", "Open Quillboard", false}}, false,
                          handlers));
  EXPECT_FALSE(tray.create("main", "", "again", {}, false, handlers));
  EXPECT_TRUE(tray.exists("main"));
  NOTIFYICONDATAW nid = tray.icon_data();
  EXPECT_EQ(nid.uVersion, static_cast<UINT>(NOTIFYICON_VERSION_4));
  EXPECT_NE(nid.hIcon, nullptr);
  EXPECT_EQ(std::wstring(nid.szTip), L"Quillboard Desktop (Ctrl+Shift+Z)\nNot signed in");

  ASSERT_TRUE(tray.set_tooltip("main", "short"));
  EXPECT_EQ(std::wstring(tray.icon_data().szTip), L"short");
  // The shell keeps 127 units: a longer tip is cut, never inside a surrogate pair.
  ASSERT_TRUE(tray.set_tooltip("main", std::string(126, 'a') + "👋"));
  EXPECT_EQ(std::wstring(tray.icon_data().szTip), std::wstring(126, L'a'));
  EXPECT_TRUE(tray.set_menu("main", {}));
  EXPECT_FALSE(tray.set_tooltip("other", "x"));

  // What the shell sends on clicks (version 4: the event in the low word of lParam).
  auto shell_says = [&](UINT event) {
    SendMessageW(loop().window(), WinTray::CALLBACK_MESSAGE, 0, MAKELPARAM(event, 1));
  };
  shell_says(WM_LBUTTONDOWN);
  shell_says(WM_LBUTTONUP);
  shell_says(WM_RBUTTONUP);
  shell_says(WM_LBUTTONDBLCLK);
  shell_says(WM_MOUSEMOVE);
  ASSERT_EQ(events.size(), 5u);
  using E = TrayIconEvent;
  EXPECT_TRUE(events[0].kind == E::Kind::Click && events[0].button == E::Button::Left &&
              events[0].state == E::State::Down);
  EXPECT_TRUE(events[1].kind == E::Kind::Click && events[1].button == E::Button::Left &&
              events[1].state == E::State::Up);
  EXPECT_TRUE(events[2].kind == E::Kind::Click && events[2].button == E::Button::Right &&
              events[2].state == E::State::Up);
  EXPECT_EQ(events[3].kind, E::Kind::DoubleClick);
  EXPECT_EQ(events[4].kind, E::Kind::Move);

  EXPECT_TRUE(tray.remove());
  EXPECT_FALSE(tray.exists("main"));
  EXPECT_FALSE(tray.set_tooltip("main", "gone"));
}

TEST(WinTray, TheContextMenuOpensOnTheShellsMessageAndReportsTheChosenItem) {
  WinTray tray(loop());
  std::vector<std::string> chosen;
  std::vector<TrayIconEvent> events;
  TrayHandlers handlers;
  handlers.menu = [&](const std::string& id) { chosen.push_back(id); };
  handlers.icon = [&](const TrayIconEvent& e) { events.push_back(e); };
  ASSERT_TRUE(tray.create("main", "", "tip",
                          {{MenuItem::Kind::Item, "open", "Open", false},
                           {MenuItem::Kind::Separator, "", "", false},
                           {MenuItem::Kind::Item, "quit", "Quit", false}},
                          false, handlers));
  // The menu's own loop runs inside the message; the keys come from another thread,
  // once the menu is on screen.
  std::thread keys([] {
    for (int i = 0; i < 1500; ++i) {
      HWND menu = FindWindowW(L"#32768", nullptr);
      if (menu && IsWindowVisible(menu)) break;
      Sleep(20);
    }
    press({VK_UP});  // from no selection, up lands on the last item
    Sleep(200);
    press({VK_RETURN});
  });
  SendMessageW(loop().window(), WinTray::CALLBACK_MESSAGE, 0, MAKELPARAM(WM_CONTEXTMENU, 1));
  keys.join();
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
  EXPECT_TRUE(events.empty());  // the menu's message is not a click
  tray.remove();
}

TEST(WinTray, TheMenuHoldsItsItemsMarksAndSeparators) {
  HMENU menu = build_tray_menu({{MenuItem::Kind::Item, "open", "Open Quillboard", false},
                                {MenuItem::Kind::Check, "sync", "Sync every 2 seconds", true},
                                {MenuItem::Kind::Check, "off", "Off & on", false},
                                {MenuItem::Kind::Separator, "", "", false},
                                {MenuItem::Kind::Item, "quit", "Quit Quillboard", false}});
  ASSERT_TRUE(menu);
  ASSERT_EQ(GetMenuItemCount(menu), 5);
  struct Want {
    UINT id;
    const wchar_t* text;
    bool checked;
    bool separator;
  } want[] = {{1, L"Open Quillboard", false, false},
              {2, L"Sync every 2 seconds", true, false},
              {3, L"Off && on", false, false},  // shown as "Off & on", no mnemonic
              {0, L"", false, true},
              {5, L"Quit Quillboard", false, false}};
  for (int i = 0; i < 5; ++i) {
    wchar_t text[64] = {0};
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_ID | MIIM_STATE | MIIM_FTYPE | MIIM_STRING;
    mi.dwTypeData = text;
    mi.cch = 64;
    ASSERT_TRUE(GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &mi)) << i;
    EXPECT_EQ((mi.fType & MFT_SEPARATOR) != 0, want[i].separator) << i;
    if (want[i].separator) continue;
    EXPECT_EQ(mi.wID, want[i].id) << i;
    EXPECT_EQ(std::wstring(text), want[i].text) << i;
    EXPECT_EQ((mi.fState & MFS_CHECKED) != 0, want[i].checked) << i;
  }
  DestroyMenu(menu);
}

}  // namespace
}  // namespace qb::win
