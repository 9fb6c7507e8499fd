// The two primitives a minisign check needs, each system with its own library:
// OpenSSL on Linux, libgcrypt on Windows (BCrypt has neither).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qb {

// True when signature is a valid Ed25519 signature of message under public_key;
// false too when the key is not a point on the curve.
bool ed25519_verify(std::span<const std::uint8_t, 32> public_key,
                    std::span<const std::uint8_t, 64> signature,
                    std::span<const std::uint8_t> message);

// BLAKE2b-512 of data, hashed in bounded chunks so a large package needs no second copy.
std::array<std::uint8_t, 64> blake2b512(std::span<const std::uint8_t> data);

}  // namespace qb
