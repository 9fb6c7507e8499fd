// The updater below the seam on Windows: GETs on the WinHTTP request core (http.h) with
// a size cap, time-outs that end a stalled or endless transfer and redirects followed
// here (never from https to anything else); the package is an MSI written to a fresh
// file of this user's and installed by msiexec in passive mode, which starts the
// program again afterwards.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "platform/windows/http.h"
#include "platform/windows/win.h"

namespace qb::win {

namespace {

using Clock = std::chrono::steady_clock;

using Limits = TransferLimits;
// A manifest is small and must come quickly; a package may take long on a slow line
// as long as it keeps coming.
constexpr Limits MANIFEST{std::chrono::seconds{10}, std::chrono::seconds{15},
                          std::chrono::seconds{30}};
constexpr Limits PACKAGE{std::chrono::seconds{10}, std::chrono::seconds{30},
                         std::chrono::seconds{0}};
constexpr int MAX_REDIRECTS = 5;
// A transfer without a whole time-out still ends a stalled wait; this only bounds the
// call's arithmetic (WinHTTP takes waits up to 24 days).
constexpr std::chrono::milliseconds NO_END = std::chrono::hours{24 * 20};

platform::Fetched failure(std::string text) {
  platform::Fetched f;
  f.error = std::move(text);
  return f;
}

bool has_scheme(const std::string& url, const std::string& scheme) {
  if (url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

}  // namespace

platform::Fetched winhttp_get(const std::string& start_url, std::size_t max_bytes,
                              const TransferLimits& limits, const platform::ChunkFn* on_chunk) {
  const bool bounded = limits.total.count() > 0;
  const auto deadline = Clock::now() + (bounded ? std::chrono::milliseconds(limits.total) : NO_END);
  HttpSessionPtr session = open_http_session(limits.connect);
  const bool secure_start = has_scheme(start_url, "https");
  std::string url = start_url;
  for (int hop = 0;; ++hop) {
    if (!has_scheme(url, "https") && !has_scheme(url, "http"))
      return failure("the address is not a web address");
    // A redirect never takes an https request anywhere but https.
    if (secure_start && !has_scheme(url, "https")) return failure("a redirect left https");
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 1) return failure("the transfer timed out");
    HttpTransfer transfer;
    transfer.accept = on_chunk ? L"application/octet-stream" : L"*/*";
    transfer.stall = limits.stall;
    transfer.on_chunk = on_chunk;
    HttpAnswer answer =
        http_exchange(*session, HttpRequest{url, nullptr, {}, max_bytes}, left, &transfer);
    if (answer.failed) return failure(transfer.why);
    if (answer.status >= 300 && answer.status <= 399 && answer.redirected) {
      if (hop >= MAX_REDIRECTS) return failure("too many redirects");
      url = std::move(answer.location);
      continue;
    }
    if (answer.status < 200 || answer.status > 299)
      return failure("the server answered with status " + std::to_string(answer.status));
    platform::Fetched ok;
    ok.body.assign(answer.body.begin(), answer.body.end());
    return ok;
  }
}

namespace {

// A folder of this user's that did not exist before: nothing can have been planted in it.
std::optional<std::wstring> fresh_folder() {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return std::nullopt;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::wstring dir = std::wstring(temp) + L"Quillboard-update-" +
                       std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt);
    if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
  }
  return std::nullopt;
}

std::string system_reason(const std::string& what) {
  return what + " (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

std::wstring passive_install_command(const std::wstring& msiexec, const std::wstring& package) {
  // QB_RELAUNCH: the installer starts the program once the files are in place.
  return L"\"" + msiexec + L"\" /i \"" + package + L"\" /passive QB_RELAUNCH=1";
}

platform::Fetched WinUpdater::fetch(const std::string& url, std::size_t max_bytes) {
  return winhttp_get(url, max_bytes, MANIFEST, nullptr);
}

platform::Fetched WinUpdater::download(const std::string& url, std::size_t max_bytes,
                                       std::chrono::seconds time_limit,
                                       const platform::ChunkFn& on_chunk) {
  Limits limits = PACKAGE;
  limits.total = time_limit;
  return winhttp_get(url, max_bytes, limits, &on_chunk);
}

std::string WinUpdater::replace_program(const std::vector<std::uint8_t>& package) {
  std::optional<std::wstring> dir = fresh_folder();
  if (!dir) return system_reason("cannot make a folder for the installer");
  const std::wstring path = *dir + L"\\Quillboard.msi";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return system_reason("cannot write the installer");
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < package.size()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(package.size() - done, 1 << 20));
    ok = WriteFile(file, package.data() + done, chunk, &wrote, nullptr) && wrote == chunk;
    done += wrote;
  }
  ok = ok && FlushFileBuffers(file);
  std::string failed = ok ? "" : system_reason("cannot write the installer");
  CloseHandle(file);
  if (!failed.empty()) {
    DeleteFileW(path.c_str());
    RemoveDirectoryW(dir->c_str());
    return failed;
  }
  package_ = path;
  return "";
}

std::string WinUpdater::restore_program() {
  if (package_.empty()) return "";
  const std::wstring dir = package_.substr(0, package_.rfind(L'\\'));
  DeleteFileW(package_.c_str());
  RemoveDirectoryW(dir.c_str());
  package_.clear();
  return "";
}

std::string WinUpdater::start_program_and_exit() {
  if (package_.empty()) return "no installer was written";
  wchar_t system[MAX_PATH + 1];
  UINT n = GetSystemDirectoryW(system, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return system_reason("cannot find the system folder");
  const std::wstring msiexec = std::wstring(system) + L"\\msiexec.exe";
  std::wstring line = passive_install_command(msiexec, package_);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(msiexec.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi))
    return system_reason("cannot start the installer");
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // The installer replaces the program's files: this process must be gone by then.
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), 0);
  return "";
}

}  // namespace qb::win
