// Another process for the Win32 layer's tests. Each role prints one line once it is
// ready, then serves its messages until the test ends it:
//   clip TEXT [NAME | NAME=DWORD | NAME~BYTES]...  owns the clipboard with TEXT ("-": no
//                                   text) and the named formats (empty, a DWORD, or
//                                   BYTES bytes of 0xFF)
//   hold MS                         keeps the clipboard open for MS milliseconds, then
//                                   prints "closed"
//   edit                            a window with an edit control; prints its handle
//   hotkey MODS VK                  holds a hotkey; prints "ready" or "failed"
//   quit CODE                       a loop that a worker thread ends with exit(CODE);
//                                   prints "ending" from the loop's last hook
//   instance FOLDER OUT [ARGS...]   the single instance for FOLDER; a hand-over it
//                                   receives is appended to the file OUT
// and some that print one answer and end:
//   text HWND                       the text of a window of another process
//   acl PATH                        "owner-only" when the file's access list grants this
//                                   account alone (and the system), else what it holds
//   topmost TITLE                   "topmost X Y W H", "not topmost X Y W H" or "none"
//                                   for the visible top-level window of that title
#include <aclapi.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/windows/win.h"

namespace {

using qb::win::narrow;
using qb::win::widen;

std::vector<std::string> arguments() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.push_back(narrow(argv[i]));
  LocalFree(argv);
  return out;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void serve() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  ExitProcess(0);
}

HWND plain_window(const wchar_t* cls, DWORD style, HWND parent) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = cls;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClassExW(&wc);
  return CreateWindowExW(0, cls, L"helper", style, 100, 100, 400, 200, parent, nullptr,
                         wc.hInstance, nullptr);
}

HGLOBAL block_of(const void* bytes, std::size_t size) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
  void* p = GlobalLock(h);
  if (size) std::memcpy(p, bytes, size);
  GlobalUnlock(h);
  return h;
}

int clip(const std::vector<std::string>& args) {
  HWND owner = plain_window(L"HelperClipOwner", 0, HWND_MESSAGE);
  if (!OpenClipboard(owner)) {
    say("failed");
    return 1;
  }
  EmptyClipboard();
  if (args[2] != "-") {
    std::wstring text = widen(args[2]);
    SetClipboardData(CF_UNICODETEXT, block_of(text.c_str(), (text.size() + 1) * 2));
  }
  for (std::size_t i = 3; i < args.size(); ++i) {
    const std::string& format_arg = args[i];
    auto eq = format_arg.find('=');
    auto tilde = format_arg.find('~');
    std::string name = format_arg.substr(0, std::min(eq, tilde));
    UINT format = RegisterClipboardFormatW(widen(name).c_str());
    if (eq != std::string::npos) {
      DWORD value = static_cast<DWORD>(std::stoul(format_arg.substr(eq + 1)));
      SetClipboardData(format, block_of(&value, sizeof value));
    } else if (tilde != std::string::npos) {
      std::string bytes(std::stoul(format_arg.substr(tilde + 1)), '\xFF');
      SetClipboardData(format, block_of(bytes.data(), bytes.size()));
    } else {
      SetClipboardData(format, block_of("", 0));
    }
  }
  CloseClipboard();
  say("ready");
  serve();
}

int hold(const std::vector<std::string>& args) {
  HWND owner = plain_window(L"HelperClipHolder", 0, HWND_MESSAGE);
  if (!OpenClipboard(owner)) {
    say("failed");
    return 1;
  }
  say("ready");
  Sleep(static_cast<DWORD>(std::stoul(args[2])));
  CloseClipboard();
  say("closed");
  serve();
}

int edit() {
  HWND top = plain_window(L"HelperEditTop", WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr);
  HWND field = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 300, 30,
                               top, nullptr, GetModuleHandleW(nullptr), nullptr);
  // The top window hands its focus to the field whenever it is activated.
  SetWindowLongPtrW(top, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(field));
  SetWindowLongPtrW(top, GWLP_WNDPROC,
                    reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) {
                      if (m == WM_SETFOCUS) {
                        SetFocus(reinterpret_cast<HWND>(GetWindowLongPtrW(w, GWLP_USERDATA)));
                        return LRESULT(0);
                      }
                      return DefWindowProcW(w, m, wp, lp);
                    }));
  SetForegroundWindow(top);
  SetFocus(field);
  say(std::to_string(reinterpret_cast<std::uintptr_t>(top)) + " " +
      std::to_string(reinterpret_cast<std::uintptr_t>(field)));
  serve();
}

