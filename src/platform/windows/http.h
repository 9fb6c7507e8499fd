// One HTTP exchange over WinHTTP, no redirect followed: the caller follows
// redirects itself, so that Authorization goes only with the first request and
// no request leaves https for http. The account's API client stands on it
// (account/http_transport_win.cpp), and so do the updater's manifest and package.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/http_exchange.h"
#include "platform/platform.h"

namespace qb::win {

// The agent of one call, kept across its redirects: user agent, connect time-out,
// gzip, the system's certificate store, no proxy, redirects off.
struct HttpSession;
struct HttpSessionEnd {
  void operator()(HttpSession* session) const;
};
using HttpSessionPtr = std::unique_ptr<HttpSession, HttpSessionEnd>;
HttpSessionPtr open_http_session(std::chrono::milliseconds connect);

// What a download adds to an exchange: the type it accepts instead of any (and no
// gzip offered), the longest wait for any part of the answer within what is left of the
// call, every piece of the body as it comes with the length the answer announced, and
// only a 2xx answer's body read. On a failure, `why` says what failed.
struct HttpTransfer {
  std::wstring accept = L"*/*";
  std::chrono::milliseconds stall{0};  // zero: each wait may take what is left
  const platform::ChunkFn* on_chunk = nullptr;
  std::string why;
};

// `left` is what remains of the call's whole time-out (at least 1 ms).
HttpAnswer http_exchange(HttpSession& session, const HttpRequest& request,
                         std::chrono::milliseconds left, HttpTransfer* transfer = nullptr);

}  // namespace qb::win
