/*
 * Drives the showing, hiding and automatic hiding of the board window, and the picture behind it,
 * against a fake desktop. The window tests set the fake's monitors, foreground window and capture
 * together with the app's shared state, call one of the board functions, and read back the window
 * calls and page events in the order recorded. Hiding a visible board takes two steps: the page is
 * told first, and the window goes when the page has drawn or a wait has run out. draw_frame() and
 * run_posted() take the fake through these steps by hand, so a test can act in between. The
 * backdrop tests decode the picture's data address and compare its bytes.
 */
#include "desktop/board_window.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// windows.h first: it needs its types.
#include <wincrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <functional>
#include <thread>

#include "desktop/shortcut.h"
#include "desktop/tray.h"
#include "support/desktop_app.h"

namespace qb {
namespace {

using platform::Hotkey;
using platform::Rect;
using test::DesktopApp;

// Moves the time of hiding into the past, so that hours of being hidden need no waiting. hiddenAt
// is a plain value guarded by hiddenAtLock, which has to be held here as well.
void set_hidden_for(DesktopApp& t, std::chrono::seconds ago) {
  std::lock_guard<std::mutex> hold(t.shared().hiddenAtLock);
  t.shared().hiddenAt = std::chrono::steady_clock::now() - ago;
}

Store with_background(const std::string& background) {
  Store s;
  s.settings.background = background;
  return s;
}

#ifdef _WIN32
std::string decode_base64(const std::string& text) {
  DWORD size = static_cast<DWORD>(text.size());
  std::string out(size, '\0');
  // size goes in as the room in the buffer and comes back as the number of bytes decoded. Base64
  // decodes to fewer bytes than it has characters, so a buffer as long as the text is enough.
  EXPECT_TRUE(CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()),
                                   CRYPT_STRING_BASE64, reinterpret_cast<BYTE*>(out.data()), &size,
                                   nullptr, nullptr));
  out.resize(size);
  return out;
}
#else
std::string decode_base64(const std::string& text) {
  std::string out(3 * text.size() / 4 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  EXPECT_GE(n, 0);
  // EVP_DecodeBlock counts the "=" padding as zero bytes.
  std::size_t pad = 0;
  // For example, 62 bytes become 84 characters ending in one "=". The decoder reports 63 bytes,
  // and taking off the one pad gives 62 again.
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}
#endif

// Reads four bytes with the lowest first, starting from the highest address. The cast to unsigned
// char matters: a byte of 0x80 or more could otherwise be negative and set all the higher bits.
std::uint32_t u32_at(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The monitors lie side by side, the second beginning at x = 1920. The point 1919,1079 is the last
// pixel of the first one, so a right or bottom edge counted one too far would show here.
TEST(ShowBoard, CoversTheMonitorUnderTheCursor) {
  struct Case {
    platform::Point cursor;
    const char* position;
    const char* size;
  } cases[] = {
      {{2000, 100}, "set_position 1920,0", "set_size 2560x1440"},
      {{1919, 1079}, "set_position 0,0", "set_size 1920x1080"},
      {{-5, -5}, "set_position 0,0", "set_size 1920x1080"},  // outside every monitor: the first
  };
  for (const auto& c : cases) {
    DesktopApp t;
    t.fake.monitorList = std::vector<Rect>{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
    t.fake.cursor = c.cursor;
    show_board(t.app);
    auto calls = t.fake.calls();
    // Position and size have to be the first two calls, ahead of showing the window, so that the
    // board doesn't appear in its old place first.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], c.position);
    EXPECT_EQ(calls[1], c.size);
  }
}

TEST(ShowBoard, OpensAHiddenBoard) {
  DesktopApp t(with_background("clear"));
  t.fake.foreground = 42;
  // This flag and the time below start with values other than those expected, so that the checks
  // prove a reset. Together with the raised syncWake, a tilesSyncedAt of 0 makes the opening ask
  // for a fresh sync.
  t.shared().keepOpen = true;
  t.shared().tilesSyncedAt = 99;
  show_board(t.app);
  EXPECT_EQ(t.shared().pasteTarget.load(), 42u);
  EXPECT_FALSE(t.shared().keepOpen.load());
  EXPECT_EQ(t.shared().tilesSyncedAt.load(), 0);
  EXPECT_TRUE(t.shared().syncWake);
  EXPECT_TRUE(t.fake.visible && t.fake.focused);
  auto events = t.fake.events();
  // The order counts: the backdrop and the state reach the page before it is told that it was
  // opened.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "backdrop");
  EXPECT_EQ(events[0].json, "null");
  EXPECT_EQ(events[1].name, "state");
  EXPECT_EQ(events[2].name, "opened");
  EXPECT_EQ(events[2].json, "null");
  auto calls = t.fake.calls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"show", "unminimize", "set_focus"}));
}

