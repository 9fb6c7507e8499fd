// The update transport's HTTP side: one GET with a size cap, time-outs that end a
// stalled transfer, redirects that never leave https, and a callback per chunk.
// libcurl; the platform layers' updaters use it for the manifest and the package.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace qb {

struct TransferLimits {
  std::chrono::seconds connect{10};
  // Less than one byte a second for this long ends the transfer.
  std::chrono::seconds stall{30};
  // The whole transfer, redirects included; zero: no limit beyond the stall.
  std::chrono::seconds total{0};
};

// The program's limits: a manifest is small and must come quickly; a package may
// take long on a slow line as long as it keeps coming (its whole time is the caller's).
inline constexpr TransferLimits MANIFEST_LIMITS{std::chrono::seconds{10}, std::chrono::seconds{15},
                                                std::chrono::seconds{30}};
inline constexpr TransferLimits PACKAGE_LIMITS{std::chrono::seconds{10}, std::chrono::seconds{30},
                                               std::chrono::seconds{0}};

// on_chunk, when given, is called for every chunk of a 2xx answer's body, and the
// request asks for application/octet-stream.
platform::Fetched http_get(const std::string& url, std::size_t max_bytes,
                           const TransferLimits& limits, const platform::ChunkFn* on_chunk);

}  // namespace qb
