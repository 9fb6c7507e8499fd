#include "account/api.h"

#include <cctype>
#include <limits>
#include <utility>

#include "account/http_transport.h"
#include "base/fatal.h"
#include "config/build_config.h"

namespace qb {

// Paths are appended to the base as they are, so a trailing slash would give
// "/api/quillboard//v1/clips".
static_assert(
    std::string_view(config::API_BASE).ends_with("/api/quillboard"),
    "API_BASE must be an address whose path is /api/quillboard, without a trailing slash");

namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A control character in the token would end the header line early and let
// whatever follows become headers of its own.
bool token_is_sendable(std::string_view token) {
  // The unsigned type matters: as negative chars, bytes from 0x80 up would count as below 0x20 and
  // be refused. An empty token passes, which signing in relies on.
  for (unsigned char c : token) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Starts from a fresh outcome, so a partly received body or an earlier hop's status never reaches
// the caller.
HttpOutcome transport_failure() {
  HttpOutcome outcome;
  outcome.transportFailed = true;
  return outcome;
}

struct Request {
  std::string url;
  std::optional<std::string> body;  // set: POST with this JSON body; unset: GET
  std::string_view token;           // empty: no Authorization header
  std::size_t maxAnswer = API_ANSWER_MAX_BYTES;
};

// The scheme as the transport hands it over, in any case.
bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https:";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

// Other 3xx codes, such as 304, are handed back as the final answer.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One call: the first request carries Authorization, redirected ones never do.
// Redirects are followed here rather than by the transport, which would keep a
// custom Authorization header on a redirect to the same host.
HttpOutcome perform(const Request& request, const ApiTimeouts& timeouts) {
  HttpOutcome outcome;
  HttpSessionPtr session = open_http_session(timeouts);
  const auto deadline = steady_clock::now() + timeouts.total;
  std::string url = request.url;
  bool post = request.body.has_value();
  for (int hop = 0;; ++hop) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() < 1) return transport_failure();
    HttpRequest exchange{url, post ? &*request.body : nullptr, {}, request.maxAnswer};
    if (hop == 0 && !request.token.empty())
      exchange.authorization = "Bearer " + std::string(request.token);
    HttpAnswer answer = http_exchange(*session, exchange, left);
    if (answer.failed) return transport_failure();
    outcome.status = answer.status;
    outcome.body = std::move(answer.body);
    if (!is_followed_redirect(outcome.status) || !answer.redirected) return outcome;
    if (hop == API_MAX_REDIRECTS) return transport_failure();
    // After a 307/308 the body would travel again, and unencrypted.
    if (is_https(url) && !is_https(answer.location)) return transport_failure();
    // As curl and browsers do: 303 always, 301/302 after a POST, continue as GET.
    if (outcome.status == 303 || outcome.status == 301 || outcome.status == 302) post = false;
    url = std::move(answer.location);
  }
}

std::string compact(const json& value) {
  // Objects keep their members in std::map order, ascending by key bytes.
  // Text that is not valid UTF-8 is sent with U+FFFD rather than failing the call.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

ApiResult call(std::string_view base, std::string_view path, std::optional<std::string> body,
               std::string_view token, const ApiTimeouts& timeouts,
               std::size_t max_answer = API_ANSWER_MAX_BYTES) {
  // No server accepts such a token; it is never put on the wire.
  if (!token_is_sendable(token))
    return ApiResult{ApiError{ApiError::Kind::Unauthorized, {}}, nullptr};
  Request request{std::string(base) + std::string(path), std::move(body), token, max_answer};
  return read_api_response(perform(request, timeouts));
}

// The pointer leads into object and is valid only while object lives unchanged. Anything but an
// object, null included, counts as having no members, so the readers accept any JSON value.
const json* find_member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A tile without a positive creation time is sent with its update time instead: createdAt 0 and
// updatedAt 500 send 500 for both.
json tile_body(const Tile& tile) {
  return json{{"category", tile.category},
              {"createdAt", tile.createdAt > 0 ? tile.createdAt : tile.updatedAt},
              {"id", tile.id},
              {"pinned", tile.pinned},
              {"sortOrder", tile.sortOrder},
              {"text", tile.text},
              {"title", tile.title},
              {"updatedAt", tile.updatedAt}};
}

// Sends the device name stored in the clip, whereas api_upload_clip sends the one its caller
// passes.
json clip_meta_body(const Clip& clip) {
  return json{
      {"clientId", clip.clientId}, {"createdAt", clip.createdAt}, {"deviceName", clip.deviceName},
      {"pinOrder", clip.pinOrder}, {"pinned", clip.pinned},       {"text", clip.text},
      {"title", clip.title}};
}

}  // namespace

