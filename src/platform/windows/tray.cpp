// The tray icon (Shell_NotifyIcon, version 4) and its menu. The icon reports to the
// loop's window; a left click opens the board, the context menu key or a right click
// the menu.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/windows/win.h"

namespace qb::win {

namespace {

constexpr UINT ICON_ID = 1;
constexpr std::size_t TIP_UNITS = 128;  // szTip, its NUL included

// A menu label shows "&" as a mnemonic mark unless it is doubled.
std::wstring menu_label(const std::string& text) {
  std::wstring out;
  for (wchar_t c : widen(text)) {
    if (c == L'&') out += L'&';
    out += c;
  }
  return out;
}

HICON icon_from_png(const std::string& path) {
  if (path.empty()) return nullptr;
  std::ifstream in(std::filesystem::path(widen(path)), std::ios::binary);
  std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (png.empty()) return nullptr;
  // Icon resources may hold PNG data since Vista; the shell scales the one size given.
  const int size = GetSystemMetrics(SM_CXSMICON);
  return CreateIconFromResourceEx(reinterpret_cast<PBYTE>(png.data()),
                                  static_cast<DWORD>(png.size()), TRUE, 0x00030000, size, size,
                                  LR_DEFAULTCOLOR);
}

HICON app_icon(const std::string& path) {
  if (HICON icon = icon_from_png(path)) return icon;
  // The program's own icon group (32512), at the tray's size, then the system's icon.
  const int size = GetSystemMetrics(SM_CXSMICON);
  if (HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512),
                                                 IMAGE_ICON, size, size, LR_DEFAULTCOLOR)))
    return icon;
  return LoadIconW(nullptr, IDI_APPLICATION);
}

TrayIconEvent::Button button_of(UINT event) {
  switch (event) {
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
      return TrayIconEvent::Button::Right;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
      return TrayIconEvent::Button::Middle;
    default:
      return TrayIconEvent::Button::Left;
  }
}

std::optional<TrayIconEvent> icon_event(UINT event) {
  TrayIconEvent e;
  e.button = button_of(event);
  switch (event) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      e.kind = TrayIconEvent::Kind::Click;
      e.state = TrayIconEvent::State::Down;
      return e;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      e.kind = TrayIconEvent::Kind::Click;
      e.state = TrayIconEvent::State::Up;
      return e;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
      e.kind = TrayIconEvent::Kind::DoubleClick;
      e.state = TrayIconEvent::State::Down;
      return e;
    case WM_MOUSEMOVE:
      e.kind = TrayIconEvent::Kind::Move;
      return e;
    case NIN_POPUPOPEN:
      e.kind = TrayIconEvent::Kind::Enter;
      return e;
    case NIN_POPUPCLOSE:
      e.kind = TrayIconEvent::Kind::Leave;
      return e;
    default:
      return std::nullopt;
  }
}

}  // namespace

HMENU build_tray_menu(const std::vector<MenuItem>& items) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return nullptr;
  UINT command = 1;  // the item's place in items, plus one: 0 means "nothing chosen"
  for (const MenuItem& item : items) {
    BOOL ok = FALSE;
    if (item.kind == MenuItem::Kind::Separator) {
      ok = AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      UINT flags =
          MF_STRING | (item.kind == MenuItem::Kind::Check && item.checked ? MF_CHECKED : 0);
      ok = AppendMenuW(menu, flags, command, menu_label(item.text).c_str());
    }
    if (!ok) {
      DestroyMenu(menu);
      return nullptr;
    }
    ++command;
  }
  return menu;
}

NOTIFYICONDATAW WinTray::icon_data() {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = loop_.window();
  nid.uID = ICON_ID;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  nid.uCallbackMessage = CALLBACK_MESSAGE;
  nid.hIcon = icon_;
  std::size_t n = std::min(tooltip_.size(), TIP_UNITS - 1);
  // Never end the tip inside a surrogate pair.
  if (n > 0 && n < tooltip_.size() && IS_HIGH_SURROGATE(tooltip_[n - 1])) --n;
  tooltip_.copy(nid.szTip, n);
  nid.szTip[n] = L'\0';
  nid.uVersion = NOTIFYICON_VERSION_4;
  return nid;
}

