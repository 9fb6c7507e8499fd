// BCrypt: the system's provider, so no OpenSSL build is shipped for Windows.
#include <windows.h>
// windows.h first: these need its types.
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <limits>

#include "base/fatal.h"
#include "board/crypto.h"

namespace qb {

namespace {

constexpr auto kMaxUlong = static_cast<std::size_t>(std::numeric_limits<ULONG>::max());

bool ok(NTSTATUS status) { return status >= 0; }

}  // namespace

bool pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, unsigned rounds,
                        unsigned char* key, std::size_t keyBytes) {
  if (password.size() > kMaxUlong || salt.size() > kMaxUlong || keyBytes > kMaxUlong) return false;
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!ok(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr,
                                      BCRYPT_ALG_HANDLE_HMAC_FLAG)))
    return false;
  auto* pass = reinterpret_cast<PUCHAR>(const_cast<char*>(password.data()));
  auto* salted = reinterpret_cast<PUCHAR>(const_cast<char*>(salt.data()));
  const bool derived = ok(BCryptDeriveKeyPBKDF2(alg, pass, static_cast<ULONG>(password.size()),
                                                salted, static_cast<ULONG>(salt.size()), rounds,
                                                key, static_cast<ULONG>(keyBytes), 0));
  BCryptCloseAlgorithmProvider(alg, 0);
  return derived;
}

bool sha256(std::string_view data, unsigned char* out) {
  if (data.size() > kMaxUlong) return false;
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!ok(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool done = ok(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
  if (done) {
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    done = ok(BCryptHashData(hash, bytes, static_cast<ULONG>(data.size()), 0)) &&
           ok(BCryptFinishHash(hash, out, 32, 0));
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(alg, 0);
  return done;
}

bool random_bytes(unsigned char* out, std::size_t n) {
  while (n > 0) {
    const std::size_t chunk = std::min<std::size_t>(n, 1 << 20);
    if (!ok(BCryptGenRandom(nullptr, out, static_cast<ULONG>(chunk),
                            BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    out += chunk;
    n -= chunk;
  }
  return true;
}

void append_base64(std::string& out, std::string_view bytes) {
  // CryptBinaryToStringA takes a DWORD length: long inputs go in whole groups of three.
  constexpr std::size_t kChunk = 3 * (1 << 20);
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const auto n = static_cast<DWORD>(std::min(kChunk, bytes.size() - at));
    const auto* in = reinterpret_cast<const BYTE*>(bytes.data() + at);
    constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD size = 0;
    if (!CryptBinaryToStringA(in, n, kFlags, nullptr, &size)) fatal("Base64 encoding failed");
    const std::size_t start = out.size();
    out.resize(start + size);
    if (!CryptBinaryToStringA(in, n, kFlags, out.data() + start, &size))
      fatal("Base64 encoding failed");
    out.resize(start + size);  // the count returned without the terminating NUL
  }
}

}  // namespace qb
