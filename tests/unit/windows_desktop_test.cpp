// Other windows, the paste keys, the screen picture, the monitors and the backdrop calls.
#include <gtest/gtest.h>

#include "windows/support.h"

namespace qb::win {
namespace {

using wintest::Helper;

// A top-most popup of one colour at a known place, served by this thread.
struct ColourWindow {
  HWND hwnd = nullptr;
  HBRUSH brush = nullptr;
  ColourWindow(COLORREF colour, const Rect& r) {
    brush = CreateSolidBrush(colour);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = brush;
    std::wstring cls = L"ColourWindow" + std::to_wstring(colour);
    wc.lpszClassName = cls.c_str();
    RegisterClassExW(&wc);
    hwnd =
        CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, cls.c_str(), L"", WS_POPUP | WS_VISIBLE,
                        r.x, r.y, r.width, r.height, nullptr, nullptr, wc.hInstance, nullptr);
    UpdateWindow(hwnd);
  }
  ~ColourWindow() {
    DestroyWindow(hwnd);
    DeleteObject(brush);
  }
};

TEST(WinPaste, TheSevenRecordsReleaseModifiersThenTypeCtrlV) {
  struct Want {
    WORD vk;
    DWORD flags;
  } want[] = {{VK_MENU, KEYEVENTF_KEYUP},
              {VK_SHIFT, KEYEVENTF_KEYUP},
              {VK_LWIN, KEYEVENTF_KEYUP},
              {VK_CONTROL, 0},
              {'V', 0},
              {'V', KEYEVENTF_KEYUP},
              {VK_CONTROL, KEYEVENTF_KEYUP}};
  std::vector<INPUT> records = paste_key_records();
  ASSERT_EQ(records.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(records[i].type, static_cast<DWORD>(INPUT_KEYBOARD)) << i;
    EXPECT_EQ(records[i].ki.wVk, want[i].vk) << i;
    EXPECT_EQ(records[i].ki.dwFlags, want[i].flags) << i;
    EXPECT_EQ(records[i].ki.wScan, 0) << i;
    EXPECT_EQ(records[i].ki.time, 0u) << i;
    EXPECT_EQ(records[i].ki.dwExtraInfo, 0u) << i;
  }
}

TEST(WinPaste, PastesIntoAnotherProcesssWindowBroughtToTheFront) {
  WinClipboard clip;
  WinDesktop desktop;
  ASSERT_TRUE(clip.write_text("pasted by the test"));
  Helper helper({"edit"});
  std::string handles = helper.line();
  ASSERT_FALSE(handles.empty());
  HWND top = reinterpret_cast<HWND>(std::stoull(handles.substr(0, handles.find(' '))));
  HWND field = reinterpret_cast<HWND>(std::stoull(handles.substr(handles.find(' ') + 1)));
  const auto target = reinterpret_cast<WindowHandle>(top);

  ASSERT_TRUE(desktop.is_window(target));
  EXPECT_EQ(desktop.window_process(target), helper.pid());
  EXPECT_NE(desktop.window_process(target), desktop.current_process());
  // The field is a child: its root owner is itself a top window, not the field.
  EXPECT_EQ(desktop.root_owner(target), target);

  desktop.bring_to_front(target);
  ASSERT_TRUE(wintest::pump_until([&] { return desktop.foreground_window() == target; }, 10000));
  Sleep(140);  // as the paste thread waits
  ASSERT_TRUE(desktop.send_paste_keys());
  EXPECT_TRUE(wintest::pump_until(
      [&] { return wintest::window_text(field) == "pasted by the test"; }, 10000))
      << wintest::window_text(field);
}

TEST(WinDesktop, OwnedWindowsLeadToTheirRootOwner) {
  WinDesktop desktop;
  ColourWindow owner(RGB(1, 2, 3), {0, 0, 50, 50});
  HWND owned = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, owner.hwnd, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(owned);
  const auto owner_handle = reinterpret_cast<WindowHandle>(owner.hwnd);
  EXPECT_EQ(desktop.root_owner(reinterpret_cast<WindowHandle>(owned)), owner_handle);
  EXPECT_EQ(desktop.window_process(reinterpret_cast<WindowHandle>(owned)),
            desktop.current_process());
  DestroyWindow(owned);
  EXPECT_FALSE(desktop.is_window(reinterpret_cast<WindowHandle>(owned)));
  EXPECT_FALSE(desktop.is_window(0));
  EXPECT_FALSE(desktop.bring_to_front(reinterpret_cast<WindowHandle>(owned)));
  EXPECT_EQ(desktop.window_process(0), 0u);
}

TEST(WinDesktop, TheCursorIsWhereItWasPut) {
  WinDesktop desktop;
  // Under load wine now and then keeps the cursor in an empty rectangle at 0,0 (its
  // desktop coming up late), in the next process too: let the cursor go and put it again
  // until it is there, and say what the screen was if it never is.
  std::optional<Point> p;
  bool first = true;
  const bool there = wintest::pump_until(
      [&] {
        if (!first) ClipCursor(nullptr);
        first = false;
        if (!SetCursorPos(123, 77)) return false;
        p = desktop.cursor_position();
        return p && p->x == 123 && p->y == 77;
      },
      20000);
  RECT clip{};
  GetClipCursor(&clip);
  EXPECT_TRUE(there) << "screen " << GetSystemMetrics(SM_CXVIRTUALSCREEN) << "x"
                     << GetSystemMetrics(SM_CYVIRTUALSCREEN) << ", cursor kept in " << clip.left
                     << "," << clip.top << " to " << clip.right << "," << clip.bottom;
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, 123);
  EXPECT_EQ(p->y, 77);
}

