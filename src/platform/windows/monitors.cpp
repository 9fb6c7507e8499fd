// The board window's helpers that are not the web view: the monitors it may cover
// and the native blur behind it.
#include <dwmapi.h>

#include "platform/windows/win.h"

namespace qb::win {

namespace {

// Windows 11's backdrop attribute and kinds; older headers lack them.
constexpr DWORD ATTRIBUTE_SYSTEMBACKDROP_TYPE = 38;
constexpr int BACKDROP_NONE = 1;
constexpr int BACKDROP_TRANSIENT = 3;  // acrylic

Rect rect_of(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

// GetDpiForMonitor lives in shcore.dll from Windows 8.1 on: looked up, not linked.
UINT dpi_of(HMONITOR monitor) {
  using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static GetDpi get = [] {
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    return shcore ? reinterpret_cast<GetDpi>(
                        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                  : nullptr;
  }();
  UINT x = 96, y = 96;
  if (get && get(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y) == S_OK && x > 0) return x;
  HDC screen = GetDC(nullptr);
  if (!screen) return 96;
  int d = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return d > 0 ? static_cast<UINT>(d) : 96;
}

std::optional<Monitor> describe(HMONITOR handle) {
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (!handle || !GetMonitorInfoW(handle, &mi)) return std::nullopt;
  Monitor m;
  m.rect = rect_of(mi.rcMonitor);
  m.work = rect_of(mi.rcWork);
  m.primary = (mi.dwFlags & MONITORINFOF_PRIMARY) != 0;
  m.dpi = dpi_of(handle);
  return m;
}

BOOL CALLBACK add_monitor(HMONITOR handle, HDC, LPRECT, LPARAM list) {
  if (auto m = describe(handle)) {
    auto& out = *reinterpret_cast<std::vector<Monitor>*>(list);
    // The primary first: the list's first entry is where the board goes by default.
    if (m->primary)
      out.insert(out.begin(), *m);
    else
      out.push_back(*m);
  }
  return TRUE;
}

}  // namespace

std::optional<std::vector<Monitor>> monitors() {
  std::vector<Monitor> out;
  if (!EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&out)) ||
      out.empty())
    return std::nullopt;
  return out;
}

std::optional<Monitor> monitor_at(Point p) {
  return describe(MonitorFromPoint(POINT{p.x, p.y}, MONITOR_DEFAULTTONEAREST));
}

BackdropWay backdrop_way(DWORD build) {
  // The system backdrop attribute from Windows 11 22H2; the composition accent's acrylic
  // from Windows 10 1803; before that the accent's plain blur.
  if (build >= 22621) return BackdropWay::system_backdrop;
  if (build >= 17134) return BackdropWay::acrylic_accent;
  return BackdropWay::blur_accent;
}

DWORD windows_build() {
  // GetVersionEx answers for the manifest's systems; ntdll tells the truth.
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  static const DWORD build = [] {
    auto get = reinterpret_cast<GetVersion>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    return get && get(&info) == 0 ? info.dwBuildNumber : 0;
  }();
  return build;
}

bool set_backdrop(HWND window, Backdrop backdrop) {
  if (!IsWindow(window)) return false;
  const bool on = backdrop == Backdrop::strong;
  const BackdropWay way = backdrop_way(windows_build());
  // The blur shows only where the frame reaches into the client area: all of it, or none.
  MARGINS margins =
      on && way == BackdropWay::system_backdrop ? MARGINS{-1, -1, -1, -1} : MARGINS{0, 0, 0, 0};
  const bool framed = SUCCEEDED(DwmExtendFrameIntoClientArea(window, &margins));
  bool typed = false;
  if (way == BackdropWay::system_backdrop || !on) {
    const int kind = on ? BACKDROP_TRANSIENT : BACKDROP_NONE;
    typed =
        SUCCEEDED(DwmSetWindowAttribute(window, ATTRIBUTE_SYSTEMBACKDROP_TYPE, &kind, sizeof kind));
  }
  if (way != BackdropWay::system_backdrop) {
    // Windows 10's composition accent, undocumented but stable since 1507: looked up.
    struct Accent {
      int state;
      DWORD flags;
      DWORD gradient;  // ABGR tint of the acrylic
      DWORD animation;
    };
    struct CompositionData {
      DWORD attribute;  // 19: the accent policy
      void* data;
      SIZE_T size;
    };
    using SetComposition = BOOL(WINAPI*)(HWND, CompositionData*);
    static auto set_composition = reinterpret_cast<SetComposition>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetWindowCompositionAttribute")));
    constexpr int ACCENT_DISABLED = 0, ACCENT_BLUR = 3, ACCENT_ACRYLIC = 4;
    Accent accent{
        on ? (way == BackdropWay::acrylic_accent ? ACCENT_ACRYLIC : ACCENT_BLUR) : ACCENT_DISABLED,
        0, on ? 0x01000000u : 0u, 0};
    CompositionData data{19, &accent, sizeof accent};
    const bool accented = set_composition && set_composition(window, &data);
    typed = on ? accented : typed || accented;
  }
  // Clearing succeeds when any call took; the effect needs its own.
  return on ? typed && (framed || way != BackdropWay::system_backdrop) : framed || typed;
}

}  // namespace qb::win
