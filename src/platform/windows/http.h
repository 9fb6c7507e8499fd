// One HTTP exchange over WinHTTP, no redirect followed: the caller follows
// redirects itself, so that Authorization goes only with the first request and
// no request leaves https for http. The account's API client stands on it
// (account/http_transport_win.cpp); code below the seam may use it too.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace qb::win {

struct HttpRequest {
  std::string url;
  const std::string* body = nullptr;  // POST with this JSON body; null: GET
  std::string authorization;          // the header's whole value; empty: no header
  std::size_t maxBody = 0;            // the answer's body after decoding; longer: failed
};

struct HttpAnswer {
  // resolution, connection, TLS, time-out, broken transfer, scheme refused, body too long
  bool failed = false;
  long status = 0;
  bool redirected = false;  // the answer names a target (Location), resolved in `location`
  std::string location;
  std::string body;
};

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
