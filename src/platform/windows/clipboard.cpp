// The Windows clipboard. The sequence number tells a change; a clipboard listener on a
// message-only window of its own thread wakes a waiting watcher at once, and the
// watcher's timeout still polls the number should no message come.
#include "base/fatal.h"
#include "platform/windows/win.h"

namespace qb::win {

namespace {

constexpr int OPEN_ATTEMPTS = 6;
constexpr DWORD OPEN_RETRY_MS = 5;
// A registered format read as text (format_text): such marks are a word or two.
constexpr SIZE_T FORMAT_TEXT_MAX = 1024;
constexpr std::size_t WHOLE_READ_MAX = std::size_t(256) << 20;

bool open_clipboard(int attempts) {
  for (int i = 0; i < attempts; ++i) {
    if (OpenClipboard(nullptr)) return true;
    if (i + 1 < attempts) Sleep(OPEN_RETRY_MS);
  }
  return false;
}

// Closes the clipboard when it leaves scope, whichever way the read ends.
struct OpenedClipboard {
  bool open;
  explicit OpenedClipboard(int attempts) : open(open_clipboard(attempts)) {}
  ~OpenedClipboard() {
    if (open) CloseClipboard();
  }
};

// Runs fn with the locked bytes of format's data; none when any step fails.
template <class T>
std::optional<T> with_data(UINT format, int attempts,
                           const std::function<std::optional<T>(const void*, SIZE_T)>& fn) {
  if (format == 0 || !IsClipboardFormatAvailable(format)) return std::nullopt;
  OpenedClipboard clip(attempts);
  if (!clip.open) return std::nullopt;
  HANDLE data = GetClipboardData(format);
  if (!data) return std::nullopt;
  SIZE_T size = GlobalSize(data);
  const void* bytes = GlobalLock(data);
  if (!bytes) return std::nullopt;
  std::optional<T> out = fn(bytes, size);
  GlobalUnlock(data);
  return out;
}

}  // namespace

UINT register_clipboard_format(const std::string& name) {
  std::wstring w = widen(name);
  if (w.empty()) return 0;
  return RegisterClipboardFormatW(w.c_str());
}

std::optional<platform::ClipboardText> utf8_from_block(const wchar_t* units, std::size_t count,
                                                       std::size_t max_bytes) {
  std::size_t length = 0;
  while (length < count && units[length] != L'\0') ++length;
  if (length == 0) return platform::ClipboardText{};
  const int n = static_cast<int>(std::min<std::size_t>(length, INT_MAX));
  const int whole = WideCharToMultiByte(CP_UTF8, 0, units, n, nullptr, 0, nullptr, nullptr);
  if (whole <= 0) return std::nullopt;
  // Each unit gives at least one byte: max_bytes units (never half a surrogate pair)
  // hold everything that is kept.
  std::size_t take = std::min<std::size_t>(length, max_bytes);
  if (take < length && take > 0 && IS_HIGH_SURROGATE(units[take - 1])) --take;
  platform::ClipboardText out;
  out.size = static_cast<std::uint64_t>(whole);
  if (take == 0) return out;
  int bytes =
      WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(take), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::nullopt;
  out.text.resize(static_cast<std::size_t>(bytes));
  WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(take), out.text.data(), bytes, nullptr,
                      nullptr);
  if (out.text.size() > max_bytes) {
    // Cut before a code point's continuation bytes, not inside it.
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(out.text[cut]) & 0xC0) == 0x80) --cut;
    out.text.resize(cut);
  }
  return out;
}

void WinClipboard::start() {
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (started_) return;
    started_ = true;
  }
  try {
    std::thread([this] { listen(); }).detach();
  } catch (const std::exception& e) {
    fatal(std::string("cannot start the clipboard listener: ") + e.what());
  }
}

void WinClipboard::listen() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = listener_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QuillboardClipboardListener";
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
  // Without a listener the watcher's timeout still polls: no copy is lost, only later seen.
  if (!hwnd) return;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  if (!AddClipboardFormatListener(hwnd)) return;
  {
    std::lock_guard<std::mutex> hold(mu_);
    listening_ = true;
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
}

