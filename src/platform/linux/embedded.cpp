#include "platform/linux/embedded.h"

#include <gio/gio.h>

#include <map>
#include <mutex>

#include "base/fatal.h"

namespace qb::lx {

namespace {

std::string gunzip(const unsigned char* data, std::size_t size) {
  GZlibDecompressor* z = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
  std::string out;
  char buf[65536];
  std::size_t in_pos = 0;
  for (;;) {
    gsize read = 0, written = 0;
    GError* err = nullptr;
    // INPUT_AT_END says that nothing follows this input, so a truncated stream comes back as an
    // error. Output beyond 64 KiB takes further rounds, which resume at in_pos.
    GConverterResult r =
        g_converter_convert(G_CONVERTER(z), data + in_pos, size - in_pos, buf, sizeof buf,
                            G_CONVERTER_INPUT_AT_END, &read, &written, &err);
    if (r == G_CONVERTER_ERROR) {
      std::string msg = err ? err->message : "unknown";
      g_clear_error(&err);
      g_object_unref(z);
      fatal("embedded page file is corrupt: " + msg);
    }
    in_pos += read;
    out.append(buf, written);
    if (r == G_CONVERTER_FINISHED) break;
  }
  g_object_unref(z);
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
  // Case counts: "/a.PNG" matches no ending and is served as application/octet-stream.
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

}  // namespace qb::lx
