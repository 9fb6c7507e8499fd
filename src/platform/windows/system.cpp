// Environment, app-data folder, start at log-on, and the link opener.
#include <shlobj.h>

#include "platform/windows/win.h"

namespace qb::win {

namespace {

// Wraps the Win32 calls for environment variables, known folders, the per-user Run entry and
// opening links, converting between the program's narrow strings and Windows' wide ones. Failures
// come back as an empty optional, an empty string or false, not as exceptions of its own. The
// machine and login names are taken from the environment first and from the system call only when
// the variable is unset or empty.
std::optional<std::wstring> env_w(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  // The first call counts the NUL, the second does not: for "abc" n is 4 and then 3. A variable
  // set to nothing gives 1 and then 0, so it yields an empty string and not nullopt.
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return value;
}

}  // namespace

std::wstring own_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A cut path is reported with n equal to the buffer size, so only a smaller n proves that it
    // is whole.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);  // a long path (\\?\...) was cut
  }
}

bool WinAutostart::enable() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  std::wstring exe = own_executable();
  std::wstring command = run_command(exe, args_);
  // The stored size is in bytes and includes the NUL: a command of 10 units takes 22 bytes. An
  // empty exe means its path could not be read, and nothing is written then.
  bool ok =
      !exe.empty() &&
      RegSetValueExW(key, widen(name_).c_str(), 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(command.c_str()),
                     static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

bool WinAutostart::disable() {
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &key);
  // No Run key means there is no entry to remove, which is the state asked for; a missing value
  // counts as success below for the same reason.
  if (rc == ERROR_FILE_NOT_FOUND) return true;
  if (rc != ERROR_SUCCESS) return false;
  rc = RegDeleteValueW(key, widen(name_).c_str());
  RegCloseKey(key);
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

bool WinOpener::open_url(const std::string& url) {
  if (!url_allowed(url)) return false;
  // The "open" verb on an address the filter let through: never a program or a path.
  auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW returns a number dressed as a handle: values above 32 mean success, lower ones
  // are error codes.
  return rc > 32;
}

std::optional<std::string> WinSystem::env(const std::string& name) {
  auto v = env_w(widen(name).c_str());
  if (!v) return std::nullopt;
  return narrow(*v);
}

std::optional<std::string> WinSystem::app_data_dir(const std::string& identifier) {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::string> out;
  // Only the name is built; the folder is not created here.
  if (SUCCEEDED(hr) && path && path[0]) out = narrow(path) + "\\" + identifier;
  // Must be called even when the lookup failed; a null pointer is fine.
  CoTaskMemFree(path);
  return out;
}

std::string WinSystem::host_name() {
  if (auto v = env_w(L"COMPUTERNAME"); v && !v->empty()) return narrow(*v);
  wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1];
  // On input n is the room including the NUL, on return the length without it, so the view below
  // takes n as it is.
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(buf, &n)) return "";
  return narrow(std::wstring_view(buf, n));
}

std::string WinSystem::login_name() {
  if (auto v = env_w(L"USERNAME"); v && !v->empty()) return narrow(*v);
  wchar_t buf[257];
  DWORD n = 257;
  // Zero is ruled out because n - 1 would wrap around.
  if (!GetUserNameW(buf, &n) || n == 0) return "";
  return narrow(std::wstring_view(buf, n - 1));  // n counts the NUL
}

}  // namespace qb::win