// Below 400 the body must be JSON; an empty or HTML body counts as Offline. A 401 is decided
// before its body is looked at, so any message in it is dropped.
ApiResult read_api_response(const HttpOutcome& outcome) {
  const ApiResult offline{ApiError{ApiError::Kind::Offline, {}}, nullptr};
  if (outcome.transportFailed) return offline;
  if (outcome.status < 400) {
    json body = json::parse(outcome.body, nullptr, false);
    if (body.is_discarded()) return offline;
    return ApiResult{std::nullopt, std::move(body)};
  }
  if (outcome.status == 401) return ApiResult{ApiError{ApiError::Kind::Unauthorized, {}}, nullptr};
  // With exceptions off, a bad body becomes a discarded value. That is not an object, so
  // find_member returns null and the standard message is used.
  const json body = json::parse(outcome.body, nullptr, false);
  const json* message = find_member(body, "message");
  std::string text = message != nullptr && message->is_string() ? message->get<std::string>()
                                                                : SERVER_PROBLEM_MESSAGE;
  return ApiResult{ApiError{ApiError::Kind::Server, std::move(text)}, nullptr};
}

std::string read_string_member(const json& object, std::string_view key, std::string fallback) {
  const json* member = find_member(object, key);
  return member != nullptr && member->is_string() ? member->get<std::string>() : fallback;
}

std::optional<std::int64_t> read_int_member(const json& object, std::string_view key) {
  const json* member = find_member(object, key);
  // The parser keeps numbers with a fraction or exponent, and integers beyond
  // 64 bits, as floating point; non-negative integers as unsigned.
  if (member == nullptr || !member->is_number_integer()) return std::nullopt;
  // is_number_integer is true for unsigned values too. 9223372036854775808 would turn negative in
  // the cast, so it is treated as missing.
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  return member->get<std::int64_t>();
}

// Only a JSON true or false counts; 1 or "true" gives the fallback.
bool read_bool_member(const json& object, std::string_view key, bool fallback) {
  const json* member = find_member(object, key);
  return member != nullptr && member->is_boolean() ? member->get<bool>() : fallback;
}

// Returns a reference into object, or to a shared empty array, so loops need no check. The caller
// must keep object alive while using it.
const json& read_array_member(const json& object, std::string_view key) {
  static const json empty = json::array();
  const json* member = find_member(object, key);
  return member != nullptr && member->is_array() ? *member : empty;
}

// Never fails: a missing token or account leaves an empty string, which the caller has to check
// for.
SignInAnswer read_sign_in_answer(const json& answer) {
  const json* account = find_member(answer, "account");
  return SignInAnswer{read_string_member(answer, "accessToken"),
                      account != nullptr ? read_string_member(*account, "email") : std::string()};
}

ClipDownload read_clip_download(const json& answer, std::int64_t now) {
  ClipDownload download;
  download.cursor = read_int_member(answer, "cursor");
  for (const json& entry : read_array_member(answer, "clips")) {
    if (!entry.is_object()) continue;
    // Too long to be a clip here: neither stored nor put on the clipboard, and no
    // message, as a local copy that long is skipped. A deletion needs no text.
    const json* text = find_member(entry, "text");
    if (text != nullptr && text->is_string() &&
        text->get_ref<const std::string&>().size() > DOWNLOAD_TEXT_MAX_BYTES &&
        !read_bool_member(entry, "deleted"))
      continue;
    download.entries.push_back(DownloadEntry{
        .clientId = read_string_member(entry, "clientId"),
        .deleted = read_bool_member(entry, "deleted"),
        .deviceId = read_string_member(entry, "deviceId"),
        .text = read_string_member(entry, "text"),
        .createdAt = read_int_member(entry, "createdAt").value_or(now),
        .deviceName = read_string_member(entry, "deviceName"),
        .pinned = read_bool_member(entry, "pinned"),
        .title = read_string_member(entry, "title"),
        .pinOrder = read_int_member(entry, "pinOrder").value_or(0),
    });
  }
  return download;
}