int hotkey(const std::vector<std::string>& args) {
  UINT mods = static_cast<UINT>(std::stoul(args[2]));
  UINT vk = static_cast<UINT>(std::stoul(args[3]));
  if (!RegisterHotKey(nullptr, 1, mods, vk)) {
    say("failed " + std::to_string(GetLastError()));
    return 1;
  }
  say("ready");
  serve();
}

int quit(const std::vector<std::string>& args) {
  static qb::win::WinLoop loop;
  loop.start();
  loop.before_exit([] { say("ending"); });
  const int code = std::stoi(args[2]);
  std::thread([code] {
    // From another thread, as the tray's "quit" may come: the loop ends the process.
    std::string where;
    loop.call_on_main([&] { where = loop.on_main_thread() ? "main" : "elsewhere"; });
    say(where);
    loop.exit(code);
  }).detach();
  loop.run();
}

int instance(const std::vector<std::string>& args) {
  static qb::win::WinLoop loop;
  loop.start();
  const std::string out = args[3];
  qb::win::claim_single_instance(
      loop, "qb.test", "Helper", args[2],
      [out](const std::vector<std::string>& got, const std::string& cwd) {
        std::ofstream f(std::filesystem::path(widen(out)), std::ios::app);
        std::string line;
        // The first argument is the program's path: only the others tell the start apart.
        for (std::size_t i = 1; i < got.size(); ++i) line += (i > 1 ? "|" : "") + got[i];
        f << line << " cwd=" << (cwd.empty() ? "none" : "given") << "\n";
      });
  say("first");
  loop.run();
}

int text(const std::vector<std::string>& args) {
  HWND w = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(args[2])));
  wchar_t buf[4096] = {};
  SendMessageTimeoutW(w, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000,
                      nullptr);
  say(narrow(buf));
  return 0;
}

std::vector<unsigned char> own_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  auto* first = static_cast<unsigned char*>(sid);
  return {first, first + GetLengthSid(sid)};
}

int acl(const std::vector<std::string>& args) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(widen(args[2]).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    say("unreadable");
    return 1;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  const bool is_protected = (control & SE_DACL_PROTECTED) != 0;
  std::vector<unsigned char> me = own_sid();
  int ours = 0, others = 0;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = &allowed->SidStart;
    auto* first = static_cast<unsigned char*>(sid);
    bool mine = std::vector<unsigned char>(first, first + GetLengthSid(sid)) == me;
    // The system account reaches every file anyway; wine lists it on each one.
    bool system = IsWellKnownSid(sid, WinLocalSystemSid);
    if (allowed->Header.AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && (mine || system))
      ours += mine ? 1 : 0;
    else
      ++others;
  }
  LocalFree(sd);
  // Wine keeps no "protected" mark, so the entries alone tell.
  if (dacl && ours >= 1 && others == 0)
    say("owner-only");
  else
    say("protected=" + std::to_string(is_protected) + " ours=" + std::to_string(ours) +
        " others=" + std::to_string(others));
  return 0;
}

int topmost(const std::vector<std::string>& args) {
  HWND w = FindWindowW(nullptr, widen(args[2]).c_str());
  if (!w || !IsWindowVisible(w)) {
    say("none");
    return 0;
  }
  RECT r{};
  GetWindowRect(w, &r);
  say(std::string((GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) ? "topmost" : "not topmost") +
      " " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
      std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top));
  return 0;
}

}  // namespace

int main() {
  std::vector<std::string> args = arguments();
  if (args.size() >= 3 && args[1] == "clip") return clip(args);
  if (args.size() >= 3 && args[1] == "hold") return hold(args);
  if (args.size() >= 2 && args[1] == "edit") return edit();
  if (args.size() >= 4 && args[1] == "hotkey") return hotkey(args);
  if (args.size() >= 3 && args[1] == "quit") return quit(args);
  if (args.size() >= 4 && args[1] == "instance") return instance(args);
  if (args.size() >= 3 && args[1] == "text") return text(args);
  if (args.size() >= 3 && args[1] == "acl") return acl(args);
  if (args.size() >= 3 && args[1] == "topmost") return topmost(args);
  say("unknown role");
  return 2;
}
