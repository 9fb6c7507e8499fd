// The Linux layer's pieces: one implementation per seam interface, plus the
// few pieces of host state they share. GTK and WebKit are touched only on the
// main thread; X calls from other threads go through private connections.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "platform/platform.h"

typedef struct _XDisplay Display;

namespace qb::lx {

// Not platform::Window: that name belongs to X in the files that speak X.
using platform::Autostart;
using platform::Bridge;
using platform::Clipboard;
using platform::Desktop;
using platform::host_platform;
using platform::HostConfig;
using platform::Hotkey;
using platform::KeyState;
using platform::Loop;
using platform::MenuItem;
using platform::Opener;
using platform::PageCall;
using platform::Platform;
using platform::Point;
using platform::Rect;
using platform::Reply;
using platform::Shortcuts;
using platform::System;
using platform::Tray;
using platform::TrayHandlers;
using platform::TrayIconEvent;
using platform::WindowConfig;
using platform::WindowEvents;
using platform::WindowHandle;

// ---- The host and its main window (window.cpp; its page: web_view.h) ------------

struct HostState {
  HostConfig config;
  std::vector<std::string> argv;
  std::thread::id main_thread;
  // Null while the window is being built again after another client destroyed it.
  GtkWidget* window = nullptr;
  bool composited = false;
};
HostState& host();

// ---- Loop -------------------------------------------------------------------

class LinuxLoop : public Loop {
 public:
  void post(std::function<void()> fn) override;
  void call_on_main(const std::function<void()>& fn) override;
  void spawn_task(std::function<void()> fn) override;
  bool on_main_thread() const override;
  void exit(int code) override;
  void restart(int code) override;
};

// Runs fn on the main thread and waits for its answer; runs it at once there.
template <class T>
T on_main(Loop& loop, const std::function<T()>& fn) {
  std::optional<T> out;
  loop.call_on_main([&] { out = fn(); });
  return std::move(*out);
}

// ---- Window and page bridge -------------------------------------------------------

class LinuxWindow : public platform::Window {
 public:
  explicit LinuxWindow(Loop& loop) : loop_(loop) {}
  std::optional<WindowHandle> native_handle() override;
  std::optional<bool> is_visible() override;
  std::optional<bool> is_focused() override;
  std::optional<std::vector<Rect>> monitors() override;
  bool set_position(int x, int y) override;
  bool set_size(int width, int height) override;
  bool show() override;
  bool unminimize() override;
  bool set_focus() override;
  bool hide() override;
  bool set_backdrop_effect(bool on) override;
  void set_event_handlers(WindowEvents events) override;

  WindowEvents events;  // read on the main thread only

 private:
  bool with_window(const std::function<bool(GtkWindow*)>& op);
  Loop& loop_;
  std::mutex mu_;
};

class LinuxBridge : public Bridge {
 public:
  explicit LinuxBridge(Loop& loop) : loop_(loop) {}
  void set_command_handler(std::function<bool(PageCall&)> handler) override;
  bool emit(const std::string& event, std::string json_text) override;
  void when_drawn(std::function<void()> done) override;

 private:
  Loop& loop_;
};

// Creates the hidden window "main" with its web view and loads the page. When
// another client destroys the window, it is built again the same way.
void create_main_window(LinuxWindow& window);

// ---- Tray ------------------------------------------------------------------------------

class LinuxTray : public Tray {
 public:
  explicit LinuxTray(Loop& loop) : loop_(loop) {}
  bool create(const std::string& id, const std::string& icon_png_path, const std::string& tooltip,
              const std::vector<MenuItem>& menu, bool menu_on_left_click,
              TrayHandlers handlers) override;
  bool exists(const std::string& id) override;
  bool set_tooltip(const std::string& id, const std::string& tooltip) override;
  bool set_menu(const std::string& id, const std::vector<MenuItem>& menu) override;

 private:
  Loop& loop_;
};

// The program's icon: the PNG at path, else the embedded logo; 64 px square.
GdkPixbuf* load_app_icon(const std::string& path);

// ---- Shortcuts ----------------------------------------------------------------------------

class LinuxShortcuts : public Shortcuts {
 public:
  explicit LinuxShortcuts(Loop& loop) : loop_(loop) {}
  void set_handler(std::function<void(const Hotkey&, KeyState)> handler) override;
  std::string register_hotkey(const Hotkey& hotkey) override;
  std::string unregister_hotkey(const Hotkey& hotkey) override;

