#include "platform/common/page_origin.h"

#include "platform/common/page_files.h"

namespace qb::common {

std::string page_url(std::string_view page) {
  return std::string(PAGE_ORIGIN) + "/" + std::string(page);
}

std::optional<std::string> path_in_origin(std::string_view url) {
  const std::string prefix = std::string(PAGE_ORIGIN) + "/";
  if (url.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view path = url.substr(prefix.size() - 1);
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(path);
}

PageResponse page_response(std::string_view url, const std::string& csp) {
  PageResponse r;
  std::optional<std::string> path = path_in_origin(url);
  std::optional<std::string> body;
  if (path) body = embedded_file(*path);
  if (!body) return r;
  r.status = 200;
  r.mime = mime_type_for(*path);
  if (r.mime.rfind("text/", 0) == 0) r.mime += "; charset=utf-8";
  r.headers = {{"Content-Type", r.mime},
               {"Content-Security-Policy", csp},
               {"X-Content-Type-Options", "nosniff"},
               {"Cache-Control", "no-store"}};
  r.body = std::move(*body);
  return r;
}

bool may_navigate(std::string_view url, bool new_window) {
  return !new_window && path_in_origin(url).has_value();
}

}  // namespace qb::common