TEST(ShowBoard, BackdropFollowsTheBackgroundSetting) {
  // 640x360 is a third of a 1920x1080 monitor each way; a capture of another size would be refused
  // and give no picture.
  platform::Desktop::Capture picture{640, 360, std::vector<std::uint8_t>(4 * 640 * 360, 7)};
  struct Case {
    const char* background;
    bool captured;
    bool effect;
    bool url;
  } cases[] = {
      {"light", true, false, true},
      {"light", false, false, false},
      {"strong", true, true, false},
      {"clear", true, false, false},
  };
  for (const auto& c : cases) {
    DesktopApp t(with_background(c.background));
    if (c.captured) t.fake.capture = picture;
    // Starts from the opposite of the expected value, so show_board has to switch the effect on or
    // off itself in every row.
    t.fake.backdropEffect = !c.effect;
    show_board(t.app);
    auto backdrop = t.fake.events_named("backdrop");
    ASSERT_EQ(backdrop.size(), 1u) << c.background;
    EXPECT_EQ(t.fake.backdropEffect, c.effect) << c.background;
    // "Qk" is how base64 begins for the letters "BM" that open a bitmap. Only the start is
    // compared, as the picture itself is checked further down.
    if (c.url)
      EXPECT_EQ(backdrop[0].json.rfind("\"data:image/bmp;base64,Qk", 0), 0u) << c.background;
    else
      EXPECT_EQ(backdrop[0].json, "null") << c.background;
  }
}

// With a lock time of 0 minutes any opening of a hidden board would lock. That locked stays false
// shows that an already visible board skips this step.
TEST(ShowBoard, AVisibleBoardIsMovedButGetsNoBackdropAndNoRelock) {
  Store s;
  s.settings.pinEnabled = true;
  s.settings.pinLockMinutes = 0;
  DesktopApp t(s);
  t.shared().locked = false;
  t.fake.visible = true;
  show_board(t.app);
  EXPECT_TRUE(t.fake.events_named("backdrop").empty());
  EXPECT_FALSE(t.shared().locked.load());
  EXPECT_EQ(t.fake.calls()[0], "set_position 0,0");
  EXPECT_EQ(t.fake.events_named("opened").size(), 1u);
}

TEST(ShowBoard, WithoutMonitorsItOpensInPlace) {
  // One case has no monitor list at all, the other an empty list. Both leave out the move and the
  // backdrop, so "show" is the first call.
  for (auto monitors : {std::optional<std::vector<Rect>>{}, std::optional(std::vector<Rect>{})}) {
    DesktopApp t;
    t.fake.monitorList = monitors;
    show_board(t.app);
    EXPECT_TRUE(t.fake.events_named("backdrop").empty());
    EXPECT_EQ(t.fake.events_named("state").size(), 1u);
    EXPECT_EQ(t.fake.events_named("opened").size(), 1u);
    EXPECT_EQ(t.fake.calls().front(), "show");
  }
}

