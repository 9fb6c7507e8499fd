// The page's files as the web view asks for them: only addresses of the page's own
// origin, each with its type and the page's security policy.
#include "platform/windows/page_files.h"

#include <zlib.h>

#include <map>
#include <mutex>

#include "board/fatal.h"
#include "platform/windows/win.h"

namespace qb::win {

namespace {

// Answers the web view's requests from gzip data built into the program. page_file takes the path
// out of an address of the given origin and asks embedded_file for the bytes, which inflates a
// file on its first request and then serves it from a cache guarded by a mutex. An unknown path or
// another origin gives back an untouched WebResponse, while data that does not inflate ends the
// program through fatal.
std::string gunzip(const unsigned char* data, std::size_t size) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) fatal("embedded page file: zlib");
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  std::string out;
  char buf[65536];
  int r = Z_OK;
  // Input that is cut short makes inflate report Z_BUF_ERROR once it can get no further, so the
  // loop still ends and the check below catches it.
  while (r == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    r = inflate(&z, Z_NO_FLUSH);
    // avail_out is the space left unused: 100000 bytes of output arrive as 65536 and then 34464.
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  if (r != Z_STREAM_END) fatal("embedded page file is corrupt");
  return out;
}

}  // namespace

std::optional<std::string> embedded_file(std::string_view path) {
  // Decompressed once and kept: the page loads each file once.
  static std::mutex mu;
  static std::map<std::string, std::string, std::less<>> cache;
  std::lock_guard<std::mutex> hold(mu);
  auto hit = cache.find(path);
  // Callers get a copy, so page_file may move from its body without emptying the cache.
  if (hit != cache.end()) return hit->second;
  for (const auto& f : embedded_files())
    if (path == f.path)
      return cache.emplace(std::string(path), gunzip(f.gzip, f.size)).first->second;
  return std::nullopt;
}

std::string mime_type_for(std::string_view path) {
  auto ends = [&](std::string_view ext) {
    // The size test comes first because the subtraction is unsigned and would wrap for a path
    // shorter than the extension.
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html";
  if (ends(".css")) return "text/css";
  if (ends(".js")) return "text/javascript";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

WebResponse page_file(const std::string& url, const std::string& origin, const std::string& csp) {
  WebResponse r;
  const std::string prefix = origin + "/";
  if (url.rfind(prefix, 0) != 0) return r;
  std::string path = url.substr(origin.size());
  path = path.substr(0, path.find_first_of("?#"));
  std::optional<std::string> body = embedded_file(path);
  if (!body) return r;
  r.status = 200;
  r.mime = mime_type_for(path);
  // Done before the headers are filled, so that r.mime and Content-Type carry the same charset.
  if (r.mime.rfind("text/", 0) == 0) r.mime += "; charset=utf-8";
  r.headers = {{"Content-Type", r.mime},
               {"Content-Security-Policy", csp},
               {"X-Content-Type-Options", "nosniff"},
               {"Cache-Control", "no-store"}};
  r.body = std::move(*body);
  return r;
}

}  // namespace qb::win
