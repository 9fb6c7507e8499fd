// The page's files, gzip-compressed inside the program (generated from web/), and
// the types they are served with.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::common {

struct EmbeddedFile {
  const char* path;  // "/index.html"
  const unsigned char* gzip;
  std::size_t size;
};

const std::vector<EmbeddedFile>& embedded_files();

// The uncompressed bytes of the file at path ("/index.html"); none when absent.
std::optional<std::string> embedded_file(std::string_view path);
// The MIME type the page's files are served with, from the name's extension.
std::string mime_type_for(std::string_view path);

}  // namespace qb::common
