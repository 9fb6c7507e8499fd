// The board window "main" on Win32: frameless (WS_POPUP), topmost, no taskbar
// button (a tool window), per-monitor DPI aware, created hidden; the web view
// fills its client area.
#include "base/fatal.h"
#include "platform/windows/win.h"

namespace qb::win {

namespace {

constexpr const wchar_t* CLASS_NAME = L"QuillboardBoard";
constexpr int APP_ICON = 32512;

}  // namespace

bool WinWindow::create(const platform::WindowConfig& config, std::unique_ptr<WebView> view,
                       const WebViewHandlers& handlers) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = CLASS_NAME;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The program's icon group, as the default icon of its windows.
  wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(APP_ICON));
  wc.hIconSm = static_cast<HICON>(LoadImageW(wc.hInstance, MAKEINTRESOURCEW(APP_ICON), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  DWORD ex = 0;
  if (config.always_on_top) ex |= WS_EX_TOPMOST;
  if (config.skip_taskbar) ex |= WS_EX_TOOLWINDOW;
  DWORD style = config.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP;
  if (!config.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  // The logical size at the primary monitor's scale; the board is placed over a monitor
  // before every showing anyway.
  const std::optional<Monitor> primary = monitor_at(Point{0, 0});
  const UINT dpi = primary ? primary->dpi : 96;
  hwnd_ = CreateWindowExW(ex, CLASS_NAME, widen(config.title).c_str(), style, CW_USEDEFAULT,
                          CW_USEDEFAULT, MulDiv(config.width, static_cast<int>(dpi), 96),
                          MulDiv(config.height, static_cast<int>(dpi), 96), nullptr, nullptr,
                          wc.hInstance, this);
  if (!hwnd_) return false;
  view_ = std::move(view);
  if (!view_ || !view_->create(hwnd_, handlers)) return false;
  view_->set_transparent(config.transparent);
  fit_view();
  return true;
}

LRESULT CALLBACK WinWindow::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* created = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created->lpCreateParams));
  }
  auto* self = reinterpret_cast<WinWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && self->hwnd_ == hwnd) return self->on_message(message, wparam, lparam);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT WinWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE: {
      // Never destroyed: the program's handles to the window stay valid.
      const bool prevent = events_.close_requested && events_.close_requested();
      if (!prevent) ShowWindow(hwnd_, SW_HIDE);
      return 0;
    }
    case WM_ACTIVATE:
      if (events_.focus_changed) events_.focus_changed(LOWORD(wparam) != WA_INACTIVE);
      break;
    case WM_SETFOCUS:
      if (view_) view_->focus();
      return 0;
    case WM_SIZE:
      fit_view();
      return 0;
    case WM_DPICHANGED:
      // The system proposes the old size at the new scale; the board keeps covering the
      // monitor it was placed on.
      if (placed_)
        SetWindowPos(hwnd_, nullptr, placed_->left, placed_->top, placed_->right - placed_->left,
                     placed_->bottom - placed_->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the page paints everything; nothing opaque under a transparent page
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void WinWindow::fit_view() {
  RECT client{};
  if (view_ && GetClientRect(hwnd_, &client)) view_->set_bounds(client);
}

bool WinWindow::operation(std::function<bool()> fn) {
  if (!hwnd_) return false;
  if (loop_.on_main_thread()) return fn();
  loop_.post([fn = std::move(fn)] { fn(); });
  return true;
}

std::optional<WindowHandle> WinWindow::native_handle() {
  if (!hwnd_) return std::nullopt;
  return reinterpret_cast<WindowHandle>(hwnd_);
}

std::optional<bool> WinWindow::is_visible() {
  if (!hwnd_) return std::nullopt;
  return on_main<bool>(loop_, [this] { return IsWindowVisible(hwnd_) != 0; });
}

std::optional<bool> WinWindow::is_focused() {
  if (!hwnd_) return std::nullopt;
  return on_main<bool>(loop_, [this] { return GetForegroundWindow() == hwnd_; });
}

std::optional<std::vector<Rect>> WinWindow::monitors() {
  auto all = on_main<std::optional<std::vector<Monitor>>>(loop_, [] { return win::monitors(); });
  if (!all) return std::nullopt;
  std::vector<Rect> out;
  for (const Monitor& m : *all) out.push_back(m.rect);
  return out;
}

bool WinWindow::set_position(int x, int y) {
  return operation([this, x, y] {
    RECT now{};
    if (!GetWindowRect(hwnd_, &now)) return false;
    placed_ = RECT{x, y, x + (now.right - now.left), y + (now.bottom - now.top)};
    return SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) !=
           0;
  });
}

bool WinWindow::set_size(int width, int height) {
  return operation([this, width, height] {
    RECT now{};
    if (!GetWindowRect(hwnd_, &now)) return false;
    placed_ = RECT{now.left, now.top, now.left + width, now.top + height};
    return SetWindowPos(hwnd_, nullptr, 0, 0, width, height,
                        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) != 0;
  });
}

bool WinWindow::show() {
  return operation([this] {
    ShowWindow(hwnd_, SW_SHOW);
    // Topmost again: another topmost window may have come above it meanwhile.
    SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return IsWindowVisible(hwnd_) != 0;
  });
}

bool WinWindow::unminimize() {
  return operation([this] {
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    return true;
  });
}

bool WinWindow::set_focus() {
  return operation([this] {
    const bool front = SetForegroundWindow(hwnd_) != 0;
    SetFocus(hwnd_);
    if (view_) view_->focus();
    return front;
  });
}

bool WinWindow::hide() {
  return operation([this] {
    ShowWindow(hwnd_, SW_HIDE);
    return true;
  });
}

bool WinWindow::set_backdrop_effect(bool on) {
  return operation(
      [this, on] { return set_backdrop(hwnd_, on ? Backdrop::strong : Backdrop::clear); });
}

void WinWindow::set_event_handlers(platform::WindowEvents events) {
  loop_.call_on_main([&] { events_ = std::move(events); });
}

}  // namespace qb::win
