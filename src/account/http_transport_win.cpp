// The API client's transport on Windows: the WinHTTP exchange of the Windows
// layer (platform/windows/http.h), which the updater below the seam may share.
#include "account/http_transport.h"
#include "platform/windows/http.h"

namespace qb {

struct HttpSession {
  win::HttpSessionPtr exchange;
};

void HttpSessionEnd::operator()(HttpSession* session) const { delete session; }

HttpSessionPtr open_http_session(const ApiTimeouts& timeouts) {
  return HttpSessionPtr(new HttpSession{win::open_http_session(timeouts.connect)});
}

HttpAnswer http_exchange(HttpSession& session, const HttpRequest& request,
                         std::chrono::milliseconds left) {
  return win::http_exchange(*session.exchange, request, left);
}

}  // namespace qb