// The empty token means no Authorization header is sent; the id token travels in the body.
ApiResult api_sign_in(std::string_view base, std::string_view id_token, std::string_view device_id,
                      std::string_view device_name, const ApiTimeouts& timeouts) {
  const json body{{"deviceId", std::string(device_id)},
                  {"deviceName", std::string(device_name)},
                  {"idToken", std::string(id_token)}};
  return call(base, "/v1/auth/google", compact(body), {}, timeouts);
}

ApiResult api_upload_clip(std::string_view base, std::string_view token, const Clip& clip,
                          std::string_view device_name, const ApiTimeouts& timeouts) {
  const json body{{"clientId", clip.clientId},
                  {"createdAt", clip.createdAt},
                  {"deviceName", std::string(device_name)},
                  {"text", clip.text}};
  return call(base, "/v1/clips", compact(body), token, timeouts);
}

// An empty span still sends a request, with an empty clips array.
ApiResult api_update_clips(std::string_view base, std::string_view token,
                           std::span<const Clip> clips, const ApiTimeouts& timeouts) {
  json list = json::array();
  for (const Clip& clip : clips) list.push_back(clip_meta_body(clip));
  return call(base, "/v1/clips/update", compact(json{{"clips", std::move(list)}}), token, timeouts);
}

ApiResult api_fetch_clips(std::string_view base, std::string_view token, std::int64_t cursor,
                          const ApiTimeouts& timeouts) {
  const std::string path =
      "/v1/clips?after=" + std::to_string(cursor) + "&limit=" + std::to_string(CLIP_DOWNLOAD_LIMIT);
  ApiResult result = call(base, path, std::nullopt, token, timeouts, API_DOWNLOAD_MAX_BYTES);
  // More than was asked for is no answer to this request (and would make the merge long).
  if (result.ok() && read_array_member(result.body, "clips").size() >
                         static_cast<std::size_t>(CLIP_DOWNLOAD_LIMIT))
    return ApiResult{ApiError{ApiError::Kind::Offline, {}}, nullptr};
  return result;
}

ApiResult api_sync_tiles(std::string_view base, std::string_view token, std::string_view device_id,
                         std::span<const Tile> dirty_tiles, const ApiTimeouts& timeouts) {
  json tiles = json::array();
  for (const Tile& tile : dirty_tiles) tiles.push_back(tile_body(tile));
  const json body{{"deviceId", std::string(device_id)}, {"tiles", std::move(tiles)}};
  return call(base, "/v1/sync", compact(body), token, timeouts, API_TILES_MAX_BYTES);
}

DeleteResult api_delete_clip(std::string_view base, std::string_view token,
                             std::string_view client_id, const ApiTimeouts& timeouts) {
  if (!token_is_sendable(token)) return {ApiError{ApiError::Kind::Unauthorized, {}}, false};
  const Request request{std::string(base) + "/v1/clips/delete",
                        compact(json{{"clientId", client_id}}), token};
  const HttpOutcome outcome = perform(request, timeouts);
  // Whatever the body says: the server has taken the delete, or never had the clip.
  const bool gone = outcome.status == 404 || (outcome.status >= 200 && outcome.status < 300);
  if (!outcome.transportFailed && gone) return {std::nullopt, true};
  ApiResult result = read_api_response(outcome);
  if (result.error && result.error->kind == ApiError::Kind::Server) return {std::nullopt, false};
  return {std::move(result.error), false};
}

// The empty JSON object is there to make the request a POST.
void api_clear_clips(std::string base, std::string token, ApiTimeouts timeouts) {
  (void)call(base, "/v1/clips/clear", std::string("{}"), token, timeouts);
}

void api_logout(std::string base, std::string token, ApiTimeouts timeouts) {
  // The answer is not read at all: signing out here has already happened.
  if (!token_is_sendable(token)) return;
  (void)perform(Request{base + "/v1/auth/logout", std::string("{}"), token}, timeouts);
}

}  // namespace qb
