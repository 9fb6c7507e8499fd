/*
 * Answers platform calls from public fields that a test sets, and keeps what was asked for so that
 * the test can read it back. Posted work waits in one queue until run_posted() drains it on the
 * caller's thread, so the test decides when it happens. Handlers given to the fake are stored and
 * not fired by it: a test raises a window event or a key press by calling the stored handler. One
 * non-recursive mutex guards the call list, the events, the queue and the frame waits, and the
 * clipboard methods hold it too.
 */
#include "support/fake_platform.h"

#include <algorithm>
#include <chrono>

namespace qb::test {

using namespace qb::platform;

// The thread that constructs the fake counts as the main thread from then on. The ten interfaces
// are this one object, and the last two places of the list take the updater.
FakePlatform::FakePlatform()
    : main_(std::this_thread::get_id()), platform_{*this, *this, *this, *this, *this,   *this,
                                                   *this, *this, *this, *this, updater, updater} {}

// The modifiers come in a fixed order whatever order they were pressed in: ctrl and shift with key
// "Z" give "Ctrl+Shift+Z". Entries of heldHotkeys are compared with this text, so they need the
// same order.
std::string hotkey_text(const Hotkey& h) {
  std::string s;
  if (h.ctrl) s += "Ctrl+";
  if (h.alt) s += "Alt+";
  if (h.shift) s += "Shift+";
  if (h.super) s += "Super+";
  return s + h.key;
}

// Takes mu_ itself, so a method that also needs mu_ must call this before locking; the mutex is
// not recursive and would block its own thread.
void FakePlatform::record(std::string call) {
  std::lock_guard<std::mutex> hold(mu_);
  calls_.push_back(std::move(call));
}

std::vector<EmittedEvent> FakePlatform::events() const {
  std::lock_guard<std::mutex> hold(mu_);
  return events_;
}

// Filters the copy that events() returns, so mu_ is already free during the loop and the order of
// emission is kept.
std::vector<EmittedEvent> FakePlatform::events_named(const std::string& name) const {
  std::vector<EmittedEvent> out;
  for (auto& e : events())
    if (e.name == name) out.push_back(e);
  return out;
}

void FakePlatform::clear_events() {
  std::lock_guard<std::mutex> hold(mu_);
  events_.clear();
}

std::vector<std::string> FakePlatform::calls() const {
  std::lock_guard<std::mutex> hold(mu_);
  return calls_;
}

void FakePlatform::clear_calls() {
  std::lock_guard<std::mutex> hold(mu_);
  calls_.clear();
}

// Takes one entry at a time and runs it with mu_ released, because the work may post more work or
// emit events, which lock mu_ again. Work added meanwhile runs in the same call, so a function
// that reposts itself without end would keep this from returning.
void FakePlatform::run_posted() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> hold(mu_);
      if (posted_.empty()) return;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
  }
}

void FakePlatform::post(std::function<void()> fn) {
  std::lock_guard<std::mutex> hold(mu_);
  posted_.push_back(std::move(fn));
}
// Runs at once on the calling thread, whichever it is, and does not go through the queue. Work
// posted earlier may therefore still be waiting.
void FakePlatform::call_on_main(const std::function<void()>& fn) { fn(); }
// Starts no thread: the task joins the same first-in, first-out queue as posted work and runs in
// run_posted().
void FakePlatform::spawn_task(std::function<void()> fn) { post(std::move(fn)); }
bool FakePlatform::on_main_thread() const { return std::this_thread::get_id() == main_; }
// Returns to the caller, unlike a real exit. The test reads exitCode, and code after the call
// still runs.
void FakePlatform::exit(int code) {
  record("exit " + std::to_string(code));
  exitCode = code;
}
void FakePlatform::restart(int code) {
  record("restart " + std::to_string(code));
  restartCode = code;
}

// A missing window gives nullopt here and in the two state queries below, which is distinct from a
// window that is merely hidden or unfocused.
std::optional<WindowHandle> FakePlatform::native_handle() {
  if (!windowExists) return std::nullopt;
  return boardHandle;
}
std::optional<bool> FakePlatform::is_visible() {
  if (!windowExists) return std::nullopt;
  return visible;
}
std::optional<bool> FakePlatform::is_focused() {
  if (!windowExists) return std::nullopt;
  return focused;
}
std::optional<std::vector<Rect>> FakePlatform::monitors() { return monitorList; }
// Leaves only a text in the call list, such as "set_position 10,20"; no geometry is kept for later
// queries.
bool FakePlatform::set_position(int x, int y) {
  record("set_position " + std::to_string(x) + "," + std::to_string(y));
  return true;
}
bool FakePlatform::set_size(int width, int height) {
  record("set_size " + std::to_string(width) + "x" + std::to_string(height));
  return true;
}
// Changes visible and leaves focused alone, so a window is focused only once set_focus() is called
// or the test sets the field.
bool FakePlatform::show() {
  record("show");
  visible = true;
  return true;
}
bool FakePlatform::unminimize() {
  record("unminimize");
  return true;
}
bool FakePlatform::set_focus() {
  record("set_focus");
  focused = true;
  return true;
}
// A hidden window cannot keep the focus, so both flags fall together. No focus event is raised for
// it.
bool FakePlatform::hide() {
  record("hide");
  visible = false;
  focused = false;
  return true;
}
bool FakePlatform::set_backdrop_effect(bool on) {
  record(on ? "backdrop_effect on" : "backdrop_effect off");
  backdropEffect = on;
  return true;
}
void FakePlatform::set_event_handlers(WindowEvents events) { windowEvents = std::move(events); }

