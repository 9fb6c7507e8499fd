// Other applications' windows, synthetic input and the screen picture. These calls
// come from worker threads (paste, auto-hide) as well as the main thread; none of
// them needs a window of ours.
#include "platform/windows/win.h"

namespace qb::win {

namespace {

HWND hwnd_of(WindowHandle w) { return reinterpret_cast<HWND>(w); }
WindowHandle handle_of(HWND w) { return reinterpret_cast<WindowHandle>(w); }

INPUT key(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = 0;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  in.ki.time = 0;
  in.ki.dwExtraInfo = 0;
  return in;
}

// The GDI objects of one capture, given back whichever way it ends.
struct CaptureDCs {
  HDC screen = nullptr;
  HDC mem = nullptr;
  HBITMAP bmp = nullptr;
  HGDIOBJ old = nullptr;
  ~CaptureDCs() {
    if (old) SelectObject(mem, old);
    if (bmp) DeleteObject(bmp);
    if (mem) DeleteDC(mem);
    if (screen) ReleaseDC(nullptr, screen);
  }
};

}  // namespace

std::vector<INPUT> paste_key_records() {
  return {key(VK_MENU, true), key(VK_SHIFT, true), key(VK_LWIN, true),   key(VK_CONTROL, false),
          key('V', false),    key('V', true),      key(VK_CONTROL, true)};
}

WindowHandle WinDesktop::foreground_window() { return handle_of(GetForegroundWindow()); }

bool WinDesktop::is_window(WindowHandle w) { return w != 0 && IsWindow(hwnd_of(w)); }

bool WinDesktop::bring_to_front(WindowHandle w) {
  if (!is_window(w)) return false;
  HWND target = hwnd_of(w);
  if (IsIconic(target)) ShowWindow(target, SW_RESTORE);
  // The system may refuse (its foreground rules): the keys then go where the focus is.
  return SetForegroundWindow(target) != 0;
}

WindowHandle WinDesktop::root_owner(WindowHandle w) {
  if (!is_window(w)) return w;
  HWND root = GetAncestor(hwnd_of(w), GA_ROOTOWNER);
  return root ? handle_of(root) : w;
}

std::uint32_t WinDesktop::window_process(WindowHandle w) {
  DWORD pid = 0;
  if (w != 0) GetWindowThreadProcessId(hwnd_of(w), &pid);
  return pid;
}

std::uint32_t WinDesktop::current_process() { return GetCurrentProcessId(); }

std::optional<Point> WinDesktop::cursor_position() {
  POINT p{0, 0};
  if (!GetCursorPos(&p)) return std::nullopt;
  return Point{p.x, p.y};
}

bool WinDesktop::send_paste_keys() {
  std::vector<INPUT> records = paste_key_records();
  return SendInput(static_cast<UINT>(records.size()), records.data(), sizeof(INPUT)) ==
         records.size();
}

std::optional<platform::Desktop::Capture> WinDesktop::capture_screen_third(const Rect& rect) {
  if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
  const int w = std::max(rect.width / 3, 1);
  const int h = std::max(rect.height / 3, 1);
  CaptureDCs dc;
  dc.screen = GetDC(nullptr);
  if (!dc.screen) return std::nullopt;
  dc.mem = CreateCompatibleDC(dc.screen);
  if (!dc.mem) return std::nullopt;
  dc.bmp = CreateCompatibleBitmap(dc.screen, w, h);
  if (!dc.bmp) return std::nullopt;
  dc.old = SelectObject(dc.mem, dc.bmp);
  SetStretchBltMode(dc.mem, HALFTONE);
  SetBrushOrgEx(dc.mem, 0, 0, nullptr);  // HALFTONE wants the brush origin set after it
  if (!StretchBlt(dc.mem, 0, 0, w, h, dc.screen, rect.x, rect.y, rect.width, rect.height, SRCCOPY))
    return std::nullopt;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // rows top to bottom
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  Capture out;
  out.width = w;
  out.height = h;
  out.bgra.assign(static_cast<std::size_t>(w) * h * 4, 0);
  // GetDIBits wants the bitmap not selected into a DC.
  SelectObject(dc.mem, dc.old);
  dc.old = nullptr;
  if (GetDIBits(dc.mem, dc.bmp, 0, static_cast<UINT>(h), out.bgra.data(), &info, DIB_RGB_COLORS) ==
      0)
    return std::nullopt;
  for (std::size_t i = 3; i < out.bgra.size(); i += 4) out.bgra[i] = 255;
  return out;
}

}  // namespace qb::win