// The system sends WM_CLIPBOARDUPDATE; it reaches the window's procedure, not GetMessage.
LRESULT CALLBACK WinClipboard::listener_proc(HWND hwnd, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  if (message == WM_CLIPBOARDUPDATE) {
    auto* self = reinterpret_cast<WinClipboard*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) {
      std::lock_guard<std::mutex> hold(self->mu_);
      ++self->updates_;
      self->changed_.notify_all();
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool WinClipboard::listening() {
  std::lock_guard<std::mutex> hold(mu_);
  return listening_;
}

std::uint32_t WinClipboard::sequence_number() { return GetClipboardSequenceNumber(); }

void WinClipboard::wait_for_change(std::uint32_t seen, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> hold(mu_);
  while (GetClipboardSequenceNumber() == seen) {
    const std::uint64_t before = updates_;
    // The number is asked again after every message: a message may come before the
    // number moves, or for a change that was already seen.
    if (!changed_.wait_until(hold, deadline, [&] { return updates_ != before; })) return;
  }
}

bool WinClipboard::format_available(const std::string& name) {
  UINT format = register_clipboard_format(name);
  return format != 0 && IsClipboardFormatAvailable(format);
}

std::optional<std::uint32_t> WinClipboard::format_dword(const std::string& name) {
  return with_data<std::uint32_t>(
      register_clipboard_format(name), 1,
      [](const void* bytes, SIZE_T size) -> std::optional<std::uint32_t> {
        if (size <= 3) return std::nullopt;
        const auto* b = static_cast<const unsigned char*>(bytes);
        return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
               static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
      });
}

std::optional<std::string> WinClipboard::format_text(const std::string& name) {
  return with_data<std::string>(register_clipboard_format(name), 1,
                                [](const void* bytes, SIZE_T size) -> std::optional<std::string> {
                                  if (size > FORMAT_TEXT_MAX) return std::nullopt;
                                  std::string s(static_cast<const char*>(bytes), size);
                                  auto nul = s.find('\0');
                                  if (nul != std::string::npos) s.resize(nul);
                                  return s;
                                });
}

std::optional<std::string> WinClipboard::read_text() {
  // A whole read has a bound too: a text beyond it counts as unreadable, as on Linux.
  std::optional<platform::ClipboardText> read = read_text_up_to(WHOLE_READ_MAX);
  if (!read || read->size > read->text.size()) return std::nullopt;
  return std::move(read->text);
}

std::optional<platform::ClipboardText> WinClipboard::read_text_up_to(std::size_t max_bytes) {
  return with_data<platform::ClipboardText>(
      CF_UNICODETEXT, OPEN_ATTEMPTS,
      [max_bytes](const void* bytes, SIZE_T size) -> std::optional<platform::ClipboardText> {
        return utf8_from_block(static_cast<const wchar_t*>(bytes), size / 2, max_bytes);
      });
}

std::optional<std::uint32_t> WinClipboard::write_text(const std::string& text) {
  if (text.size() > INT_MAX) return std::nullopt;
  int n = 0;
  if (!text.empty()) {
    n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n == 0) return std::nullopt;
  }
  // The block is made before the clipboard is opened: it stays open for as short as can be.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (static_cast<SIZE_T>(n) + 1) * 2);
  if (!block) return std::nullopt;
  auto* units = static_cast<wchar_t*>(GlobalLock(block));
  if (!units) {
    GlobalFree(block);
    return std::nullopt;
  }
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), units, n);
  units[n] = L'\0';
  GlobalUnlock(block);
  bool ok = false;
  {
    OpenedClipboard clip(OPEN_ATTEMPTS);
    if (clip.open) {
      EmptyClipboard();
      ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    }
  }
  if (!ok) {
    GlobalFree(block);  // the clipboard took it only on success
    return std::nullopt;
  }
  return GetClipboardSequenceNumber();
}

// Data given to SetClipboardData stays with the system after the program ends.
void WinClipboard::keep_after_exit() {}

}  // namespace qb::win
