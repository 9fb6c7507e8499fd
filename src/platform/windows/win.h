// The Win32 layer's pieces: one implementation per seam interface that does not
// need the web view, plus the helpers the web-view host will use for its window.
// Windows, menus, the tray and hotkeys belong to the main thread's message loop;
// the clipboard listener has a thread and a message-only window of its own.
#pragma once

// Wide (UTF-16) forms of every call: the layer's texts are UTF-8 converted at the edge.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Not part of windows.h under WIN32_LEAN_AND_MEAN (the core's setting).
#include <shellapi.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/wide_text.h"
#include "platform/common/page_events.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "platform/windows/web_view.h"

namespace qb::win {

using platform::Hotkey;
using platform::KeyState;
using platform::MenuItem;
using platform::PageCall;
using platform::Point;
using platform::Rect;
using platform::TrayHandlers;
using platform::TrayIconEvent;
using platform::WindowHandle;

// ---- Text (text.cpp) -----------------------------------------------------------------

using qb::narrow;
using qb::widen;

// Only web, mail and phone addresses go to the shell.
bool url_allowed(std::string_view url);

// A command line: the program's path always quoted (a path with blanks would otherwise
// start "C:\Program"), each argument quoted where needed by the rules CommandLineToArgvW
// reads.
std::wstring run_command(const std::wstring& exe, const std::vector<std::string>& args);

// The virtual key of a shortcut key name ("Z", "Space", "F5", ...); none when unknown.
std::optional<UINT> virtual_key(const std::string& key);

// ---- Loop (loop.cpp) ---------------------------------------------------------------------

// The command line of a restart: the program's path, then the arguments of command_line
// after its first, without "--hidden".
std::wstring restart_command(const std::wstring& exe, const std::wstring& command_line);

class WinLoop : public platform::Loop {
 public:
  // Makes the hidden window of the calling thread, which becomes the main thread.
  void start();
  // Serves messages until the process ends.
  [[noreturn]] void run();
  void post(std::function<void()> fn) override;
  void call_on_main(const std::function<void()>& fn) override;
  void spawn_task(std::function<void()> fn) override;
  bool on_main_thread() const override;
  void exit(int code) override;
  void restart(int code) override;

  // The hidden top-level window that receives tray, hotkey and broadcast messages.
  HWND window() const { return window_; }
  // Main thread only. A handler returns true when it took the message.
  using MessageHandler = std::function<bool(WPARAM, LPARAM, LRESULT&)>;
  void on_message(UINT message, MessageHandler handler);
  // Main thread only: runs before the process ends by exit or restart.
  void before_exit(std::function<void()> fn);

 private:
  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
  void run_posted();
  void end_process(int code, bool restart);

  HWND window_ = nullptr;
  DWORD main_thread_ = 0;
  std::mutex mu_;
  std::deque<std::function<void()>> posted_;
  std::map<UINT, MessageHandler> handlers_;
  std::vector<std::function<void()>> before_exit_;
};

// Runs fn on the main thread and waits for its answer; runs it at once there.
template <class T>
T on_main(platform::Loop& loop, const std::function<T()>& fn) {
  std::optional<T> out;
  loop.call_on_main([&] { out = fn(); });
  return std::move(*out);
}

// ---- Clipboard (clipboard.cpp) ----------------------------------------------------------

class WinClipboard : public platform::Clipboard {
 public:
  // Starts the listener thread; without it wait_for_change only polls.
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

  // True once the listener is registered with the system.
  bool listening();

 private:
  void listen();
  static LRESULT CALLBACK listener_proc(HWND, UINT, WPARAM, LPARAM);
  std::mutex mu_;
  std::condition_variable changed_;
  std::uint64_t updates_ = 0;  // WM_CLIPBOARDUPDATE messages seen
  bool started_ = false;
  bool listening_ = false;
};

// One clipboard format's id by name (RegisterClipboardFormatW); 0 on failure.
UINT register_clipboard_format(const std::string& name);

// A UTF-16 block (units, as GlobalSize / 2 counts them) as UTF-8: the text ends at the
// first NUL; no more than max_bytes of it converted, a code point never split. None when
// the conversion fails.
std::optional<platform::ClipboardText> utf8_from_block(const wchar_t* units, std::size_t count,
                                                       std::size_t max_bytes);

// ---- Desktop: other windows, input, the screen (desktop.cpp) -----------------------------

class WinDesktop : public platform::Desktop {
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
};

// The seven records of the paste: Alt, Shift and the left Windows key up, then Ctrl+V.
std::vector<INPUT> paste_key_records();

// ---- The board window's helpers (monitors.cpp) ---------------------------------------------

struct Monitor {
  Rect rect;      // the whole monitor, physical pixels
  Rect work;      // without the taskbar
  UINT dpi = 96;  // effective DPI; 96 where the system cannot tell
  bool primary = false;
};

// Every monitor, the primary first; none when the system lists none.
std::optional<std::vector<Monitor>> monitors();
// The monitor under p, else the nearest one.
std::optional<Monitor> monitor_at(Point p);

enum class Backdrop { clear, strong };
// How a Windows build gives a window the acrylic effect behind it.
enum class BackdropWay { system_backdrop, acrylic_accent, blur_accent };
BackdropWay backdrop_way(DWORD build);
// The native blur behind a transparent window ("strong") or none; false when the
// system refuses every call (older systems, or one that does not compose).
bool set_backdrop(HWND window, Backdrop backdrop);

// ---- Tray (tray.cpp) ------------------------------------------------------------------

class WinTray : public platform::Tray {
 public:
  explicit WinTray(WinLoop& loop) : loop_(loop) {}
  bool create(const std::string& id, const std::string& icon_png_path, const std::string& tooltip,
              const std::vector<MenuItem>& menu, bool menu_on_left_click,
              TrayHandlers handlers) override;
  bool exists(const std::string& id) override;
  bool set_tooltip(const std::string& id, const std::string& tooltip) override;
  bool set_menu(const std::string& id, const std::vector<MenuItem>& menu) override;

