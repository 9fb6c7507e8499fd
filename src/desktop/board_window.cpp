#include "desktop/board_window.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "base/threads.h"
#include "board/app.h"
#include "board/crypto.h"
#include "board/payload.h"
#include "board/store.h"
#include "desktop/backdrop_picture.h"

namespace qb {

using platform::Rect;

platform::Window* main_window(App& app) { return &app.os.window; }

namespace {

// Right and bottom edges are exclusive: with monitors at x 0 and x 1920, each 1920 wide, a cursor
// at 1920 belongs to the second. The sums are widened first so they can't overflow.
bool contains(const Rect& r, const platform::Point& p) {
  return p.x >= r.x && static_cast<long long>(p.x) < static_cast<long long>(r.x) + r.width &&
         p.y >= r.y && static_cast<long long>(p.y) < static_cast<long long>(r.y) + r.height;
}

const Rect& monitor_under(const std::vector<Rect>& monitors, const platform::Point& cursor) {
  for (const Rect& m : monitors)
    if (contains(m, cursor)) return m;
  // A cursor outside all rectangles falls back to the first monitor, so the list must not be
  // empty; show_board checks that. The result refers into the caller's vector.
  return monitors.front();
}

// Sends "backdrop" for a board that is about to open from hidden.
void apply_backdrop(App& app, platform::Window& window, const Rect& monitor) {
  std::string background;
  {
    // The setting is copied out so that storeLock isn't held during the screen capture.
    std::lock_guard<std::mutex> hold(app.shared().storeLock);
    background = app.shared().store.settings.background;
  }
  if (background == "strong") {
    window.set_backdrop_effect(true);
    app.os.bridge.emit("backdrop", "null");
    return;
  }
  // Settings other than "strong" and "light" end with the effect off and "null" sent, as does a
  // failed capture.
  window.set_backdrop_effect(false);
  std::optional<std::string> url;
  if (background == "light") url = capture_backdrop(app, monitor);
  // A data URL holds only Base64 characters, so it needs no escaping as a JSON string.
  app.os.bridge.emit("backdrop", url ? "\"" + *url + "\"" : "null");
}

// The only automatic locking: a hidden board opened after pinLockMinutes.
void relock_if_due(Shared& shared, bool visible) {
  std::lock_guard<std::mutex> hold(shared.storeLock);
  if (!shared.store.settings.pinEnabled || visible) return;
  const auto minutes = static_cast<std::int64_t>(shared.store.settings.pinLockMinutes);
  std::int64_t seconds;
  {
    // hiddenAtLock is taken inside storeLock here. Code that needs both must keep this order, or
    // two threads could block each other.
    std::lock_guard<std::mutex> hidden(shared.hiddenAtLock);
    seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                               shared.hiddenAt)
                  .count();
  }
  // With pinLockMinutes 5, 299 seconds hidden leave the board as it was and 300 lock it; 0 locks
  // at each opening from hidden.
  if (seconds >= minutes * 60) shared.locked.store(true);
}

// Both writers store the lowest byte first, as BMP headers require: 54 becomes 36 00 00 00 in
// hexadecimal.
void put_u16(std::string& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8);
}

void put_u32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

void show_board(App& app) {
  platform::Window* window = main_window(app);
  if (!window) return;
  Shared& shared = app.shared();
  // An opening during a hide's wait opens a hidden board.
  finish_pending_hide(app);
  // A blur's check begun before this opening leaves it alone: until the window
  // manager hands the board the focus, the window in front before still has it,
  // which that check would take for a switch to another application.
  shared.openings.fetch_add(1);

  const platform::WindowHandle fg = app.os.desktop.foreground_window();
  const platform::WindowHandle board = window->native_handle().value_or(0);
  if (fg != board) shared.pasteTarget.store(fg);

  const platform::Point cursor = app.os.desktop.cursor_position().value_or(platform::Point{});
  std::optional<bool> visible;
  const auto monitors = window->monitors();
  if (monitors && !monitors->empty()) {
    const Rect& monitor = monitor_under(*monitors, cursor);
    window->set_position(monitor.x, monitor.y);
    window->set_size(monitor.width, monitor.height);
    visible = window->is_visible().value_or(false);
    if (!*visible) apply_backdrop(app, *window, monitor);
  }
  shared.keepOpen.store(false);
  // Asked before store is taken: a query from another thread waits for the main thread.
  if (!visible) visible = window->is_visible().value_or(false);
  relock_if_due(shared, *visible);

  shared.saveFailureUntold.store(false);  // told below, once for this opening
  emit_state(app);
  window->show();
  window->unminimize();
  window->set_focus();
  app.os.bridge.emit("opened", "null");
  if (shared.savesFailing.load()) show_toast(app, SAVE_FAILED);
  shared.tilesSyncedAt.store(0);
  wake_sync(shared);
}

