// Any bytes in, a Store or a refusal out: never a crash, a hang or a read past
// the input. What it accepts must come back from the writer and read again to
// the same Store, byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "board/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size heap copy, so that any read past the end is caught.
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string_view view(text);
  qb::Store store;
  std::string error;
  if (!qb::read_store(view, store, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  std::string written;
  qb::store_to_json(written, store);
  qb::Store again;
  if (!qb::read_store(written, again, error) || !(again == store)) std::abort();
  std::string rewritten;
  qb::store_to_json(rewritten, again);
  if (rewritten != written) std::abort();
  return 0;
}