  // Takes the icon off the tray (at the program's end, so no dead icon stays behind).
  bool remove();

  // The message the icon reports on, to the loop's window.
  static constexpr UINT CALLBACK_MESSAGE = WM_APP + 1;
  // The tray icon's record as the shell last got it (tests look at it).
  NOTIFYICONDATAW icon_data();

 private:
  bool add_icon();
  void on_callback(LPARAM lparam);
  void show_menu(int x, int y);

  WinLoop& loop_;
  bool created_ = false;
  HICON icon_ = nullptr;
  std::wstring tooltip_;
  std::vector<MenuItem> menu_;
  bool menu_on_left_ = false;
  TrayHandlers handlers_;
};

// The menu of items, each item's command its place plus one; none when any entry fails.
HMENU build_tray_menu(const std::vector<MenuItem>& items);

// ---- Shortcuts (shortcuts.cpp) -----------------------------------------------------------

class WinShortcuts : public platform::Shortcuts {
 public:
  explicit WinShortcuts(WinLoop& loop) : loop_(loop) {}
  void set_handler(std::function<void(const Hotkey&, KeyState)> handler) override;
  // "already used" when another program holds the combination.
  std::string register_hotkey(const Hotkey& hotkey) override;
  std::string unregister_hotkey(const Hotkey& hotkey) override;

 private:
  void listen();
  WinLoop& loop_;
  bool listening_ = false;
  int next_id_ = 1;
  std::map<int, Hotkey> registered_;  // main thread only
  std::function<void(const Hotkey&, KeyState)> handler_;
};

// ---- Autostart, opener, system (system.cpp) -----------------------------------------------

class WinAutostart : public platform::Autostart {
 public:
  // value_name names the entry under HKCU\...\Run; args follow the program's path.
  WinAutostart(std::string value_name, std::vector<std::string> args)
      : name_(std::move(value_name)), args_(std::move(args)) {}
  bool enable() override;
  bool disable() override;

 private:
  std::string name_;
  std::vector<std::string> args_;
};

// Where the log-on entries live.
constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class WinOpener : public platform::Opener {
 public:
  bool open_url(const std::string& url) override;
};

class WinSystem : public platform::System {
 public:
  std::optional<std::string> env(const std::string& name) override;
  std::optional<std::string> app_data_dir(const std::string& identifier) override;
  // COMPUTERNAME, else the system's NetBIOS name.
  std::string host_name() override;
  // USERNAME, else the account's name.
  std::string login_name() override;
};

// The path of the running program.
std::wstring own_executable();

// ---- Single instance (single_instance.cpp) ------------------------------------------------

// A hand-over is small: arguments and a working folder. Anything longer is refused.
constexpr std::size_t HANDOVER_MAX_BYTES = 16 * 1024;
// One deadline per connection for the whole message, however it trickles in.
constexpr std::chrono::milliseconds HANDOVER_DEADLINE{1000};

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};
// The message: the working folder, then each argument, each ended by a NUL (neither can
// hold one: both come from wide strings of the system).
std::string frame_handover(const Handover& h);
std::optional<Handover> parse_handover(std::string_view message);
// A start's message, its trailing arguments left out when they would not fit.
std::string handover_message(std::vector<std::string> args, const std::string& cwd);

// The objects' names for this user and state folder: a SID in the clear would say whose
// they are to everyone, a path would be too long, so both are hashed.
struct InstanceNames {
  std::wstring mutex;  // Global\...: every session of the user shares the roaming folder
  std::wstring pipe;   // \\.\pipe\...
};
std::optional<InstanceNames> instance_names(const std::string& identifier,
                                            const std::string& state_folder);

enum class InstanceLock { taken, held, unavailable };
// Takes the named mutex for the rest of the process (the calling thread must live as
// long: the main thread). `unavailable`: the name exists but is not this user's (another
// account made it first), so the pipe alone must tell.
InstanceLock take_instance_lock(const std::wstring& mutex_name);

// The pipe's first instance, owner-only; INVALID_HANDLE_VALUE when the name is taken
// (another copy, or another account that made it first).
HANDLE listen_for_handovers(const std::wstring& pipe_name);

