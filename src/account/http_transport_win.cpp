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
  win::HttpRequest call{request.url, request.body, request.authorization, request.maxBody};
  win::HttpAnswer got = win::http_exchange(*session.exchange, call, left);
  HttpAnswer answer;
  answer.failed = got.failed;
  answer.status = got.status;
  answer.redirected = got.redirected;
  answer.location = std::move(got.location);
  answer.body = std::move(got.body);
  return answer;
}

}  // namespace qb
