// The release manifest and version precedence: which release the endpoints
// offer this computer, and whether it is newer than the running program.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/shared.h"

namespace qb {

// The key of this computer's package in the manifest's `platforms`.
#ifdef _WIN32
inline constexpr const char* UPDATE_TARGET = "windows-x86_64";
#else
inline constexpr const char* UPDATE_TARGET = "linux-x86_64";
#endif
inline constexpr std::size_t MANIFEST_MAX_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t PACKAGE_MAX_BYTES = std::size_t{512} << 20;
// A whole package download, however slowly it keeps coming: a server that trickles a
// few bytes now and then would otherwise hold the status on "downloading" for ever.
inline constexpr std::chrono::seconds PACKAGE_TIME_LIMIT{30 * 60};

// A semantic version; build metadata is read and then ignored.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> preRelease;
};

// What a release's signature says in its trusted comment, and so what ties the signed
// package to one system and one version: "quillboard-desktop linux-x86_64 0.3.5".
std::string release_comment(std::string_view target, std::string_view version);

std::optional<SemVer> parse_semver(std::string_view text);
// Precedence: below zero when a ranks below b, zero when equal, above zero when higher.
int compare_semver(const SemVer& a, const SemVer& b);

// Whether offered is an update of running for target: a higher version, and for
// Windows one without a pre-release part (an installer's version is numbers only, so a
// pre-release could never replace the release of the same numbers in place).
bool is_update(const SemVer& offered, const SemVer& running, std::string_view target);

// The release for target in a manifest body, or the reason it is not a manifest.
// A good manifest that lists no package for target (a release for another system
// only) has neither.
struct ManifestRead {
  std::optional<Release> release;
  std::string error;
};
ManifestRead read_manifest(std::string_view body, std::string_view target);

}  // namespace qb
