// The client of the product's server: one agent configuration for every call,
// the mapping of every answer to a JSON value or an ApiError, and the requests.
//
// Calls run only on worker threads and never while a lock of Shared is held:
// callers copy the token and whatever they send out of the store first. Every
// call builds its own agent and drops it, so calls run side by side without locks.
// Every function takes the server base address first (config::API_BASE in the
// program, a loopback address in tests).
#pragma once

#ifndef _WIN32
#include <curl/curl.h>  // the agent below, which the Linux account code shares
#endif

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/model.h"

namespace qb {

inline constexpr std::chrono::milliseconds API_CONNECT_TIMEOUT{8000};
inline constexpr std::chrono::milliseconds API_TIMEOUT{15000};
inline constexpr int API_MAX_REDIRECTS = 5;
inline constexpr int CLIP_DOWNLOAD_LIMIT = 200;
inline constexpr const char* SERVER_PROBLEM_MESSAGE = "Quillboard Sync had a problem.";
// The longest answer body each call takes, after decoding: the clip download (200
// clips of up to 64 KB and their members), the tiles exchange, and every other call.
// A longer one fails the call as a garbled answer does.
inline constexpr std::size_t API_DOWNLOAD_MAX_BYTES = std::size_t{96} << 20;
inline constexpr std::size_t API_TILES_MAX_BYTES = std::size_t{32} << 20;
inline constexpr std::size_t API_ANSWER_MAX_BYTES = std::size_t{1} << 20;
// A downloaded clip with a longer text is left out, as a local copy that long is.
inline constexpr std::size_t DOWNLOAD_TEXT_MAX_BYTES = 65535;

// The program always uses the defaults; tests shorten them, and give the
// certificate of their own HTTPS server.
struct ApiTimeouts {
  ApiTimeouts() = default;
  ApiTimeouts(std::chrono::milliseconds connect_timeout, std::chrono::milliseconds total_timeout)
      : connect(connect_timeout), total(total_timeout) {}

  std::chrono::milliseconds connect = API_CONNECT_TIMEOUT;
  std::chrono::milliseconds total =
      API_TIMEOUT;     // name resolution to the last byte, redirects included
  std::string caFile;  // tests only: a PEM file trusted instead of the system's authorities
};

struct ApiError {
  enum class Kind { Unauthorized, Server, Offline };
  Kind kind = Kind::Offline;
  std::string message;  // Server only: a text for the user, exactly as the server sent it
  bool operator==(const ApiError&) const = default;
};

// The answer body, or the error that ended the call.
struct ApiResult {
  std::optional<ApiError> error;
  nlohmann::json body;
  bool ok() const { return !error; }
};

#ifndef _WIN32
struct CurlHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using ApiAgent = std::unique_ptr<CURL, CurlHandleDeleter>;

// A fresh easy handle with the agent settings: user agent, time-outs, gzip,
// TLS verification, no proxy. Redirects are followed by the request code itself,
// so that Authorization goes only with the first request and no request leaves
// https for http. Linux only: Windows calls go through WinHTTP.
ApiAgent api_agent(const ApiTimeouts& timeouts = {});
#endif

// The outcome of one HTTP exchange, before it is read.
struct HttpOutcome {
  bool transportFailed = false;  // resolution, connection, TLS, time-out, broken transfer
  long status = 0;
  std::string body;
};

ApiResult read_api_response(const HttpOutcome& outcome);

// ---- lenient reading of answers: a member of the wrong type counts as missing
std::string read_string_member(const nlohmann::json& object, std::string_view key,
                               std::string fallback = {});
// Only a number written without fraction or exponent, inside the signed 64-bit range.
std::optional<std::int64_t> read_int_member(const nlohmann::json& object, std::string_view key);
bool read_bool_member(const nlohmann::json& object, std::string_view key, bool fallback = false);
// The member when it is an array, else an empty array.
const nlohmann::json& read_array_member(const nlohmann::json& object, std::string_view key);

struct SignInAnswer {
  std::string accessToken;
  std::string email;
};
SignInAnswer read_sign_in_answer(const nlohmann::json& answer);

// One entry of the clip download, with the defaults applied.
struct DownloadEntry {
  std::string clientId;
  bool deleted = false;
  std::string deviceId;
  std::string text;
  std::int64_t createdAt = 0;
  std::string deviceName;
  bool pinned = false;
  std::string title;
  std::int64_t pinOrder = 0;
};

struct ClipDownload {
  std::optional<std::int64_t> cursor;  // absent: the caller keeps its old cursor
  std::vector<DownloadEntry> entries;  // entries that are not objects are left out
};
// `now` (epoch ms) is the creation time of an entry without a valid "createdAt".
ClipDownload read_clip_download(const nlohmann::json& answer, std::int64_t now);

// ---- the requests
ApiResult api_sign_in(std::string_view base, std::string_view id_token, std::string_view device_id,
                      std::string_view device_name, const ApiTimeouts& timeouts = {});
// `device_name` is this PC's name, not the clip's stored one.
ApiResult api_upload_clip(std::string_view base, std::string_view token, const Clip& clip,
                          std::string_view device_name, const ApiTimeouts& timeouts = {});
ApiResult api_update_clips(std::string_view base, std::string_view token,
                           std::span<const Clip> clips, const ApiTimeouts& timeouts = {});
ApiResult api_fetch_clips(std::string_view base, std::string_view token, std::int64_t cursor,
                          const ApiTimeouts& timeouts = {});
ApiResult api_sync_tiles(std::string_view base, std::string_view token, std::string_view device_id,
                         std::span<const Tile> dirty_tiles, const ApiTimeouts& timeouts = {});

// The delete of one clip. `confirmed`: the server answered 2xx or 404, so it
// no longer holds the clip; any other answer leaves the delete to be sent again.
// An error is set only for a refused token or no usable answer.
struct DeleteResult {
  std::optional<ApiError> error;
  bool confirmed = false;
};
DeleteResult api_delete_clip(std::string_view base, std::string_view token,
                             std::string_view client_id, const ApiTimeouts& timeouts = {});

// Thread bodies of the fire-and-forget calls: they own their copies, make one
// call, drop its outcome and end. No retry, no status, no store access.
void api_clear_clips(std::string base, std::string token, ApiTimeouts timeouts = {});
void api_logout(std::string base, std::string token, ApiTimeouts timeouts = {});

}  // namespace qb
