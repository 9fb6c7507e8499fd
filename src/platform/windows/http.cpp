// WinHTTP: the system's client, so no libcurl or OpenSSL build is shipped for
// Windows and the system's certificate store decides which servers are trusted.
#include <windows.h>
// windows.h first: these need its types.
#include <shlwapi.h>
#include <winhttp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/wide_text.h"
#include "config/build_config.h"
#include "platform/windows/http.h"

namespace qb::win {

namespace {

struct Internet {
  HINTERNET h = nullptr;
  explicit Internet(HINTERNET value) : h(value) {}
  ~Internet() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
};

int clamp_ms(std::chrono::milliseconds value) {
  return static_cast<int>(std::clamp<long long>(value.count(), 1, 0x7fffffff));
}

// A relative Location is resolved against the address that answered, as curl does.
bool resolve(const std::wstring& base, const std::wstring& location, std::wstring& out) {
  DWORD size = static_cast<DWORD>(base.size() + location.size() + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.assign(size + 1, L'\0');
    const HRESULT result =
        UrlCombineW(base.c_str(), location.c_str(), out.data(), &size, URL_ESCAPE_UNSAFE);
    if (result == S_OK) {
      out.resize(size);
      return true;
    }
    if (result != E_POINTER) return false;  // size now holds the length needed
  }
  return false;
}

bool query_location(HINTERNET request, std::wstring& location) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return false;
  location.assign(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                           location.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return false;
  location.resize(size / sizeof(wchar_t));
  return true;
}

bool gzipped(HINTERNET request) {
  wchar_t encoding[32] = {};
  DWORD size = sizeof encoding;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_ENCODING, WINHTTP_HEADER_NAME_BY_INDEX,
                           encoding, &size, WINHTTP_NO_HEADER_INDEX))
    return false;
  return _wcsicmp(encoding, L"gzip") == 0;
}

// A body that does not decode whole is a broken transfer, as curl counts it; one
// that decodes to more than max is refused as soon as it does.
bool gunzip(std::string& body, std::size_t max) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return false;
  std::string out;
  char buffer[1 << 14];
  stream.next_in = reinterpret_cast<Bytef*>(body.data());
  stream.avail_in = static_cast<uInt>(body.size());
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t got = sizeof buffer - stream.avail_out;
    if (got > max - out.size()) {
      result = Z_DATA_ERROR;
      break;
    }
    out.append(buffer, got);
    if (result == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) return false;
  body = std::move(out);
  return true;
}

// WinHTTP's time-outs bound each wait, not the call: before every wait they are set
// again to what is left of the call (or the stall limit, when shorter), so that no
// wait runs past the call's end.
bool bound_waits(HINTERNET request, std::chrono::milliseconds connect,
                 std::chrono::milliseconds stall, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() < 1) return false;
  if (stall.count() > 0) left = std::min(left, stall);
  const int wait = clamp_ms(left);
  const int connect_wait = std::min(wait, clamp_ms(connect));
  // The wait for the answer's head has its own setting, which wine does not take
  // from the receive time-out.
  DWORD head_wait = static_cast<DWORD>(wait);
  return WinHttpSetTimeouts(request, connect_wait, connect_wait, wait, wait) &&
         WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_wait,
                          sizeof head_wait);
}

std::string winhttp_reason(DWORD err) {
  if (err == ERROR_WINHTTP_TIMEOUT) return "the transfer timed out";
  if (err == ERROR_WINHTTP_CANNOT_CONNECT || err == ERROR_WINHTTP_NAME_NOT_RESOLVED)
    return "the server could not be reached";
  if (err == ERROR_WINHTTP_SECURE_FAILURE) return "the server's certificate was refused";
  return "the transfer failed (WinHTTP error " + std::to_string(err) + ")";
}

std::string too_large(std::size_t max) {
  return "the answer is larger than " + std::to_string(max) + " bytes";
}

// Room for the gzip framing and the little that packing incompressible text adds.
std::size_t packed_room(std::size_t max) { return max + (max >> 10) + 64; }

}  // namespace

struct HttpSession {
  Internet session;
  std::chrono::milliseconds connect;
};

void HttpSessionEnd::operator()(HttpSession* session) const { delete session; }

