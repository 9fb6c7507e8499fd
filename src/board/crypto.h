// The few cryptographic primitives the core needs, from the system's provider:
// OpenSSL on Linux (crypto_openssl.cpp), BCrypt on Windows (crypto_win.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qb {

// PBKDF2-HMAC-SHA256 of password over salt into key[0..keyBytes). False on a provider failure.
bool pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, unsigned rounds,
                        unsigned char* key, std::size_t keyBytes);
// SHA-256 of data into out[0..32). False on a provider failure.
bool sha256(std::string_view data, unsigned char* out);
// n bytes from the operating system's random source. False when it fails.
bool random_bytes(unsigned char* out, std::size_t n);
// Appends the standard Base64 form of bytes (with "=" padding, no line breaks).
void append_base64(std::string& out, std::string_view bytes);

}  // namespace qb
