/*
 * Runs one blocking GET through libcurl and collects the body in memory, giving up early when the
 * answer proves too large or its status is not 2xx. http_get sets the options and starts the
 * transfer, during which libcurl calls on_header for header lines and on_body for pieces of the
 * body. Both callbacks work on one Transfer on http_get's stack; they stop by returning 0 and
 * leave a flag that says why. A failed transfer comes back as error text, while a failed libcurl
 * set-up calls fatal.
 */
#include "platform/linux/updater_http.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <optional>
#include <string_view>

#include "base/fatal.h"
#include "config/build_config.h"

namespace qb {

namespace {

void init_curl_once() {
  // The initialiser of a function-local static runs once, and other threads wait for it, so
  // concurrent first calls cannot initialise libcurl twice.
  static const bool ready = [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      fatal("updater: curl_global_init failed");
    return true;
  }();
  (void)ready;
}

// curl_easy_setopt is variadic and converts nothing: numbers must arrive as long, hence the 1L
// literals and the casts in http_get.
template <typename Value>
void set_option(CURL* handle, CURLoption option, Value value) {
  if (curl_easy_setopt(handle, option, value) != CURLE_OK)
    fatal("updater: curl_easy_setopt failed");
}

struct Transfer {
  CURL* handle = nullptr;
  std::size_t maxBytes = 0;
  const platform::ChunkFn* onChunk = nullptr;
  std::optional<std::uint64_t> total;  // the current answer's plain decimal Content-Length
  std::uint64_t received = 0;
  bool tooLarge = false;
  bool refusedStatus = false;
  std::vector<std::uint8_t> body;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool iequals_prefix(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = line[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->total.reset();  // each answer of a redirect chain declares its own length
  } else if (iequals_prefix(line, "content-length:")) {
    std::string_view v = trim(line.substr(15));
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // "Content-Length: 1234\r\n" trims to "1234" and is taken; "12, 12" leaves characters unread
    // and is ignored, so on_body's own count then decides.
    if (!v.empty() && ec == std::errc() && end == v.data() + v.size()) {
      t->total = n;
      if (n > t->maxBytes) {
        t->tooLarge = true;
        return 0;
      }
    }
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Checked here, before anything is stored, so an error page's body never counts as data.
  if (t->received == 0 && t->body.empty()) {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (!is_success(status)) {
      t->refusedStatus = true;
      return 0;
    }
    // The reservation cannot exceed maxBytes, as on_header has already stopped a larger declared
    // length.
    if (t->total) t->body.reserve(static_cast<std::size_t>(*t->total));
  }
  // With a cap of 1000 and 900 received, a piece of 200 makes 1100 and is refused whole; exactly
  // 1000 still passes.
  if (t->received + n > t->maxBytes) {
    t->tooLarge = true;
    return 0;
  }
  t->received += n;
  t->body.insert(t->body.end(), data, data + n);
  if (t->onChunk) (*t->onChunk)(n, t->total);
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

platform::Fetched failure(std::string text) {
  platform::Fetched f;
  f.error = std::move(text);
  return f;
}

}  // namespace

platform::Fetched http_get(const std::string& url, std::size_t max_bytes,
                           const TransferLimits& limits, const platform::ChunkFn* on_chunk) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) fatal("updater: curl_easy_init failed");
  CURL* h = handle.get();
  Transfer t;
  t.handle = h;
  t.maxBytes = max_bytes;
  t.onChunk = on_chunk;

  const bool secure = url.starts_with("https://");
  set_option(h, CURLOPT_URL, url.c_str());
  set_option(h, CURLOPT_PROTOCOLS_STR, "http,https");
  set_option(h, CURLOPT_FOLLOWLOCATION, 1L);
  set_option(h, CURLOPT_MAXREDIRS, 5L);
  // A redirect never takes an https request to plain http.
  set_option(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  set_option(h, CURLOPT_USERAGENT, config::USER_AGENT);
  // Keeps libcurl from using signals for its time-outs, which would be unsafe beside other
  // threads.
  set_option(h, CURLOPT_NOSIGNAL, 1L);
  set_option(h, CURLOPT_NOPROXY, "*");
  set_option(h, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(h, CURLOPT_SSL_VERIFYHOST, 2L);
  set_option(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  set_option(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set_option(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
  set_option(h, CURLOPT_TIMEOUT, static_cast<long>(limits.total.count()));
  set_option(h, CURLOPT_HEADERFUNCTION, on_header);
  set_option(h, CURLOPT_HEADERDATA, &t);
  set_option(h, CURLOPT_WRITEFUNCTION, on_body);
  set_option(h, CURLOPT_WRITEDATA, &t);
  // libcurl keeps only a pointer to this list, so it has to live until the transfer has ended.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  if (on_chunk) {
    headers.reset(curl_slist_append(nullptr, "Accept: application/octet-stream"));
    if (!headers) fatal("updater: out of memory for request headers");
    set_option(h, CURLOPT_HTTPHEADER, headers.get());
  }

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The flags come before the code: a callback that returns 0 makes libcurl report a mere write
  // error, which would hide the real reason.
  if (t.tooLarge)
    return failure("the answer is larger than " + std::to_string(max_bytes) + " bytes");
  if (t.refusedStatus || (code == CURLE_OK && !is_success(status)))
    return failure("the server answered with status " + std::to_string(status));
  if (code != CURLE_OK) return failure(curl_easy_strerror(code));
  platform::Fetched ok;
  ok.body = std::move(t.body);
  return ok;
}

}  // namespace qb