HttpSessionPtr open_http_session(std::chrono::milliseconds connect) {
  // No proxy, whatever the system says, as on Linux.
  HINTERNET handle = WinHttpOpen(widen(config::USER_AGENT).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  auto* session = new HttpSession{Internet(handle), connect};
  if (handle != nullptr) {
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  }
  return HttpSessionPtr(session);
}

HttpAnswer http_exchange(HttpSession& session, const HttpRequest& request,
                         std::chrono::milliseconds left, HttpTransfer* transfer) {
  HttpAnswer failed;
  failed.failed = true;
  const auto fail = [&](std::string why) {
    if (transfer != nullptr) transfer->why = std::move(why);
    return failed;
  };
  const auto fail_last = [&] { return fail(winhttp_reason(GetLastError())); };
  if (session.session.h == nullptr) return fail_last();
  const auto deadline = std::chrono::steady_clock::now() + left;
  const auto stall = transfer != nullptr ? transfer->stall : std::chrono::milliseconds{0};
  const auto bound = [&](HINTERNET h) { return bound_waits(h, session.connect, stall, deadline); };
  const auto timed_out_or_last = [&] {
    return std::chrono::steady_clock::now() >= deadline ? fail("the transfer timed out")
                                                        : fail_last();
  };

  const std::wstring url = widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (url.empty() || !WinHttpCrackUrl(url.c_str(), 0, 0, &parts))
    return fail("the address is not a web address");
  const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  if (!https && parts.nScheme != INTERNET_SCHEME_HTTP)
    return fail("the address is not a web address");
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  const int wait = clamp_ms(stall.count() > 0 ? std::min(left, stall) : left);
  const int connect = std::min(clamp_ms(left), clamp_ms(session.connect));
  if (!WinHttpSetTimeouts(session.session.h, connect, connect, wait, wait)) return fail_last();
  Internet connection(WinHttpConnect(session.session.h, host.c_str(), parts.nPort, 0));
  if (connection.h == nullptr) return fail_last();
  const wchar_t* verb = request.body != nullptr ? L"POST" : L"GET";
  Internet call(WinHttpOpenRequest(
      connection.h, verb, path.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
      WINHTTP_FLAG_ESCAPE_DISABLE | (https ? WINHTTP_FLAG_SECURE : 0)));
  if (call.h == nullptr) return fail_last();
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(call.h, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects))
    return fail_last();

  // The same form as on Linux; gzip is decoded here (wine's WinHTTP cannot). A download
  // takes its bytes as they are.
  const bool offer_gzip = transfer == nullptr;
  std::wstring headers = L"Accept: " + (transfer != nullptr ? transfer->accept : L"*/*") + L"\r\n";
  if (offer_gzip) headers += L"Accept-Encoding: gzip\r\n";
  if (!request.authorization.empty())
    headers += L"Authorization: " + widen(request.authorization) + L"\r\n";
  if (request.body != nullptr) headers += L"Content-Type: application/json\r\n";
  const DWORD bodySize = request.body != nullptr ? static_cast<DWORD>(request.body->size()) : 0;
  void* body = request.body != nullptr ? const_cast<char*>(request.body->data()) : nullptr;
  if (request.body != nullptr && request.body->size() > 0xffffffffu)
    return fail("the request is too large");
  if (!bound(call.h) ||
      !WinHttpSendRequest(call.h, headers.c_str(), static_cast<DWORD>(headers.size()), body,
                          bodySize, bodySize, 0) ||
      !bound(call.h) || !WinHttpReceiveResponse(call.h, nullptr))
    return timed_out_or_last();

  HttpAnswer answer;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(call.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return fail_last();
  answer.status = static_cast<long>(status);
  std::wstring location;
  std::wstring target;
  if (query_location(call.h, location) && resolve(url, location, target)) {
    answer.redirected = true;
    answer.location = narrow(target);
  }
  // A download wants the body of a success only.
  if (transfer != nullptr && (status < 200 || status > 299)) return answer;

  // A length announced, and the body must come whole: WinHTTP reports a connection
  // closed early as a plain end under wine.
  DWORD length = 0;
  size = sizeof length;
  const bool announced =
      WinHttpQueryHeaders(call.h, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX);
  const std::optional<std::uint64_t> total =
      announced ? std::optional<std::uint64_t>(length) : std::nullopt;
  const bool packed = offer_gzip && gzipped(call.h);
  const std::size_t room = packed ? packed_room(request.maxBody) : request.maxBody;
  if (announced && length > room) return fail(too_large(request.maxBody));
  if (announced) answer.body.reserve(length);
  for (;;) {
    if (!bound(call.h)) return fail("the transfer timed out");
    DWORD ready = 0;
    if (!WinHttpQueryDataAvailable(call.h, &ready)) return timed_out_or_last();
    if (ready == 0) break;
    const std::size_t used = answer.body.size();
    if (ready > room - used) return fail(too_large(request.maxBody));
    answer.body.resize(used + ready);
    DWORD got = 0;
    if (!WinHttpReadData(call.h, answer.body.data() + used, ready, &got))
      return timed_out_or_last();
    answer.body.resize(used + got);
    if (got == 0) break;
    if (transfer != nullptr && transfer->on_chunk != nullptr) (*transfer->on_chunk)(got, total);
  }
  if (announced && answer.body.size() != length) return fail("the transfer was cut off");
  if (packed && !gunzip(answer.body, request.maxBody)) return fail("the transfer was cut off");
  return answer;
}

}  // namespace qb::win
