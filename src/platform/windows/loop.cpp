// The main thread's message loop: posted work, and the hidden window that the tray,
// the hotkeys and the shell's broadcasts talk to.
#include <cstdio>

#include "base/fatal.h"
#include "platform/loop_common.h"
#include "platform/windows/win.h"

namespace qb::win {

namespace {

constexpr UINT RUN_POSTED = WM_APP;
constexpr const wchar_t* CLASS_NAME = L"QuillboardLoop";

}  // namespace

std::wstring restart_command(const std::wstring& exe, const std::wstring& command_line) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(command_line.c_str(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv && i < argc; ++i)
    if (std::wstring_view(argv[i]) != L"--hidden") args.push_back(narrow(argv[i]));
  if (argv) LocalFree(argv);
  return run_command(exe, args);
}

LRESULT CALLBACK WinLoop::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* loop = reinterpret_cast<WinLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (loop && message == RUN_POSTED) {
    loop->run_posted();
    return 0;
  }
  if (loop) {
    auto it = loop->handlers_.find(message);
    LRESULT result = 0;
    // A copy: a handler may replace itself.
    if (it != loop->handlers_.end()) {
      MessageHandler handler = it->second;
      if (handler(wparam, lparam, result)) return result;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void WinLoop::start() {
  if (window_) return;
  main_thread_ = GetCurrentThreadId();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = CLASS_NAME;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    fatal("cannot register the loop's window class");
  // A top-level window, never shown: message-only windows get no broadcasts (the
  // shell's "TaskbarCreated"), and the tray's menu wants a window it can bring forward.
  window_ = CreateWindowExW(WS_EX_TOOLWINDOW, CLASS_NAME, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                            nullptr, wc.hInstance, nullptr);
  if (!window_) fatal("cannot create the loop's window");
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

void WinLoop::run() {
  MSG msg;
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1) fatal("the message loop failed");
    if (got == 0) continue;  // WM_QUIT: the process ends only by exit
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void WinLoop::run_posted() {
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

void WinLoop::post(std::function<void()> fn) {
  bool first = false;
  {
    std::lock_guard<std::mutex> hold(mu_);
    first = posted_.empty();
    posted_.push_back(std::move(fn));
  }
  // One message drains the whole queue: a busy loop cannot fill the message queue.
  if (first && !PostMessageW(window_, RUN_POSTED, 0, 0)) fatal("cannot post to the main thread");
}

void WinLoop::call_on_main(const std::function<void()>& fn) {
  // Before start there is no loop yet: the one thread is the main thread.
  if (on_main_thread() || !window_) {
    fn();
    return;
  }
  platform::post_and_wait(*this, fn);
}

void WinLoop::spawn_task(std::function<void()> fn) { qb::start_detached(std::move(fn)); }

bool WinLoop::on_main_thread() const { return GetCurrentThreadId() == main_thread_; }

void WinLoop::on_message(UINT message, MessageHandler handler) {
  handlers_[message] = std::move(handler);
}

void WinLoop::before_exit(std::function<void()> fn) { before_exit_.push_back(std::move(fn)); }

void WinLoop::end_process(int code, bool restart) {
  for (auto& fn : before_exit_) fn();
  std::fflush(nullptr);
  if (restart) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The new copy shows its board, as after any start by hand: "--hidden" stays behind.
    std::wstring line = restart_command(own_executable(), GetCommandLineW());
    if (CreateProcessW(own_executable().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    } else {
      std::fprintf(stderr, "restart failed; exiting\n");
    }
  }
  // Worker threads are never joined, so no static clean-up may run under them.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
}

void WinLoop::exit(int code) {
  post([this, code] { end_process(code, false); });
}

void WinLoop::restart(int code) {
  post([this, code] { end_process(code, true); });
}

}  // namespace qb::win
