// Checks of update packages against a minisign public key: both signature forms
// ("ED", Ed25519 over the BLAKE2b-512 hash of the package; legacy "Ed", over the
// package itself), the key id, and the global signature over the signature and
// its trusted comment.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qb {

// Strict standard Base64 (padding required, no white space); none when malformed.
std::optional<std::string> base64_decode(std::string_view text);

// Empty when signature_file (a whole minisign signature file) signs package with
// the key of public_key_file (a whole minisign public key file); else the reason,
// as a short text for the user.
std::string verify_minisign(std::span<const std::uint8_t> package, std::string_view signature_file,
                            std::string_view public_key_file);

// The trusted comment of a signature file given as Base64; none when it is not one.
// It means something only once verify_package accepted the same signature.
std::optional<std::string> minisign_trusted_comment(std::string_view signature_base64);

// The same with both files given as Base64, as the manifest and the build carry them.
// An empty key refuses every package.
std::string verify_package(std::span<const std::uint8_t> package, std::string_view signature_base64,
                           std::string_view pubkey_base64);

}  // namespace qb