void FakePlatform::set_command_handler(std::function<bool(PageCall&)> handler) {
  commandHandler = std::move(handler);
}
// Goes to the event list and not to the call list, so clear_calls() does not remove it.
bool FakePlatform::emit(const std::string& event, std::string json_text) {
  std::lock_guard<std::mutex> hold(mu_);
  events_.push_back({event, std::move(json_text)});
  return true;
}

// In the immediate mode done runs before this returns and without mu_ held, so it may call back
// into the fake. Otherwise it is kept for draw_frame().
void FakePlatform::when_drawn(std::function<void()> done) {
  if (pageDrawsAtOnce) {
    done();
    return;
  }
  std::lock_guard<std::mutex> hold(mu_);
  frameWaits_.push_back(std::move(done));
}

void FakePlatform::draw_frame() {
  std::vector<std::function<void()>> waits;
  {
    std::lock_guard<std::mutex> hold(mu_);
    // The swap empties the list before the callbacks run. A callback that asks for another frame
    // is then kept for the next draw_frame() instead of changing the list being walked.
    waits.swap(frameWaits_);
  }
  for (auto& done : waits) done();
}

std::size_t FakePlatform::frame_waits() const {
  std::lock_guard<std::mutex> hold(mu_);
  return frameWaits_.size();
}

// The attempt is recorded even when trayCreatable is false, but a refused one leaves the tooltip,
// menu and handlers as they were.
bool FakePlatform::create(const std::string& id, const std::string&, const std::string& tooltip,
                          const std::vector<MenuItem>& menu, bool, TrayHandlers handlers) {
  record("tray_create " + id);
  if (!trayCreatable) return false;
  trayTooltip = tooltip;
  trayMenu = menu;
  trayHandlers = std::move(handlers);
  return true;
}
// The tray counts as existing under the id "main" once its menu handler is set, so a create() that
// passes an empty menu handler does not make it exist.
bool FakePlatform::exists(const std::string& id) { return id == "main" && trayHandlers.menu; }
bool FakePlatform::set_tooltip(const std::string&, const std::string& tooltip) {
  record("tray_tooltip");
  trayTooltip = tooltip;
  return true;
}
bool FakePlatform::set_menu(const std::string&, const std::vector<MenuItem>& menu) {
  record("tray_menu");
  trayMenu = menu;
  return true;
}

void FakePlatform::set_handler(std::function<void(const Hotkey&, KeyState)> handler) {
  hotkeyHandler = std::move(handler);
}
// An empty result means success and other text is the reason for refusal. A key the system lacks
// is reported before a combination held elsewhere, and neither refusal adds to registered.
// Duplicates are not refused: registering the same hotkey twice leaves two entries.
std::string FakePlatform::register_hotkey(const Hotkey& hotkey) {
  std::string text = hotkey_text(hotkey);
  record("register " + text);
  if (std::find(missingKeys.begin(), missingKeys.end(), hotkey.key) != missingKeys.end())
    return platform::HOTKEY_UNSUPPORTED;
  if (std::find(heldHotkeys.begin(), heldHotkeys.end(), text) != heldHotkeys.end())
    return "held by another application";
  registered.push_back(hotkey);
  return "";
}
// Removes one matching entry, so a hotkey registered twice needs two calls before it is gone.
std::string FakePlatform::unregister_hotkey(const Hotkey& hotkey) {
  record("unregister " + hotkey_text(hotkey));
  auto it = std::find(registered.begin(), registered.end(), hotkey);
  if (it == registered.end()) return "not registered";
  registered.erase(it);
  return "";
}

bool FakePlatform::enable() {
  record("autostart on");
  autostartEnabled = true;
  return true;
}
bool FakePlatform::disable() {
  record("autostart off");
  autostartEnabled = false;
  return true;
}
bool FakePlatform::open_url(const std::string& url) {
  record("open " + url);
  openedUrls.push_back(url);
  return true;
}