// If the board took itself as the paste target, a paste would go back into the board. When nothing
// is in front, however, the target is cleared to 0 and the earlier 42 is not kept.
TEST(ShowBoard, TheBoardInFrontKeepsTheEarlierPasteTarget) {
  DesktopApp t;
  t.fake.foreground = 42;
  show_board(t.app);
  t.fake.foreground = t.fake.boardHandle;
  show_board(t.app);
  EXPECT_EQ(t.shared().pasteTarget.load(), 42u);
  t.fake.foreground = 0;
  show_board(t.app);
  EXPECT_EQ(t.shared().pasteTarget.load(), 0u);
}

TEST(ShowBoard, RelocksAfterTheHiddenTime) {
  struct Case {
    std::uint32_t minutes;
    int hidden_seconds;
    bool locks;
  } cases[] = {{5, 299, false}, {5, 300, true}, {5, 4000, true}, {0, 0, true}};
  // Five minutes are 300 seconds, and the limit itself already locks: 299 does not, 300 does. With
  // 0 minutes even a board hidden just now locks.
  for (const auto& c : cases) {
    Store s;
    s.settings.pinEnabled = true;
    s.settings.pinLockMinutes = c.minutes;
    DesktopApp t(s);
    t.shared().locked = false;
    set_hidden_for(t, std::chrono::seconds(c.hidden_seconds));
    show_board(t.app);
    EXPECT_EQ(t.shared().locked.load(), c.locks) << c.minutes << " " << c.hidden_seconds;
  }
  // Without a PIN no length of time locks the board.
  DesktopApp off;
  set_hidden_for(off, std::chrono::hours(10));
  show_board(off.app);
  EXPECT_FALSE(off.shared().locked.load());
}

TEST(HideBoard, StampsHiddenAtOnlyWhenItWasVisible) {
  DesktopApp t;
  set_hidden_for(t, std::chrono::seconds(1000));
  hide_board(t.app);
  EXPECT_EQ(t.fake.calls(), std::vector<std::string>{"hide"});
  {
    // The scope frees the lock before the next hide_board, which writes hiddenAt. std::mutex isn't
    // recursive, so holding it across that call could block the test for ever.
    std::lock_guard<std::mutex> hold(t.shared().hiddenAtLock);
    EXPECT_GT(std::chrono::steady_clock::now() - t.shared().hiddenAt, std::chrono::seconds(900));
  }
  t.fake.visible = true;
  hide_board(t.app);
  std::lock_guard<std::mutex> hold(t.shared().hiddenAtLock);
  EXPECT_LT(std::chrono::steady_clock::now() - t.shared().hiddenAt, std::chrono::seconds(60));
}

// The window goes only once the page has drawn its neutral frame, which is the PIN
// card when the next opening will be locked whatever the time hidden.
TEST(HideBoard, TheWindowGoesOnceThePageHasDrawnItsNeutralFrame) {
  struct Case {
    bool pin;
    double minutes;
    bool locked_now;
    const char* payload;
  } cases[] = {
      {false, 0, false, R"({"locked":false})"},
      {true, 0, false, R"({"locked":true})"},
      {true, 5, false, R"({"locked":false})"},
      {true, 5, true, R"({"locked":true})"},
  };
  for (const auto& c : cases) {
    Store store;
    store.settings.pinEnabled = c.pin;
    store.settings.pinLockMinutes = c.minutes;
    DesktopApp t(store);
    t.shared().locked.store(c.locked_now);
    // Keeps the page's frame pending until draw_frame() is called, which makes the state between
    // the two steps visible. In the table, 0 minutes announces a lock at once, while 5 minutes
    // doesn't, since the time hidden isn't known yet.
    t.fake.pageDrawsAtOnce = false;
    t.fake.visible = true;
    hide_board(t.app);
    SCOPED_TRACE(c.payload);
    auto hiding = t.fake.events_named("hiding");
    ASSERT_EQ(hiding.size(), 1u);
    EXPECT_EQ(hiding[0].json, c.payload);
    EXPECT_TRUE(t.fake.visible) << "hidden before the page drew";
    t.fake.draw_frame();
    EXPECT_FALSE(t.fake.visible);
    EXPECT_EQ(t.fake.calls(), std::vector<std::string>{"hide"});
  }
  // A hidden board is hidden again at once, and the page is told nothing.
  DesktopApp hidden;
  hidden.fake.pageDrawsAtOnce = false;
  hide_board(hidden.app);
  EXPECT_EQ(hidden.fake.calls(), std::vector<std::string>{"hide"});
  EXPECT_TRUE(hidden.fake.events_named("hiding").empty());
  EXPECT_EQ(hidden.fake.frame_waits(), 0u);
}