// Serves hand-overs on a thread of its own, one connection at a time: each gets
// HANDOVER_DEADLINE for its whole message. Only this user's clients are heard. deliver
// runs on that thread with every complete, well-formed hand-over.
void serve_handovers(HANDLE first_instance, const std::wstring& pipe_name,
                     std::function<void(Handover)> deliver);

// Tells the copy serving pipe_name; true once it has taken the message. False when no
// pipe of this user is there or it does not answer by the deadline.
bool hand_over(const std::wstring& pipe_name, const std::string& message,
               std::chrono::steady_clock::time_point deadline);

// Whether the process at the other end of a pipe runs as this user.
bool pipe_peer_is_us(HANDLE pipe, bool peer_is_client);

// One copy per state folder. Returns in the first copy (hand-overs are then served on a
// thread of their own and on_second runs on the main thread through loop); exits 0 after
// handing over otherwise, and exits 1 after a visible notice when the running copy does
// not answer.
void claim_single_instance(
    WinLoop& loop, const std::string& identifier, const std::string& product_name,
    const std::string& state_folder,
    std::function<void(const std::vector<std::string>&, const std::string&)> on_second);

// Gives up this copy's claim: later starts are no longer answered, and the next one
// becomes the first copy.
void release_single_instance();

class WinSingleInstance : public platform::SingleInstance {
 public:
  void release() override;
  // On the main thread, which owns the mutex as it did at the start.
  void reclaim() override;
};

// ---- The board window "main" (window.cpp) -----------------------------------------------

// A frameless, topmost window without a taskbar button that holds the web view. It is
// never destroyed: a close request becomes a hide (or what the handler decides).
// Operations asked from another thread are posted to the main thread; queries wait there.
class WinWindow : public platform::Window {
 public:
  explicit WinWindow(WinLoop& loop) : loop_(loop) {}
  // Main thread; creates the window hidden with the view inside. False when either fails.
  bool create(const platform::WindowConfig& config, std::unique_ptr<WebView> view,
              const WebViewHandlers& handlers);
  HWND hwnd() const { return hwnd_; }
  WebView* view() const { return view_.get(); }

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
  void set_event_handlers(platform::WindowEvents events) override;

 private:
  static LRESULT CALLBACK proc(HWND, UINT, WPARAM, LPARAM);
  LRESULT on_message(UINT, WPARAM, LPARAM);
  bool operation(std::function<bool()> fn);
  void fit_view();

  WinLoop& loop_;
  HWND hwnd_ = nullptr;
  std::unique_ptr<WebView> view_;
  platform::WindowEvents events_;
  // The place the program last gave the window, kept through DPI changes.
  std::optional<RECT> placed_;
};

// ---- Page bridge (bridge.cpp) ------------------------------------------------------------

// Page calls in, answers and events out, over the web view. The page's side is the
// bridge script (web/bridge.js), which posts each call as JSON text.
class WinBridge : public platform::Bridge {
 public:
  WinBridge(WinLoop& loop, WinWindow& window) : loop_(loop), window_(window) {}
  void set_command_handler(std::function<bool(PageCall&)> handler) override;
  bool emit(const std::string& event, std::string json_text) override;
  void when_drawn(std::function<void()> done) override;
  // Main thread: one message the page posted.
  void on_page_message(const std::string& message);
  // Main thread: a new page, which will never answer what was in flight.
  void page_reloaded();

 private:
  void hand_to_page();

  WinLoop& loop_;
  WinWindow& window_;
  std::function<bool(platform::PageCall&)> command_;
  common::PageEvents events_;
};

// ---- Updater (updater.cpp) -----------------------------------------------------------------

// Downloads over WinHTTP; the package is an installer (an MSI), written to a fresh file
// of this user's and run by msiexec in passive mode, which starts the program again.
class WinUpdater : public platform::Updater {
 public:
  platform::Fetched fetch(const std::string& url, std::size_t max_bytes) override;
  platform::Fetched download(const std::string& url, std::size_t max_bytes,
                             std::chrono::seconds time_limit,
                             const platform::ChunkFn& on_chunk) override;
  std::string replace_program(const std::vector<std::uint8_t>& package) override;
  std::string start_program_and_exit() override;
  // The program's files were never touched: the installer written for it goes.
  std::string restore_program() override;

  // The file the last package went to (tests look at it).
  std::wstring package_path() const { return package_; }

 private:
  std::wstring package_;
};

struct TransferLimits {
  std::chrono::seconds connect;
  // The longest wait for any part of the answer.
  std::chrono::seconds stall;
  // The whole transfer, redirects included; zero: no limit beyond the stall.
  std::chrono::seconds total;
};
// One GET over WinHTTP: the body of a 2xx answer, at most max_bytes, redirects followed
// (five at most, never from https to anything else); on_chunk, when given, hears every
// chunk and the request asks for application/octet-stream.
platform::Fetched winhttp_get(const std::string& url, std::size_t max_bytes,
                              const TransferLimits& limits, const platform::ChunkFn* on_chunk);

// msiexec's command line for a passive install of package that starts the program after.
std::wstring passive_install_command(const std::wstring& msiexec, const std::wstring& package);

}  // namespace qb::win
