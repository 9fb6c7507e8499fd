#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <limits>

#include "board/crypto.h"

namespace qb {

bool pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, unsigned rounds,
                        unsigned char* key, std::size_t keyBytes) {
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<int>::max());
  if (password.size() > kMax || salt.size() > kMax || keyBytes > kMax || rounds > kMax)
    return false;
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()),
                           static_cast<int>(salt.size()), static_cast<int>(rounds), EVP_sha256(),
                           static_cast<int>(keyBytes), key) == 1;
}

bool sha256(std::string_view data, unsigned char* out) {
  unsigned int size = 0;
  return EVP_Digest(data.data(), data.size(), out, &size, EVP_sha256(), nullptr) == 1 && size == 32;
}

bool random_bytes(unsigned char* out, std::size_t n) {
  while (n > 0) {
    const int chunk = static_cast<int>(std::min<std::size_t>(n, 1 << 20));
    if (RAND_bytes(out, chunk) != 1) return false;
    out += chunk;
    n -= static_cast<std::size_t>(chunk);
  }
  return true;
}

void append_base64(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  out.resize(start + 4 * ((bytes.size() + 2) / 3) + 1);
  std::size_t written = 0;
  // EVP_EncodeBlock takes an int length: long inputs go in whole groups of three.
  constexpr std::size_t kChunk = 3 * (1 << 20);
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, bytes.size() - at);
    written += static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data() + start + written),
        reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n)));
  }
  out.resize(start + written);
}

}  // namespace qb
