#include <curl/curl.h>

#include "account/http_transport.h"
#include "base/fatal.h"
#include "config/build_config.h"

namespace qb {

namespace {

void init_curl_once() {
  // curl_global_init is not safe to race with other curl calls; a function-local
  // static runs it exactly once, whichever worker thread calls first.
  static const bool ready = [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fatal("api: curl_global_init failed");
    return true;
  }();
  (void)ready;
}

template <typename Value>
void set_option(CURL* handle, CURLoption option, Value value) {
  if (curl_easy_setopt(handle, option, value) != CURLE_OK) fatal("api: curl_easy_setopt failed");
}

template <typename Value>
void get_info(CURL* handle, CURLINFO info, Value* value) {
  if (curl_easy_getinfo(handle, info, value) != CURLE_OK) fatal("api: curl_easy_getinfo failed");
}

struct Sink {
  std::string* body;
  std::size_t max;
};

// curl hands over the body already decoded, so the cap holds however well it was packed.
size_t append_body(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<Sink*>(target);
  const std::size_t n = size * count;
  if (n > sink->max - sink->body->size()) return 0;  // ends the transfer as a write error
  sink->body->append(data, n);
  return n;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

void add_header(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) fatal("api: out of memory for request headers");
  (void)list.release();
  list.reset(grown);
}

}  // namespace

ApiAgent api_agent(const ApiTimeouts& timeouts) {
  init_curl_once();
  ApiAgent agent(curl_easy_init());
  if (!agent) fatal("api: curl_easy_init failed");
  CURL* handle = agent.get();
  set_option(handle, CURLOPT_NOSIGNAL, 1L);  // time-outs must not raise signals in worker threads
  set_option(handle, CURLOPT_USERAGENT, config::USER_AGENT);
  set_option(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  set_option(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
  set_option(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  set_option(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!timeouts.caFile.empty()) set_option(handle, CURLOPT_CAINFO, timeouts.caFile.c_str());
  set_option(handle, CURLOPT_PROXY, "");  // empty: direct, whatever the environment says
  set_option(handle, CURLOPT_FOLLOWLOCATION, 0L);
  set_option(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  return agent;
}

struct HttpSession {
  ApiAgent agent;
};

void HttpSessionEnd::operator()(HttpSession* session) const { delete session; }

HttpSessionPtr open_http_session(const ApiTimeouts& timeouts) {
  return HttpSessionPtr(new HttpSession{api_agent(timeouts)});
}

HttpAnswer http_exchange(HttpSession& session, const HttpRequest& request,
                         std::chrono::milliseconds left) {
  HttpAnswer answer;
  CURL* handle = session.agent.get();
  Sink sink{&answer.body, request.maxBody};
  set_option(handle, CURLOPT_WRITEFUNCTION, &append_body);
  set_option(handle, CURLOPT_WRITEDATA, static_cast<void*>(&sink));
  // 0 would mean "no time-out" to curl.
  set_option(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  set_option(handle, CURLOPT_URL, request.url.c_str());

  HeaderList headers;
  add_header(headers, "Expect:");  // no 100-continue round trip for large bodies
  if (!request.authorization.empty())
    add_header(headers, "Authorization: " + request.authorization);
  if (request.body != nullptr) {
    add_header(headers, "Content-Type: application/json");
    set_option(handle, CURLOPT_POST, 1L);
    set_option(handle, CURLOPT_POSTFIELDS, request.body->data());
    set_option(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else {
    set_option(handle, CURLOPT_HTTPGET, 1L);
  }
  set_option(handle, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode code = curl_easy_perform(handle);
  set_option(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  if (code != CURLE_OK) {
    answer.failed = true;
    return answer;
  }
  get_info(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  char* location = nullptr;
  get_info(handle, CURLINFO_REDIRECT_URL, &location);
  if (location != nullptr) {
    answer.redirected = true;
    answer.location = location;
  }
  return answer;
}

}  // namespace qb