 private:
  Loop& loop_;
};

// ---- Autostart, opener, system (system.cpp) ---------------------------------------------------

class LinuxAutostart : public Autostart {
 public:
  bool enable() override;
  bool disable() override;
};

class LinuxOpener : public Opener {
 public:
  bool open_url(const std::string& url) override;
};

class LinuxSystem : public System {
 public:
  std::optional<std::string> env(const std::string& name) override;
  std::optional<std::string> app_data_dir(const std::string& identifier) override;
  std::string host_name() override;
  std::string login_name() override;
};

// ---- Clipboard (clipboard_read.cpp, clipboard_own.cpp) ----------------------------

class LinuxClipboard : public Clipboard {
 public:
  // Opens the private connection and starts its thread: it counts owner
  // changes and serves the program's own text.
  void start();
  std::uint32_t sequence_number() override;
  void wait_for_change(std::uint32_t seen, int timeout_ms) override;
  bool format_available(const std::string& name) override;
  std::optional<std::uint32_t> format_dword(const std::string& name) override;
  std::optional<std::string> format_text(const std::string& name) override;
  std::optional<std::string> read_text() override;
  std::optional<platform::ClipboardText> read_text_up_to(std::size_t max_bytes) override;
  std::optional<std::uint32_t> write_text(const std::string& text) override;
  void keep_after_exit() override;

 private:
  struct Owner;
  struct TargetValue {
    std::string bytes;   // no more than asked for
    std::uint64_t size;  // the whole value's
    std::string type;
  };
  // What we serve while we own the clipboard, and the server time we took it at.
  struct Owned {
    std::shared_ptr<const std::string> text;
    unsigned long since = 0;
  };
  void run_events();
  void serve_request(const void* request);
  bool convert(unsigned long requestor, unsigned long target, unsigned long property,
               const Owned& owned);
  bool convert_multiple(unsigned long requestor, unsigned long property, const Owned& owned);
  void continue_transfer(const void* property_event);
  std::optional<std::vector<std::string>> targets();
  std::optional<TargetValue> read_target(const std::string& target, std::size_t max_bytes);
  std::function<bool()> superseded_from_now();
  bool we_own_it();
  std::optional<unsigned long> server_time();

  Owner* owner_ = nullptr;  // the private connection: owner changes, our own selection
  std::mutex write_mu_;     // one write at a time
  std::mutex mu_;
  std::condition_variable changed_;
  std::uint32_t seq_ = 1;
  unsigned long last_owner_ = 0;  // owner window of the last change
  // The targets offered by the owner, fetched once per sequence number.
  std::uint32_t targets_seq_ = 0;
  std::optional<std::vector<std::string>> targets_;
  Owned owned_;
  // The last time the server told through our window, and how many it told.
  unsigned long server_time_ = 0;
  std::uint64_t server_times_ = 0;
  bool kept_ = false;  // the clipboard keeper answered our request to take the text
};

// ---- Desktop: other windows, input, the screen ---------------------------------

class LinuxDesktop : public Desktop {
 public:
  WindowHandle foreground_window() override;
  bool is_window(WindowHandle w) override;
  bool bring_to_front(WindowHandle w) override;
  WindowHandle root_owner(WindowHandle w) override;
  std::uint32_t window_process(WindowHandle w) override;
  std::uint32_t current_process() override;
  std::optional<Point> cursor_position() override;
  bool send_paste_keys() override;
  std::optional<Capture> capture_screen_third(const Rect& rect) override;

 private:
  Display* display();  // the private connection; call with mu_ held
  std::mutex mu_;
  Display* display_ = nullptr;
  // Pastes have a connection of their own: one may wait for the window in front
  // to read its keys, and the board's other calls must not wait with it.
  std::mutex paste_mu_;
  Display* paste_display_ = nullptr;
};

// ---- Single instance (single_instance.cpp) -----------------------------------------------

// One copy per state folder; display_name plays no part. Returns when this is the
// first copy (hand-overs are then served on a thread of their own and on_second runs on
// the main thread); exits 0 after handing over otherwise, and exits non-zero after a
// visible notice when the running copy does not answer.
void claim_single_instance(
    const std::string& identifier, const std::string& display_name, int argc, char** argv,
    std::function<void(const std::vector<std::string>&, const std::string&)> on_second);

// Stops listening and gives the name up, so that the next start is the first copy.
void release_single_instance();
// After a release: takes the lock again, and the hand-over socket when a start
// replaced it meanwhile.
void reclaim_single_instance();

// Who holds this state folder's instance lock, seen from a copy that released it;
// unknown where the folder offers no lock.
enum class InstanceHolder { none, another, unknown };
InstanceHolder instance_holder();

class LinuxSingleInstance : public platform::SingleInstance {
 public:
  void release() override { release_single_instance(); }
  void reclaim() override { reclaim_single_instance(); }
};

// ---- Updater (updater.cpp) ---------------------------------------------------------------

// The running executable's path as it was when the process started: after an update
// renamed a new file over it, /proc/self/exe names the old, deleted image.
const std::string& executable_path();
// Removes the file an update kept beside the program's own ("." + name + ".previous").
void remove_previous_program();

class LinuxUpdater : public platform::Updater {
 public:
  platform::Fetched fetch(const std::string& url, std::size_t max_bytes) override;
  platform::Fetched download(const std::string& url, std::size_t max_bytes,
                             std::chrono::seconds time_limit,
                             const platform::ChunkFn& on_chunk) override;
  std::string replace_program(const std::vector<std::uint8_t>& package) override;
  std::string start_program_and_exit() override;
  std::string restore_program() override;
};

}  // namespace qb::lx
