// What the program asks of the desktop framework and of the operating system.
// Code above this seam never knows which implementation it talks to: the
// Linux layer (platform/linux) in production, the fake (tests/support) in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qb::platform {

// A native top-level window handle held as a pointer-sized integer; 0 is "none".
using WindowHandle = std::uintptr_t;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Point {
  int x = 0;
  int y = 0;
};

// ---- Event loop -------------------------------------------------------------

class Loop {
 public:
  virtual ~Loop() = default;
  // Runs fn on the main thread later; callable from any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Runs fn on the main thread and waits for it; runs it at once on the main thread.
  virtual void call_on_main(const std::function<void()>& fn) = 0;
  // Runs fn on the framework's asynchronous worker pool.
  virtual void spawn_task(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;
  // Ends the event loop; the process exits with code.
  virtual void exit(int code) = 0;
  // Starts a new copy of the program and ends this one with code.
  virtual void restart(int code) = 0;
};

// ---- The board window "main" ------------------------------------------------

struct WindowEvents {
  // Return true to prevent the close.
  std::function<bool()> close_requested;
  std::function<void(bool focused)> focus_changed;
};

class Window {
 public:
  virtual ~Window() = default;
  // Window queries: a failed query gives nullopt.
  virtual std::optional<WindowHandle> native_handle() = 0;
  virtual std::optional<bool> is_visible() = 0;
  virtual std::optional<bool> is_focused() = 0;
  virtual std::optional<std::vector<Rect>> monitors() = 0;
  // Window operations report success.
  virtual bool set_position(int x, int y) = 0;
  virtual bool set_size(int width, int height) = 0;
  virtual bool show() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
  virtual bool hide() = 0;
  // The native blur effect behind the transparent page ("strong"), or none.
  virtual bool set_backdrop_effect(bool on) = 0;
  virtual void set_event_handlers(WindowEvents events) = 0;
};

// ---- Page bridge -------------------------------------------------------------

// Answers one page call exactly once, with JSON text or a rejection text.
class Reply {
 public:
  using Sink = std::function<void(bool ok, std::string payload)>;
  Reply() = default;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&&) = default;
  Reply& operator=(Reply&&) = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // json_text is a complete JSON value ("null", an object, ...).
  void resolve(std::string json_text) { finish(true, std::move(json_text)); }
  // The page receives text as a rejected promise with the text as a JSON string.
  void reject(std::string text) { finish(false, std::move(text)); }
  bool answered() const { return !sink_; }

 private:
  void finish(bool ok, std::string payload) {
    if (!sink_) return;
    Sink sink = std::move(sink_);
    sink_ = nullptr;
    sink(ok, std::move(payload));
  }
  Sink sink_;
};

struct PageCall {
  std::string name;
  std::string args_json;  // a JSON object as text
  Reply reply;
};

class Bridge {
 public:
  virtual ~Bridge() = default;
  // Return false when no command takes the name; the bridge then rejects the call itself.
  virtual void set_command_handler(std::function<bool(PageCall&)> handler) = 0;
  // Sends an event with a JSON payload (text) to the page; callable from any thread.
  virtual bool emit(const std::string& event, std::string json_text) = 0;
  // Runs done on the main thread once the page has taken every event sent before and
  // drawn a frame after them; at once when there is no page to draw. From any thread.
  virtual void when_drawn(std::function<void()> done) = 0;
};

// ---- Tray ----------------------------------------------------------------------

struct MenuItem {
  enum class Kind { Item, Check, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool checked = false;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Leave, Move };
  enum class Button { Left, Right, Middle };
  enum class State { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  State state = State::Up;
};

struct TrayHandlers {
  std::function<void(const std::string& item_id)> menu;
  std::function<void(const TrayIconEvent&)> icon;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Creates the icon "main"; false when the tray cannot be made.
  virtual bool create(const std::string& id, const std::string& icon_png_path,
                      const std::string& tooltip, const std::vector<MenuItem>& menu,
                      bool menu_on_left_click, TrayHandlers handlers) = 0;
  virtual bool exists(const std::string& id) = 0;
  virtual bool set_tooltip(const std::string& id, const std::string& tooltip) = 0;
  virtual bool set_menu(const std::string& id, const std::vector<MenuItem>& menu) = 0;
};

// ---- Global shortcut, autostart, opener ----------------------------------------

struct Hotkey {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::string key;  // "Z", "V", "Space", ...
  bool operator==(const Hotkey&) const = default;
};

enum class KeyState { Pressed, Released };

// register_hotkey's reason for a key the system has no such key for (Windows stops at F24).
inline constexpr const char* HOTKEY_UNSUPPORTED = "no such key on this system";

class Shortcuts {
 public:
  virtual ~Shortcuts() = default;
  // The one handler for every registered shortcut.
  virtual void set_handler(std::function<void(const Hotkey&, KeyState)> handler) = 0;
  // Empty text on success, HOTKEY_UNSUPPORTED for a key the system lacks, else the reason.
  virtual std::string register_hotkey(const Hotkey& hotkey) = 0;
  virtual std::string unregister_hotkey(const Hotkey& hotkey) = 0;
};

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual bool enable() = 0;
  virtual bool disable() = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  virtual bool open_url(const std::string& url) = 0;
};

