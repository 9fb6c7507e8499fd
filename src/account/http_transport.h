// One HTTP exchange for the API client, no redirect followed: libcurl on Linux
// (http_transport_curl.cpp), WinHTTP on Windows (http_transport_win.cpp). The
// client follows redirects itself, so that Authorization goes only with the
// first request and no request leaves https for http.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "account/api.h"
#include "base/http_exchange.h"

namespace qb {

// The agent of one call, kept across its redirects: user agent, time-outs,
// gzip, TLS verification, no proxy, redirects off.
struct HttpSession;
struct HttpSessionEnd {
  void operator()(HttpSession* session) const;
};
using HttpSessionPtr = std::unique_ptr<HttpSession, HttpSessionEnd>;
HttpSessionPtr open_http_session(const ApiTimeouts& timeouts);

// `left` is what remains of the call's whole time-out (at least 1 ms).
HttpAnswer http_exchange(HttpSession& session, const HttpRequest& request,
                         std::chrono::milliseconds left);

}  // namespace qb
