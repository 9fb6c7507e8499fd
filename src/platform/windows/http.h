// One HTTP exchange over WinHTTP, no redirect followed: the caller follows
// redirects itself, so that Authorization goes only with the first request and
// no request leaves https for http. The account's API client stands on it
// (account/http_transport_win.cpp); code below the seam may use it too.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/http_exchange.h"

namespace qb::win {

// The agent of one call, kept across its redirects: user agent, connect time-out,
// gzip, the system's certificate store, no proxy, redirects off.
struct HttpSession;
struct HttpSessionEnd {
  void operator()(HttpSession* session) const;
};
using HttpSessionPtr = std::unique_ptr<HttpSession, HttpSessionEnd>;
HttpSessionPtr open_http_session(std::chrono::milliseconds connect);

// `left` is what remains of the call's whole time-out (at least 1 ms).
HttpAnswer http_exchange(HttpSession& session, const HttpRequest& request,
                         std::chrono::milliseconds left);

}  // namespace qb::win
