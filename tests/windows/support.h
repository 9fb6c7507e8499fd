// What the Win32 layer's tests share: the helper program in another process, and a
// message pump for the test's own windows.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/windows/win.h"

namespace qb::wintest {

// win_helper.exe beside the running test.
std::wstring helper_path();

// The helper running one of its roles; ended (if still running) when this goes.
class Helper {
 public:
  explicit Helper(const std::vector<std::string>& args);
  ~Helper();
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  // The next line the helper printed; empty when none came within timeout_ms.
  std::string line(int timeout_ms = 20000);
  // The exit code, or none when it still runs after timeout_ms.
  std::optional<DWORD> wait_exit(int timeout_ms);
  DWORD pid() const { return pid_; }

 private:
  HANDLE process_ = nullptr;
  HANDLE out_ = nullptr;
  DWORD pid_ = 0;
  std::string buffered_;
};

// Serves this thread's messages until done() or the timeout; gives done()'s last answer.
bool pump_until(const std::function<bool()>& done, int timeout_ms);

// A text of a window in another process (WM_GETTEXT crosses processes).
std::string window_text(HWND w);

}  // namespace qb::wintest