// ---- Operating system: environment, clipboard, input, screen ---------------------

class System {
 public:
  virtual ~System() = default;
  virtual std::optional<std::string> env(const std::string& name) = 0;
  // The per-user roaming application-data folder joined with the identifier; none when unknown.
  virtual std::optional<std::string> app_data_dir(const std::string& identifier) = 0;
  virtual std::string host_name() = 0;
  virtual std::string login_name() = 0;
};

// A clipboard text read no further than asked for.
struct ClipboardText {
  std::string text;        // the whole text, or only its first bytes when it is longer
  std::uint64_t size = 0;  // the whole text's size in bytes, as far as its owner tells it
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Bumped on every change of the clipboard's owner.
  virtual std::uint32_t sequence_number() = 0;
  // Blocks until the sequence number differs from seen or the timeout passes.
  virtual void wait_for_change(std::uint32_t seen, int timeout_ms) = 0;
  virtual bool format_available(const std::string& name) = 0;
  virtual std::optional<std::uint32_t> format_dword(const std::string& name) = 0;
  // The owner's data for a named target as text (e.g. "x-kde-passwordManagerHint");
  // none when the target is absent or unreadable.
  virtual std::optional<std::string> format_text(const std::string& name) = 0;
  virtual std::optional<std::string> read_text() = 0;
  // The text, of which no more than max_bytes are read: a huge copy costs its size
  // (size > max_bytes), not its bytes.
  virtual std::optional<ClipboardText> read_text_up_to(std::size_t max_bytes) = 0;
  // On success gives the sequence number that the write produced.
  virtual std::optional<std::uint32_t> write_text(const std::string& text) = 0;
  // Called before the program ends: where the clipboard's content ends with its owner, hands
  // the text the program owns to whoever keeps it in the session, waiting a bounded time.
  virtual void keep_after_exit() = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual WindowHandle foreground_window() = 0;
  virtual bool is_window(WindowHandle w) = 0;
  virtual bool bring_to_front(WindowHandle w) = 0;
  virtual WindowHandle root_owner(WindowHandle w) = 0;
  virtual std::uint32_t window_process(WindowHandle w) = 0;
  virtual std::uint32_t current_process() = 0;
  virtual std::optional<Point> cursor_position() = 0;
  // Releases held modifiers and sends Ctrl+V to whatever has the focus.
  virtual bool send_paste_keys() = 0;
  // 32-bit BGRA pixels of rect scaled to a third (rows top-down); none on failure.
  struct Capture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
  };
  virtual std::optional<Capture> capture_screen_third(const Rect& rect) = 0;
};

// ---- Single instance ---------------------------------------------------------------

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Gives up this copy's claim, so that the next start of the program is the first copy.
  virtual void release() = 0;
  // Takes the claim again after a release, when the program goes on after all.
  virtual void reclaim() = 0;
};

// ---- Updater transport ---------------------------------------------------------------

// The outcome of one GET: the body of a 2xx answer, or a text saying why there is none.
struct Fetched {
  std::string error;  // empty on success
  std::vector<std::uint8_t> body;
  bool ok() const { return error.empty(); }
};

// Called once per received chunk with its length and the total when the answer declared one.
using ChunkFn = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  virtual ~Updater() = default;
  // A body longer than max_bytes, a stalled transfer and a redirect from https to
  // another scheme are failures.
  virtual Fetched fetch(const std::string& url, std::size_t max_bytes) = 0;
  // The same, asking for application/octet-stream and reporting every chunk; a transfer
  // that is still running after time_limit fails too, however steadily it trickles.
  virtual Fetched download(const std::string& url, std::size_t max_bytes,
                           std::chrono::seconds time_limit, const ChunkFn& on_chunk) = 0;
  // Puts package in place of the program's executable file, whole or not at all, and keeps
  // the old file beside it until the new program runs. Empty on success, else the reason.
  virtual std::string replace_program(const std::vector<std::uint8_t>& package) = 0;
  // Starts the program's file anew (its board shown) and, once the new program has taken
  // the single instance over, ends this process with code 0 from the calling thread.
  // Returns only when it did not end the process: with the reason (a new program that did
  // not take over has been ended), or empty when the hand-over is done but this process
  // must end by a restart.
  virtual std::string start_program_and_exit() = 0;
  // After a start that failed: puts the kept old file back in place of the package.
  virtual std::string restore_program() = 0;
};

// Everything together; each member lives for the whole process.
struct Platform {
  Loop& loop;
  Window& window;
  Bridge& bridge;
  Tray& tray;
  Shortcuts& shortcuts;
  Autostart& autostart;
  Opener& opener;
  System& system;
  Clipboard& clipboard;
  Desktop& desktop;
  SingleInstance& instance;
  Updater& updater;
};

}  // namespace qb::platform