bool WinTray::add_icon() {
  NOTIFYICONDATAW nid = icon_data();
  if (!Shell_NotifyIconW(NIM_ADD, &nid)) return false;
  return Shell_NotifyIconW(NIM_SETVERSION, &nid) != 0;
}

void WinTray::on_callback(LPARAM lparam) {
  const UINT event = LOWORD(lparam);
  if (event == WM_CONTEXTMENU || (event == WM_LBUTTONUP && menu_on_left_)) {
    POINT p{0, 0};
    GetCursorPos(&p);
    show_menu(p.x, p.y);
    if (event == WM_CONTEXTMENU) return;
  }
  if (auto e = icon_event(event); e && handlers_.icon) handlers_.icon(*e);
}

void WinTray::show_menu(int x, int y) {
  HMENU menu = build_tray_menu(menu_);
  if (!menu) return;
  // Without the foreground the menu would not close on a click elsewhere.
  SetForegroundWindow(loop_.window());
  UINT chosen = static_cast<UINT>(TrackPopupMenuEx(
      menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, x, y, loop_.window(), nullptr));
  PostMessageW(loop_.window(), WM_NULL, 0, 0);
  DestroyMenu(menu);
  // The items are looked up after the menu closed: a handler may replace them.
  if (chosen >= 1 && chosen <= menu_.size() && handlers_.menu) {
    std::string id = menu_[chosen - 1].id;
    handlers_.menu(id);
  }
}

bool WinTray::create(const std::string& id, const std::string& icon_png_path,
                     const std::string& tooltip, const std::vector<MenuItem>& menu,
                     bool menu_on_left_click, TrayHandlers handlers) {
  if (id != "main") return false;
  return on_main<bool>(loop_, [&] {
    if (created_) return false;
    icon_ = app_icon(icon_png_path);
    tooltip_ = widen(tooltip);
    menu_ = menu;
    menu_on_left_ = menu_on_left_click;
    handlers_ = std::move(handlers);
    loop_.on_message(CALLBACK_MESSAGE, [this](WPARAM, LPARAM lparam, LRESULT& result) {
      on_callback(lparam);
      result = 0;
      return true;
    });
    // The shell starts again (explorer restarted): our icon must be added again.
    UINT restarted = RegisterWindowMessageW(L"TaskbarCreated");
    if (restarted)
      loop_.on_message(restarted, [this](WPARAM, LPARAM, LRESULT&) {
        if (created_) add_icon();
        return false;
      });
    loop_.before_exit([this] { remove(); });
    created_ = add_icon();
    return created_;
  });
}

bool WinTray::remove() {
  return on_main<bool>(loop_, [this] {
    if (!created_) return false;
    created_ = false;
    NOTIFYICONDATAW nid = icon_data();
    return Shell_NotifyIconW(NIM_DELETE, &nid) != 0;
  });
}

bool WinTray::exists(const std::string& id) {
  return id == "main" && on_main<bool>(loop_, [this] { return created_; });
}

bool WinTray::set_tooltip(const std::string& id, const std::string& tooltip) {
  if (id != "main") return false;
  return on_main<bool>(loop_, [&] {
    if (!created_) return false;
    tooltip_ = widen(tooltip);
    NOTIFYICONDATAW nid = icon_data();
    return Shell_NotifyIconW(NIM_MODIFY, &nid) != 0;
  });
}

bool WinTray::set_menu(const std::string& id, const std::vector<MenuItem>& menu) {
  if (id != "main") return false;
  return on_main<bool>(loop_, [&] {
    if (!created_) return false;
    // The menu is built from these at each opening.
    menu_ = menu;
    return true;
  });
}

}  // namespace qb::win