// Looks only in envVars, so the environment of the machine that runs the test has no influence.
std::optional<std::string> FakePlatform::env(const std::string& name) {
  auto it = envVars.find(name);
  if (it == envVars.end()) return std::nullopt;
  return it->second;
}
// Joins with a forward slash: "/tmp/x" and "app" give "/tmp/x/app". The folder is not created
// here.
std::optional<std::string> FakePlatform::app_data_dir(const std::string& identifier) {
  if (!appDataDir) return std::nullopt;
  return *appDataDir + "/" + identifier;
}
std::string FakePlatform::host_name() { return hostName; }
std::string FakePlatform::login_name() { return loginName; }

std::uint32_t FakePlatform::sequence_number() {
  std::lock_guard<std::mutex> hold(mu_);
  return clipboardSeq;
}
// The condition is tested before sleeping, so a change made between reading the number and calling
// this is not missed: with seen 1 and the number already 2 it returns at once. It also returns
// when the time is up, so the caller has to compare the number again.
void FakePlatform::wait_for_change(std::uint32_t seen, int timeout_ms) {
  std::unique_lock<std::mutex> hold(mu_);
  clipboardChanged_.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                             [&] { return clipboardSeq != seen; });
}
bool FakePlatform::format_available(const std::string& name) {
  std::lock_guard<std::mutex> hold(mu_);
  return std::find(clipboardFormats.begin(), clipboardFormats.end(), name) !=
         clipboardFormats.end();
}
std::optional<std::uint32_t> FakePlatform::format_dword(const std::string& name) {
  std::lock_guard<std::mutex> hold(mu_);
  auto it = clipboardDwords.find(name);
  if (it == clipboardDwords.end()) return std::nullopt;
  return it->second;
}
std::optional<std::string> FakePlatform::format_text(const std::string& name) {
  std::lock_guard<std::mutex> hold(mu_);
  auto it = clipboardFormatTexts.find(name);
  if (it == clipboardFormatTexts.end()) return std::nullopt;
  return it->second;
}
std::optional<std::string> FakePlatform::read_text() {
  std::lock_guard<std::mutex> hold(mu_);
  return clipboardText;
}
// The second value is the full size, which tells the caller that text was cut: "abcdef" with a
// limit of 4 gives "abcd" and 6. The limit counts bytes, so a cut may fall inside a UTF-8
// character.
std::optional<ClipboardText> FakePlatform::read_text_up_to(std::size_t max_bytes) {
  std::lock_guard<std::mutex> hold(mu_);
  if (!clipboardText) return std::nullopt;
  return ClipboardText{clipboardText->substr(0, max_bytes), clipboardText->size()};
}
std::optional<std::uint32_t> FakePlatform::write_text(const std::string& text) {
  // Recorded before mu_ is taken, since record() locks it as well. A refused write therefore still
  // shows in the call list, while the text and the number stay unchanged.
  record("clipboard_write");
  std::lock_guard<std::mutex> hold(mu_);
  if (!clipboardWritable) return std::nullopt;
  clipboardText = text;
  // A new text replaces the whole clipboard, so formats left from the previous content must not be
  // seen beside it.
  clipboardFormats.clear();
  clipboardDwords.clear();
  clipboardFormatTexts.clear();
  ++clipboardSeq;
  clipboardChanged_.notify_all();
  return clipboardSeq;
}
void FakePlatform::keep_after_exit() { record("clipboard_keep"); }
// Has the effect of a successful write_text(), but is not recorded and ignores clipboardWritable,
// because it stands for another program's copy.
void FakePlatform::copy_from_outside(const std::string& text) {
  std::lock_guard<std::mutex> hold(mu_);
  clipboardText = text;
  clipboardFormats.clear();
  clipboardDwords.clear();
  clipboardFormatTexts.clear();
  ++clipboardSeq;
  clipboardChanged_.notify_all();
}

WindowHandle FakePlatform::foreground_window() { return foreground; }
bool FakePlatform::is_window(WindowHandle w) { return w != 0; }
// Moves the scripted foreground to this window even if it is the board, without touching focused.
bool FakePlatform::bring_to_front(WindowHandle w) {
  record("bring_to_front " + std::to_string(w));
  foreground = w;
  return true;
}
WindowHandle FakePlatform::root_owner(WindowHandle w) { return w; }
// The board belongs to the current process and other handles to a different one, which lets a
// caller tell its own window from a foreign one.
std::uint32_t FakePlatform::window_process(WindowHandle w) {
  return w == boardHandle ? current_process() : 4242;
}
std::uint32_t FakePlatform::current_process() { return 1000; }
std::optional<Point> FakePlatform::cursor_position() { return cursor; }
bool FakePlatform::send_paste_keys() {
  record("paste_keys");
  return true;
}
// Returns the scripted capture whatever rectangle is asked for.
std::optional<Desktop::Capture> FakePlatform::capture_screen_third(const Rect&) { return capture; }

}  // namespace qb::test
