#include "platform/common/page_files.h"

#include <zlib.h>

#include <map>
#include <mutex>

#include "base/fatal.h"

namespace qb::common {

namespace {

std::string gunzip(const unsigned char* data, std::size_t size) {
  z_stream z{};
  // 16 + the largest window: gzip framing, not zlib's.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) fatal("embedded page file: no inflater");
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  std::string out;
  char buf[65536];
  int r = Z_OK;
  while (r != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    r = inflate(&z, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END) {
      std::string msg = z.msg ? z.msg : "truncated";
      inflateEnd(&z);
      fatal("embedded page file is corrupt: " + msg);
    }
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

}  // namespace

std::optional<std::string> embedded_file(std::string_view path) {
  // Decompressed once and kept: the page loads each file once.
  static std::mutex mu;
  static std::map<std::string, std::string, std::less<>> cache;
  std::lock_guard<std::mutex> hold(mu);
  auto hit = cache.find(path);
  if (hit != cache.end()) return hit->second;
  for (const auto& f : embedded_files()) {
    if (path == f.path)
      return cache.emplace(std::string(path), gunzip(f.gzip, f.size)).first->second;
  }
  return std::nullopt;
}

std::string mime_type_for(std::string_view path) {
  auto ends = [&](std::string_view ext) {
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

}  // namespace qb::common
