// The updater below the seam on Windows: GETs over WinHTTP with a size cap, time-outs
// that end a stalled or endless transfer and redirects followed here (never from https
// to anything else); the package is an MSI written to a fresh file of this user's and
// installed by msiexec in passive mode, which starts the program again afterwards.
#include "platform/windows/win.h"
// win.h (windows.h) first: this needs its types.
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "config/build_config.h"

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

struct Internet {
  HINTERNET h = nullptr;
  explicit Internet(HINTERNET value) : h(value) {}
  ~Internet() {
    if (h) WinHttpCloseHandle(h);
  }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
};

platform::Fetched failure(std::string text) {
  platform::Fetched f;
  f.error = std::move(text);
  return f;
}

std::string winhttp_reason(DWORD err) {
  if (err == ERROR_WINHTTP_TIMEOUT) return "the transfer timed out";
  if (err == ERROR_WINHTTP_CANNOT_CONNECT || err == ERROR_WINHTTP_NAME_NOT_RESOLVED)
    return "the server could not be reached";
  if (err == ERROR_WINHTTP_SECURE_FAILURE) return "the server's certificate was refused";
  return "the transfer failed (WinHTTP error " + std::to_string(err) + ")";
}

std::optional<std::wstring> header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring out(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, out.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  out.resize(size / sizeof(wchar_t));
  return out;
}

// A plain decimal Content-Length; none when absent or not one.
std::optional<std::uint64_t> content_length(HINTERNET request) {
  auto text = header(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (wchar_t c : *text) {
    if (c < L'0' || c > L'9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return n;
}

// A Location, resolved against the address that answered.
std::optional<std::wstring> redirect_target(const std::wstring& base, const std::wstring& loc) {
  if (loc.rfind(L"https://", 0) == 0 || loc.rfind(L"http://", 0) == 0) return loc;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(base.c_str(), 0, 0, &parts)) return std::nullopt;
  std::wstring origin = std::wstring(parts.lpszScheme, parts.dwSchemeLength) + L"://" +
                        std::wstring(parts.lpszHostName, parts.dwHostNameLength);
  const bool default_port =
      (parts.nScheme == INTERNET_SCHEME_HTTPS && parts.nPort == INTERNET_DEFAULT_HTTPS_PORT) ||
      (parts.nScheme == INTERNET_SCHEME_HTTP && parts.nPort == INTERNET_DEFAULT_HTTP_PORT);
  if (!default_port) origin += L":" + std::to_wstring(parts.nPort);
  if (!loc.empty() && loc[0] == L'/') return origin + loc;
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path = path.substr(0, path.rfind(L'/') + 1);
  return origin + (path.empty() ? L"/" : path) + loc;
}

int wait_ms(std::chrono::seconds limit, Clock::time_point deadline, bool bounded) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  if (bounded) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    ms = std::min<long long>(ms, left);
  }
  return static_cast<int>(std::clamp<long long>(ms, 1, 0x7fffffff));
}

}  // namespace

platform::Fetched winhttp_get(const std::string& start_url, std::size_t max_bytes,
                              const TransferLimits& limits, const platform::ChunkFn* on_chunk) {
  const bool bounded = limits.total.count() > 0;
  const auto deadline = Clock::now() + limits.total;
  Internet session(WinHttpOpen(widen(config::USER_AGENT).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.h) return failure(winhttp_reason(GetLastError()));
  const bool secure_start = start_url.rfind("https://", 0) == 0;
  std::wstring url = widen(start_url);
  for (int hop = 0;; ++hop) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
        static_cast<DWORD>(-1);
    if (url.empty() || !WinHttpCrackUrl(url.c_str(), 0, 0, &parts))
      return failure("the address is not a web address");
    const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (!https && parts.nScheme != INTERNET_SCHEME_HTTP)
      return failure("the address is not a web address");
    // A redirect never takes an https request anywhere but https.
    if (secure_start && !https) return failure("a redirect left https");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    const int connect = wait_ms(limits.connect, deadline, bounded);
    const int stall = wait_ms(limits.stall, deadline, bounded);
    Internet connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
    if (!connection.h) return failure(winhttp_reason(GetLastError()));
    Internet request(
        WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES,
                           WINHTTP_FLAG_ESCAPE_DISABLE | (https ? WINHTTP_FLAG_SECURE : 0)));
    if (!request.h) return failure(winhttp_reason(GetLastError()));
    DWORD head_wait = static_cast<DWORD>(stall);
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetTimeouts(request.h, connect, connect, stall, stall) ||
        !WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_wait,
                          sizeof head_wait) ||
        !WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects,
                          sizeof no_redirects))
      return failure(winhttp_reason(GetLastError()));
    const wchar_t* accept = on_chunk ? L"Accept: application/octet-stream\r\n" : L"Accept: */*\r\n";
    if (!WinHttpSendRequest(request.h, accept, static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0,
                            0, 0) ||
        !WinHttpReceiveResponse(request.h, nullptr))
      return failure(winhttp_reason(GetLastError()));
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return failure(winhttp_reason(GetLastError()));
    if (status >= 300 && status <= 399) {
      auto location = header(request.h, WINHTTP_QUERY_LOCATION);
      if (location) {
        if (hop >= MAX_REDIRECTS) return failure("too many redirects");
        auto next = redirect_target(url, *location);
        if (!next) return failure("the redirect's address is not a web address");
        url = *next;
        continue;
      }
    }
    if (status < 200 || status > 299)
      return failure("the server answered with status " + std::to_string(status));
    const std::optional<std::uint64_t> total = content_length(request.h);
    if (total && *total > max_bytes)
      return failure("the answer is larger than " + std::to_string(max_bytes) + " bytes");

    platform::Fetched ok;
    if (total) ok.body.reserve(static_cast<std::size_t>(*total));
    for (;;) {
      if (bounded && Clock::now() >= deadline) return failure("the transfer timed out");
      DWORD ready = 0;
      if (!WinHttpQueryDataAvailable(request.h, &ready))
        return failure(winhttp_reason(GetLastError()));
      if (ready == 0) break;
      if (ok.body.size() + ready > max_bytes)
        return failure("the answer is larger than " + std::to_string(max_bytes) + " bytes");
      const std::size_t used = ok.body.size();
      ok.body.resize(used + ready);
      DWORD got = 0;
      if (!WinHttpReadData(request.h, ok.body.data() + used, ready, &got))
        return failure(winhttp_reason(GetLastError()));
      ok.body.resize(used + got);
      if (got == 0) break;
      if (on_chunk) (*on_chunk)(got, total);
    }
    // Closed before the announced length: a broken transfer (WinHTTP reports a plain end).
    if (total && ok.body.size() != *total) return failure("the transfer was cut off");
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