TEST(WinCapture, AWindowOfKnownColourComesBackAtAThirdAndOpaque) {
  WinDesktop desktop;
  const Rect where{60, 90, 90, 60};
  ColourWindow red(RGB(220, 30, 40), where);
  wintest::pump_until([] { return false; }, 500);  // let it paint
  std::optional<platform::Desktop::Capture> shot = desktop.capture_screen_third(where);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 30);
  EXPECT_EQ(shot->height, 20);
  ASSERT_EQ(shot->bgra.size(), 30u * 20u * 4u);
  for (std::size_t i = 0; i < shot->bgra.size(); i += 4) {
    ASSERT_EQ(shot->bgra[i + 3], 255) << i;
  }
  // The middle pixel, blue-green-red in memory.
  const std::uint8_t* mid = &shot->bgra[(10 * 30 + 15) * 4];
  EXPECT_NEAR(mid[0], 40, 8);
  EXPECT_NEAR(mid[1], 30, 8);
  EXPECT_NEAR(mid[2], 220, 8);
}

TEST(WinCapture, SizesOfAThirdAndEmptyRectangles) {
  WinDesktop desktop;
  struct Case {
    Rect r;
    int w, h;
  } cases[] = {{{0, 0, 2, 2}, 1, 1}, {{0, 0, 100, 7}, 33, 2}, {{5, 5, 3, 3}, 1, 1}};
  for (const auto& c : cases) {
    auto shot = desktop.capture_screen_third(c.r);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width, c.w);
    EXPECT_EQ(shot->height, c.h);
    EXPECT_EQ(shot->bgra.size(), static_cast<std::size_t>(c.w) * c.h * 4);
  }
  EXPECT_FALSE(desktop.capture_screen_third({0, 0, 0, 10}));
  EXPECT_FALSE(desktop.capture_screen_third({0, 0, 10, -1}));
}

TEST(WinMonitors, ThePrimaryScreenIsListedFirstAndFoundUnderAPoint) {
  std::optional<std::vector<Monitor>> list = monitors();
  ASSERT_TRUE(list);
  ASSERT_FALSE(list->empty());
  const Monitor& first = list->front();
  EXPECT_TRUE(first.primary);
  EXPECT_EQ(first.rect.x, 0);
  EXPECT_EQ(first.rect.y, 0);
  EXPECT_EQ(first.rect.width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(first.rect.height, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_GT(first.dpi, 0u);

  std::optional<Monitor> here = monitor_at({5, 5});
  ASSERT_TRUE(here);
  EXPECT_EQ(here->rect.width, first.rect.width);
  // Far outside every monitor: the nearest one.
  std::optional<Monitor> distant = monitor_at({-100000, -100000});
  ASSERT_TRUE(distant);
  EXPECT_EQ(distant->rect.x, first.rect.x);
}

TEST(WinBackdrop, TheEffectCallsFailSafely) {
  // The effect's look needs real Windows; here only that the calls are made and answered.
  EXPECT_FALSE(set_backdrop(nullptr, Backdrop::strong));
  ColourWindow w(RGB(0, 0, 0), {0, 0, 40, 40});
  set_backdrop(w.hwnd, Backdrop::strong);
  set_backdrop(w.hwnd, Backdrop::clear);
  EXPECT_TRUE(IsWindow(w.hwnd));
  HWND gone = w.hwnd;
  DestroyWindow(w.hwnd);
  w.hwnd = nullptr;
  EXPECT_FALSE(set_backdrop(gone, Backdrop::clear));
}

TEST(WinBackdrop, EachWindowsVersionGetsTheAcrylicItOffers) {
  struct Case {
    DWORD build;
    BackdropWay way;
  } cases[] = {
      {10240, BackdropWay::blur_accent},      // Windows 10 1507
      {16299, BackdropWay::blur_accent},      // 1709
      {17134, BackdropWay::acrylic_accent},   // 1803
      {19045, BackdropWay::acrylic_accent},   // 22H2
      {22000, BackdropWay::acrylic_accent},   // Windows 11 21H2: no system backdrop yet
      {22621, BackdropWay::system_backdrop},  // 22H2
      {26100, BackdropWay::system_backdrop},
  };
  for (const auto& c : cases) EXPECT_EQ(backdrop_way(c.build), c.way) << c.build;
}

}  // namespace
}  // namespace qb::win
