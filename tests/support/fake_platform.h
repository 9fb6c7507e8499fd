// A platform for tests: records every call, answers from scripted values and
// runs the "main thread" deterministically (posted work runs in run_posted()).
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/fake_updater.h"

namespace qb::test {

// One emit() as it was made. The json is the text that was passed, neither parsed nor checked.
struct EmittedEvent {
  std::string name;
  std::string json;
};

// One object implements ten interfaces, so state set through one is seen through another: a test
// can change a field and then drive the program. The scripted fields are public and reading or
// setting them directly takes no lock, so set them while no other thread is using the fake.
class FakePlatform : public platform::Loop,
                     public platform::Window,
                     public platform::Bridge,
                     public platform::Tray,
                     public platform::Shortcuts,
                     public platform::Autostart,
                     public platform::Opener,
                     public platform::System,
                     public platform::Clipboard,
                     public platform::Desktop {
 public:
  FakePlatform();
  // The returned object refers back into this fake and must not outlive it.
  platform::Platform& platform() { return platform_; }

  // ---- what the test scripts
  std::map<std::string, std::string> envVars;
  // The parent folder, to which app_data_dir() appends the identifier. While unset, that call
  // returns nullopt.
  std::optional<std::string> appDataDir;
  std::string hostName = "testhost";
  std::string loginName = "tester";

  // When false, the handle and the two state queries return nullopt. The calls that act on the
  // window still record and succeed.
  bool windowExists = true;
  bool visible = false;
  bool focused = false;
  // Also the handle by which window_process() recognises the program's own window.
  platform::WindowHandle boardHandle = 0xB0A4D;
  // Set to nullopt to script a failed query, which differs from an empty list of monitors.
  std::optional<std::vector<platform::Rect>> monitorList =
      std::vector<platform::Rect>{{0, 0, 1920, 1080}};

  bool trayCreatable = true;
  std::vector<std::string> heldHotkeys;  // texts like "Ctrl+Shift+Z" that another app holds
  std::vector<std::string> missingKeys;  // key names like "F25" the system has no key for
  // When false, write_text() returns nullopt and changes nothing; copy_from_outside() still works.
  bool clipboardWritable = true;
  // Unset means the clipboard holds no text, which is not the same as holding an empty one.
  std::optional<std::string> clipboardText;
  // The three format containers are independent: a name added here is not reported by
  // format_available() unless it is in clipboardFormats too. A new text empties them, so set them
  // after the copy they belong to.
  std::map<std::string, std::uint32_t> clipboardDwords;
  std::map<std::string, std::string> clipboardFormatTexts;
  std::vector<std::string> clipboardFormats;
  // Grows by one with each text written or copied in. Assigning it directly does not wake a thread
  // in wait_for_change(), which would then notice only when its time is up.
  std::uint32_t clipboardSeq = 1;

  platform::WindowHandle foreground = 0;
  std::optional<platform::Point> cursor = platform::Point{10, 10};
  // Unset by default, so a screen capture fails until a test supplies one.
  std::optional<platform::Desktop::Capture> capture;

  // ---- what the test reads back
  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(const std::string& name) const;
  void clear_events();
  std::vector<std::string> calls()
      const;  // window, tray, shortcut, autostart, opener, paste calls in order
  void clear_calls();
  std::vector<std::string> openedUrls;
  // What is held at the moment, in order of registration; unregister_hotkey() takes entries out
  // again.
  std::vector<platform::Hotkey> registered;
  std::string trayTooltip;
  std::vector<platform::MenuItem> trayMenu;
  // Unset until autostart is switched either way, so a test can tell "never touched" from "turned
  // off".
  std::optional<bool> autostartEnabled;
  std::optional<int> exitCode;
  std::optional<int> restartCode;
  platform::WindowEvents windowEvents;
  platform::TrayHandlers trayHandlers;
  // Empty until set_handler() is called. A test simulates a key press by calling it with a hotkey,
  // which need not be in registered.
  std::function<void(const platform::Hotkey&, platform::KeyState)> hotkeyHandler;
  std::function<bool(platform::PageCall&)> commandHandler;
  bool backdropEffect = false;
  // Whether the page draws its frame as soon as it is asked for one; else the
  // waits for it are kept until draw_frame().
  bool pageDrawsAtOnce = true;
  // Runs the waits collected so far on the calling thread, in the order they were asked for.
  void draw_frame();
  std::size_t frame_waits() const;

  // Runs posted main-thread work and spawned tasks until none is left.
  void run_posted();

  // ---- Loop
  void post(std::function<void()> fn) override;
  void call_on_main(const std::function<void()>& fn) override;
  void spawn_task(std::function<void()> fn) override;
  bool on_main_thread() const override;
  void exit(int code) override;
  void restart(int code) override;

  // ---- Window
  std::optional<platform::WindowHandle> native_handle() override;
  std::optional<bool> is_visible() override;
  std::optional<bool> is_focused() override;
  std::optional<std::vector<platform::Rect>> monitors() override;
  bool set_position(int x, int y) override;
  bool set_size(int width, int height) override;
  bool show() override;
  bool unminimize() override;
  bool set_focus() override;
  bool hide() override;
  bool set_backdrop_effect(bool on) override;
  void set_event_handlers(platform::WindowEvents events) override;

  // ---- Bridge
  void set_command_handler(std::function<bool(platform::PageCall&)> handler) override;
  bool emit(const std::string& event, std::string json_text) override;
  void when_drawn(std::function<void()> done) override;

  // ---- Tray
  bool create(const std::string& id, const std::string& icon_png_path, const std::string& tooltip,
              const std::vector<platform::MenuItem>& menu, bool menu_on_left_click,
              platform::TrayHandlers handlers) override;
  bool exists(const std::string& id) override;
  bool set_tooltip(const std::string& id, const std::string& tooltip) override;
  bool set_menu(const std::string& id, const std::vector<platform::MenuItem>& menu) override;

  // ---- Shortcuts
  void set_handler(
      std::function<void(const platform::Hotkey&, platform::KeyState)> handler) override;
  std::string register_hotkey(const platform::Hotkey& hotkey) override;
  std::string unregister_hotkey(const platform::Hotkey& hotkey) override;

  // ---- Autostart, Opener
  bool enable() override;
  bool disable() override;
  bool open_url(const std::string& url) override;

  // ---- System
  std::optional<std::string> env(const std::string& name) override;
  std::optional<std::string> app_data_dir(const std::string& identifier) override;
  std::string host_name() override;
  std::string login_name() override;

  // ---- Clipboard
  std::uint32_t sequence_number() override;
  void wait_for_change(std::uint32_t seen, int timeout_ms) override;
  bool format_available(const std::string& name) override;
  std::optional<std::uint32_t> format_dword(const std::string& name) override;
  std::optional<std::string> format_text(const std::string& name) override;
  std::optional<std::string> read_text() override;
  std::optional<platform::ClipboardText> read_text_up_to(std::size_t max_bytes) override;
  std::optional<std::uint32_t> write_text(const std::string& text) override;
  void keep_after_exit() override;
  // Another application copies text.
  void copy_from_outside(const std::string& text);

  // ---- Desktop
  platform::WindowHandle foreground_window() override;
  bool is_window(platform::WindowHandle w) override;
  bool bring_to_front(platform::WindowHandle w) override;
  platform::WindowHandle root_owner(platform::WindowHandle w) override;
  std::uint32_t window_process(platform::WindowHandle w) override;
  std::uint32_t current_process() override;
  std::optional<platform::Point> cursor_position() override;
  bool send_paste_keys() override;
  std::optional<platform::Desktop::Capture> capture_screen_third(
      const platform::Rect& rect) override;

 private:
  void record(std::string call);
  // Mutable so that the const readers can lock it. Callbacks are run with it released, because
  // they may come back into the fake.
  mutable std::mutex mu_;
  std::condition_variable clipboardChanged_;
  std::vector<EmittedEvent> events_;
  std::vector<std::string> calls_;
  // Holds posted work and spawned tasks together, in order of arrival.
  std::deque<std::function<void()>> posted_;
  std::vector<std::function<void()>> frameWaits_;
  std::thread::id main_;

 public:
  // Declared before platform_ because members are built in order of declaration and platform_ is
  // given this object.
  FakeUpdater updater;  // also the single-instance channel

 private:
  platform::Platform platform_;
};

// Tests can use this to write the texts expected in heldHotkeys and in the recorded register and
// unregister calls.
std::string hotkey_text(const platform::Hotkey& h);

}  // namespace qb::test