TEST(HideBoard, APageThatDoesNotDrawHoldsTheWindowNoLongerThanTheWait) {
  DesktopApp t;
  t.fake.pageDrawsAtOnce = false;
  t.fake.visible = true;
  hide_board(t.app);
  t.fake.run_posted();
  EXPECT_TRUE(t.fake.visible);
  // Three times the wait leaves room for a slow machine. The window goes only in the run_posted()
  // that follows, where the expired wait's work is carried out.
  std::this_thread::sleep_for(HIDE_FRAME_WAIT * 3);
  t.fake.run_posted();
  EXPECT_FALSE(t.fake.visible);
  // The late frame changes nothing.
  t.fake.clear_calls();
  t.fake.draw_frame();
  EXPECT_TRUE(t.fake.calls().empty());
}

// During the wait the board is still on screen: an opening, a hide or a shortcut
// ends that hide first, so the opening is one of a hidden board.
TEST(HideBoard, WhatComesDuringTheWaitEndsTheHideFirst) {
  const Hotkey any{true, true, false, false, "Z"};
  struct Case {
    const char* what;
    std::function<void(App&)> act;
    // The calls that must come first. For "hide" there are two: the pending hide is completed, and
    // the new one then finds a hidden board and runs without waiting.
    std::vector<std::string> first_calls;
  } cases[] = {
      {"show", [](App& app) { show_board(app); }, {"hide"}},
      {"shortcut",
       [&any](App& app) { on_hotkey(app, any, platform::KeyState::Pressed); },
       {"hide"}},
      {"hide", [](App& app) { hide_board(app); }, {"hide", "hide"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DesktopApp t(with_background("clear"));
    t.fake.pageDrawsAtOnce = false;
    t.fake.visible = true;
    t.fake.focused = true;
    hide_board(t.app);
    // Drops what the first hide sent, so the events counted below belong to the second action.
    t.fake.clear_events();
    c.act(t.app);
    auto calls = t.fake.calls();
    ASSERT_GE(calls.size(), c.first_calls.size());
    // Only the beginning is compared, because an opening adds its own calls after the "hide".
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + c.first_calls.size()),
              c.first_calls);
    if (std::string(c.what) != "hide") {
      // Opened as a hidden board: it gets its backdrop and is shown.
      EXPECT_EQ(t.fake.events_named("backdrop").size(), 1u);
      EXPECT_TRUE(t.fake.visible);
    }
    // The page's late frame leaves the board as it is now.
    const bool visible = t.fake.visible;
    t.fake.draw_frame();
    EXPECT_EQ(t.fake.visible, visible);
  }
}

TEST(BoardWindowEvents, CloseHidesInsteadOfClosing) {
  DesktopApp t;
  on_board_window_event(t.app);
  t.fake.visible = true;
  // The handler returns true and the board is merely hidden. The fake page draws at once here, so
  // no frame has to be drawn by hand.
  EXPECT_TRUE(t.fake.windowEvents.close_requested());
  EXPECT_FALSE(t.fake.visible);
}