namespace {

// Whether the next opening shows the PIN card whatever the time hidden.
bool locks_at_next_opening(Shared& shared) {
  if (shared.locked.load()) return true;
  std::lock_guard<std::mutex> hold(shared.storeLock);
  return shared.store.settings.pinEnabled && shared.store.settings.pinLockMinutes == 0;
}

// Ends the hide numbered serial, if it still waits.
void end_hide(App& app, std::uint64_t serial) {
  std::uint64_t waiting = serial;
  if (!app.shared().hidePending.compare_exchange_strong(waiting, 0)) return;
  if (platform::Window* window = main_window(app)) window->hide();
}

}  // namespace

void finish_pending_hide(App& app) {
  const std::uint64_t serial = app.shared().hidePending.load();
  if (serial != 0) end_hide(app, serial);
}

void hide_board(App& app) {
  platform::Window* window = main_window(app);
  if (!window) return;
  Shared& shared = app.shared();
  // A hide asked for while one waits ends that one at once.
  finish_pending_hide(app);
  if (!window->is_visible().value_or(false)) {
    window->hide();
    return;
  }
  {
    std::lock_guard<std::mutex> hold(shared.hiddenAtLock);
    shared.hiddenAt = std::chrono::steady_clock::now();
  }
  // The window shows its last frame again when it next maps, before the page can
  // draw: so the page first draws a frame that gives nothing away (the PIN card
  // when the lock will apply, else the board without items), and the window goes
  // once it is on screen, or after HIDE_FRAME_WAIT at most.
  const std::uint64_t serial = shared.hideSerial.fetch_add(1) + 1;
  shared.hidePending.store(serial);
  app.os.bridge.emit("hiding",
                     locks_at_next_opening(shared) ? R"({"locked":true})" : R"({"locked":false})");
  app.os.bridge.when_drawn([&app, serial] { end_hide(app, serial); });
  if (shared.hidePending.load() != serial) return;  // drawn at once
  start_detached([&app, serial] {
    std::this_thread::sleep_for(HIDE_FRAME_WAIT);
    app.os.loop.post([&app, serial] { end_hide(app, serial); });
  });
}

void auto_hide_after_blur(App& app, std::uint64_t opening) {
  std::this_thread::sleep_for(AUTO_HIDE_DELAY);
  if (app.shared().openings.load() != opening) return;
  platform::Window* window = main_window(app);
  if (!window) return;
  const platform::WindowHandle board = window->native_handle().value_or(0);
  if (window->is_focused().value_or(false)) return;
  if (app.shared().keepOpen.load()) return;
  platform::Desktop& desktop = app.os.desktop;
  const platform::WindowHandle fg = desktop.foreground_window();
  if (fg == 0) {
    hide_board(app);
    return;
  }
  if (fg == board) return;
  // A dialog owned by the board, or any other window of this process, keeps it open.
  if (desktop.root_owner(fg) == board) return;
  if (desktop.window_process(fg) == desktop.current_process()) return;
  hide_board(app);
}

void on_board_window_event(App& app) {
  platform::Window* window = main_window(app);
  if (!window) return;
  platform::WindowEvents events;
  events.close_requested = [&app] {
    hide_board(app);
    return true;  // the board window is never closed, only hidden
  };
  events.focus_changed = [&app](bool focused) {
    if (focused) return;
    const std::uint64_t opening = app.shared().openings.load();
    app.os.loop.spawn_task([&app, opening] { auto_hide_after_blur(app, opening); });
  };
  window->set_event_handlers(std::move(events));
}

std::optional<std::string> capture_backdrop(App& app, const Rect& monitor) {
  if (monitor.width <= 0 || monitor.height <= 0) return std::nullopt;
  auto picture = app.os.desktop.capture_screen_third(monitor);
  if (!picture) return std::nullopt;
  if (picture->width != std::max(monitor.width / 3, 1) ||
      picture->height != std::max(monitor.height / 3, 1))
    return std::nullopt;
  // Blurred here once rather than by the page: in software painting a filter is
  // worked out again over every repainted area, each keystroke included.
  soften_backdrop(*picture);
  return bmp_data_url(*picture);
}

std::optional<std::string> bmp_data_url(const platform::Desktop::Capture& picture) {
  if (picture.width <= 0 || picture.height <= 0) return std::nullopt;
  const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
  if (picture.bgra.size() != 4 * pixels) return std::nullopt;

  std::string bmp(54 + 4 * pixels, '\0');
  bmp[0] = 'B';
  bmp[1] = 'M';
  put_u32(bmp, 2, static_cast<std::uint32_t>(bmp.size()));
  put_u32(bmp, 10, 54);
  put_u32(bmp, 14, 40);
  put_u32(bmp, 18, static_cast<std::uint32_t>(picture.width));
  put_u32(bmp, 22, static_cast<std::uint32_t>(-picture.height));  // rows run top to bottom
  put_u16(bmp, 26, 1);
  put_u16(bmp, 28, 32);
  std::memcpy(bmp.data() + 54, picture.bgra.data(), picture.bgra.size());
  for (std::size_t i = 54 + 3; i < bmp.size(); i += 4) bmp[i] = static_cast<char>(0xFF);

  std::string url = BACKDROP_URL_PREFIX;
  append_base64(url, bmp);
  return url;
}

}  // namespace qb
