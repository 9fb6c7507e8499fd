#include <gcrypt.h>

#include <algorithm>
#include <mutex>

#include "account/updater_crypto.h"
#include "base/fatal.h"

namespace qb {

namespace {

// libgcrypt must be initialised once before any other call; only public data is
// handled, so its secure memory pool is not needed.
void ensure_gcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gcry_check_version(GCRYPT_VERSION)) fatal("updater: libgcrypt is older than its headers");
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

struct Sexp {
  gcry_sexp_t value = nullptr;
  Sexp() = default;
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  ~Sexp() { gcry_sexp_release(value); }
};

int size_of(std::size_t n) { return static_cast<int>(n); }

}  // namespace

bool ed25519_verify(std::span<const std::uint8_t, 32> public_key,
                    std::span<const std::uint8_t, 64> signature,
                    std::span<const std::uint8_t> message) {
  ensure_gcrypt();
  // %b with a null pointer and length 0 is refused; an empty message still has an address.
  static const std::uint8_t empty = 0;
  const std::uint8_t* message_data = message.empty() ? &empty : message.data();
  if (message.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  Sexp key, sig, data;
  if (gcry_sexp_build(&key.value, nullptr, "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))",
                      size_of(public_key.size()), public_key.data()) != 0 ||
      gcry_sexp_build(&sig.value, nullptr, "(sig-val(eddsa(r %b)(s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0 ||
      gcry_sexp_build(&data.value, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                      size_of(message.size()), message_data) != 0)
    fatal("updater: out of memory for a signature check");
  return gcry_pk_verify(sig.value, data.value, key.value) == 0;
}

std::array<std::uint8_t, 64> blake2b512(std::span<const std::uint8_t> data) {
  ensure_gcrypt();
  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, GCRY_MD_BLAKE2B_512, 0) != 0)
    fatal("updater: BLAKE2b-512 is not available");
  constexpr std::size_t CHUNK = 1 << 20;
  for (std::size_t at = 0; at < data.size(); at += CHUNK)
    gcry_md_write(md, data.data() + at, std::min(CHUNK, data.size() - at));
  std::array<std::uint8_t, 64> out{};
  const unsigned char* digest = gcry_md_read(md, GCRY_MD_BLAKE2B_512);
  if (!digest) fatal("updater: BLAKE2b-512 gave no digest");
  std::copy_n(digest, out.size(), out.begin());
  gcry_md_close(md);
  return out;
}

}  // namespace qb