TEST(AutoHide, HidesOnlyForAnotherApplication) {
  struct Case {
    const char* what;
    bool focused;
    bool keep_open;
    platform::WindowHandle fg;
    bool hides;
  } cases[] = {
      {"another app", false, false, 42, true},
      {"nothing in front", false, false, 0, true},
      {"focus came back", true, false, 42, false},
      {"kept open", false, true, 42, false},
      {"the board in front", false, false, 0xB0A4D, false},
  };
  for (const auto& c : cases) {
    DesktopApp t;
    t.fake.visible = true;
    t.fake.focused = c.focused;
    t.shared().keepOpen = c.keep_open;
    t.fake.foreground = c.fg;
    // Passes the current count of openings, which marks the blur as one of this opening; the next
    // test covers a blur from an earlier one.
    auto_hide_after_blur(t.app, t.shared().openings.load());
    EXPECT_EQ(!t.fake.visible, c.hides) << c.what;
  }
}

// The board hides and, within the blur's delay, opens again (the shortcut, a second
// start) while the window in front before still has the focus: the check of that
// blur is about the opening that has ended, not this one.
TEST(AutoHide, AnOpeningAfterTheBlurIsLeftAlone) {
  DesktopApp t;
  on_board_window_event(t.app);
  t.fake.visible = true;
  t.fake.focused = true;
  hide_board(t.app);
  ASSERT_FALSE(t.fake.visible);
  t.fake.foreground = 42;
  // The blur only queues its check, which run_posted() carries out later. By then show_board has
  // begun a new opening, so the check has to do nothing although the board lacks the focus and
  // another window is in front.
  t.fake.windowEvents.focus_changed(false);
  show_board(t.app);
  t.fake.focused = false;  // not yet handed the focus
  t.fake.run_posted();
  EXPECT_TRUE(t.fake.visible);
  // A blur of this opening still hides it.
  t.fake.windowEvents.focus_changed(false);
  t.fake.run_posted();
  EXPECT_FALSE(t.fake.visible);
}

