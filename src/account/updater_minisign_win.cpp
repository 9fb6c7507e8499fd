// Windows: the Ed25519 and BLAKE2b checks of a release are not built for this system
// yet (the Linux ones stand on OpenSSL). Every package is refused, so nothing
// unverified is ever installed.
#include "account/updater_minisign.h"

namespace qb {

std::string verify_package(std::span<const std::uint8_t>, std::string_view, std::string_view) {
  return "the signature check is not built for this system";
}

}  // namespace qb
