/*
 * Starts a helper process with its standard output on a pipe, reads that output a line at a time,
 * and ends the process when its owner goes. If the pipe or the process can't be created, the
 * constructor doesn't throw: line() then gives "" and wait_exit() gives none. The waits for a line
 * and for a condition poll in steps of about 10 ms against a tick deadline.
 */
#include "windows/support.h"

namespace qb::wintest {

std::wstring helper_path() {
  std::wstring self = win::own_executable();
  // Without a separator, npos + 1 wraps to 0 and the bare file name remains.
  return self.substr(0, self.find_last_of(L"\\/") + 1) + L"win_helper.exe";
}

Helper::Helper(const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) return;
  // Both ends were created inheritable; the child needs just the write end.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  std::wstring line = win::run_command(helper_path(), args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(helper_path().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
  }
  // While this copy stayed open, the pipe would not break when the helper exits, and line() would
  // wait out its timeout.
  CloseHandle(write_end);
  out_ = read_end;
}

Helper::~Helper() {
  if (process_) {
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
    // TerminateProcess returns before the process is gone.
    WaitForSingleObject(process_, 5000);
    CloseHandle(process_);
  }
  if (out_) CloseHandle(out_);
}

std::string Helper::line(int timeout_ms) {
  const DWORD deadline = GetTickCount() + static_cast<DWORD>(timeout_ms);
  for (;;) {
    auto nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string out = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      if (!out.empty() && out.back() == '\r') out.pop_back();
      return out;
    }
    DWORD available = 0;
    // Peeking first matters: ReadFile on an empty pipe would block past the deadline.
    if (!out_ || !PeekNamedPipe(out_, nullptr, 0, nullptr, &available, nullptr)) return "";
    if (available > 0) {
      char buf[256];
      DWORD n = 0;
      if (!ReadFile(out_, buf, std::min<DWORD>(available, sizeof buf), &n, nullptr)) return "";
      buffered_.append(buf, n);
      continue;
    }
    // The signed difference survives the tick count's wrap: deadline 5 minus now 0xFFFFFFFB is 10
    // ms left.
    if (static_cast<int>(deadline - GetTickCount()) <= 0) return "";
    Sleep(10);
  }
}

std::optional<DWORD> Helper::wait_exit(int timeout_ms) {
  if (!process_ || WaitForSingleObject(process_, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

bool pump_until(const std::function<bool()>& done, int timeout_ms) {
  const DWORD deadline = GetTickCount() + static_cast<DWORD>(timeout_ms);
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (static_cast<int>(deadline - GetTickCount()) <= 0) return done();
    // Wakes early for a message; the 10 ms limit lets done() notice changes that post none.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

std::string window_text(HWND w) {
  wchar_t buf[1024] = {0};
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutW(w, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_BLOCK, 5000,
                           &n))
    return "";
  return win::narrow(std::wstring_view(buf, n));
}

}  // namespace qb::wintest