TEST(Backdrop, IsATopDownOpaqueBmp) {
  // Two pixels in one row, four bytes each in the order blue, green, red, alpha. The alpha values
  // 0 and 9 must both come out as 255.
  platform::Desktop::Capture picture{2, 1, {1, 2, 3, 0, 4, 5, 6, 9}};
  auto url = bmp_data_url(picture);
  ASSERT_TRUE(url);
  ASSERT_EQ(url->rfind(BACKDROP_URL_PREFIX, 0), 0u);
  std::string bmp = decode_base64(url->substr(std::string(BACKDROP_URL_PREFIX).size()));
  // 54 bytes of headers, 14 for the file and 40 for the image, then two pixels of four bytes: 62
  // in all, the size also read at offset 2.
  ASSERT_EQ(bmp.size(), 54u + 8u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(u32_at(bmp, 2), 62u);
  EXPECT_EQ(u32_at(bmp, 10), 54u);
  EXPECT_EQ(u32_at(bmp, 14), 40u);
  EXPECT_EQ(u32_at(bmp, 18), 2u);
  // A negative height says that the rows run from top to bottom, as they do in the capture.
  EXPECT_EQ(static_cast<std::int32_t>(u32_at(bmp, 22)), -1);
  // Two 16-bit fields read as one number: one plane in the low half and 32 bits per pixel in the
  // high half.
  EXPECT_EQ(u32_at(bmp, 26), 1u | (32u << 16));
  for (std::size_t at = 30; at < 54; at += 4) EXPECT_EQ(u32_at(bmp, at), 0u) << at;
  EXPECT_EQ(bmp.substr(54), std::string("\x01\x02\x03\xff\x04\x05\x06\xff", 8));
}

// The page shows the picture at three times its size with no filter of its own, so
// the picture comes blurred as a 5 px blur on screen would, its colours lifted by 5%.
TEST(Backdrop, ThePictureComesSoftened) {
  DesktopApp t;
  // Finds a pixel in a picture 21 wide. Rows of four-byte pixels need no padding, so pixel 10,10
  // is at 54 + 4 * (10 * 21 + 10) = 934.
  const auto pixel_of = [](const std::string& url, int x, int y) {
    const std::string bmp = decode_base64(url.substr(std::string(BACKDROP_URL_PREFIX).size()));
    const std::size_t at = 54 + 4 * (static_cast<std::size_t>(y) * 21 + x);
    return std::vector<int>{static_cast<unsigned char>(bmp[at]),
                            static_cast<unsigned char>(bmp[at + 1]),
                            static_cast<unsigned char>(bmp[at + 2])};
  };
  // One white dot on black spreads over its neighbours and keeps its light.
  t.fake.capture = platform::Desktop::Capture{21, 21, std::vector<std::uint8_t>(4 * 21 * 21)};
  for (int c = 0; c < 3; ++c) t.fake.capture->bgra[4 * (10 * 21 + 10) + c] = 255;
  auto url = capture_backdrop(t.app, {0, 0, 63, 63});
  ASSERT_TRUE(url);
  EXPECT_EQ(pixel_of(*url, 10, 10), (std::vector<int>{14, 14, 14}));
  EXPECT_EQ(pixel_of(*url, 11, 10), (std::vector<int>{12, 12, 12}));
  EXPECT_EQ(pixel_of(*url, 10, 14), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(pixel_of(*url, 10, 15), (std::vector<int>{0, 0, 0}));
  int light = 0;
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 21; ++x) light += pixel_of(*url, x, y)[0];
  // The blur may only spread the light, so one channel summed over the picture stays near the
  // dot's 255. The margin of 12 allows for rounding in each pixel.
  EXPECT_NEAR(light, 255, 12);
  // A flat colour stays flat, a little more saturated; grey stays grey.
  struct Flat {
    std::vector<int> bgr, softened;
  };
  // Saturation moves each channel away from the pixel's brightness. With the usual luma weights
  // that is about 117.7 for the first colour, so blue becomes 117.7 + 1.05 * (50 - 117.7), about
  // 47, and red about 204. In grey each channel equals the brightness, so nothing moves.
  for (const Flat& f : {Flat{{50, 100, 200}, {47, 99, 204}}, Flat{{90, 90, 90}, {90, 90, 90}}}) {
    t.fake.capture = platform::Desktop::Capture{21, 21, std::vector<std::uint8_t>(4 * 21 * 21)};
    for (std::size_t i = 0; i < 21 * 21; ++i)
      for (int c = 0; c < 3; ++c) t.fake.capture->bgra[4 * i + c] = f.bgr[c];
    url = capture_backdrop(t.app, {0, 0, 63, 63});
    ASSERT_TRUE(url);
    // The corner must match the middle: a blur that mixed in black from outside the picture would
    // darken the edges.
    EXPECT_EQ(pixel_of(*url, 0, 0), f.softened);
    EXPECT_EQ(pixel_of(*url, 10, 10), f.softened);
  }
}

TEST(Backdrop, CaptureIsAThirdOfTheMonitor) {
  DesktopApp t;
  t.fake.capture = platform::Desktop::Capture{640, 360, std::vector<std::uint8_t>(4 * 640 * 360)};
  auto url = capture_backdrop(t.app, {0, 0, 1920, 1080});
  ASSERT_TRUE(url);
  // 640 * 360 * 4 is 921,600 bytes of pixels after the 54 of headers. The 22 skips the prefix
  // "data:image/bmp;base64,".
  EXPECT_EQ(decode_base64(url->substr(22)).size(), 54u + 921600u);
  // A third of 2 is less than one pixel, yet a picture of 1x1 is expected and accepted.
  t.fake.capture = platform::Desktop::Capture{1, 1, std::vector<std::uint8_t>(4)};
  EXPECT_TRUE(capture_backdrop(t.app, {0, 0, 2, 2}));
  // A picture of the wrong size or a degenerate monitor gives none.
  EXPECT_FALSE(capture_backdrop(t.app, {0, 0, 1920, 1080}));
  EXPECT_FALSE(capture_backdrop(t.app, {0, 0, 0, 1080}));
  // With no capture at all the result is empty too, even for the monitor size that worked above.
  t.fake.capture.reset();
  EXPECT_FALSE(capture_backdrop(t.app, {0, 0, 2, 2}));
}

}  // namespace
}  // namespace qb
