// The page's own origin: what is served there, and where the page may go. The page
// is loaded once from its origin and never leaves it; every file it asks for there
// comes from the embedded set under the page's security policy.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::common {

inline constexpr const char* PAGE_SCHEME = "quill";
inline constexpr const char* PAGE_ORIGIN = "quill://app";

// The address of a page of the embedded files: "quill://app/index.html".
std::string page_url(std::string_view page);

// The path of an address of the page's origin ("/styles.css"), without its query
// or fragment; none for any other address.
std::optional<std::string> path_in_origin(std::string_view url);

// The answer to the page's request for url.
struct PageResponse {
  int status = 404;  // 200, or 404 for anything that is not an embedded file of the origin
  std::string mime;  // with "; charset=utf-8" for text
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type first
  std::string body;
};
PageResponse page_response(std::string_view url, const std::string& csp);

// Whether the page may load url in its own frame; new windows are never opened.
bool may_navigate(std::string_view url, bool new_window);

// Whether the page is granted what it asks the engine for besides its bridge
// (location, notifications, camera, pointer lock...): never.
constexpr bool may_grant_permission() { return false; }

}  // namespace qb::common
