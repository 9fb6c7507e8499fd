/*
 * Implements both primitives with OpenSSL's one-shot EVP calls: a failed verification step gives
 * false, while a failed context allocation or digest goes to fatal.
 */
#include <openssl/evp.h>

#include <memory>

#include "account/updater_crypto.h"
#include "base/fatal.h"

namespace qb {

namespace {

// Lets unique_ptr free the key on each return path, early ones included.
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

bool ed25519_verify(std::span<const std::uint8_t, 32> public_key,
                    std::span<const std::uint8_t, 64> signature,
                    std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  if (!pkey) return false;  // not a point on the curve
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx) fatal("updater: out of memory for a signature check");
  // The digest argument is null because Ed25519 does its own hashing; for the same reason the
  // message goes in whole, in one call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a match; errors can be negative, which a plain truth test would accept.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

std::array<std::uint8_t, 64> blake2b512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> out{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_blake2b512(), nullptr) != 1 ||
      length != out.size())
    fatal("updater: BLAKE2b-512 is not available");
  return out;
}

}  // namespace qb
