#include "account/updater_minisign.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "board/fatal.h"

namespace qb {

namespace {

constexpr std::size_t KEY_ID_BYTES = 8;
constexpr std::size_t PUBLIC_KEY_BYTES = 32;
constexpr std::size_t SIGNATURE_BYTES = 64;
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

struct PublicKey {
  std::array<std::uint8_t, KEY_ID_BYTES> keyId{};
  std::array<std::uint8_t, PUBLIC_KEY_BYTES> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, KEY_ID_BYTES> keyId{};
  std::array<std::uint8_t, SIGNATURE_BYTES> sig{};
  std::string trustedComment;
  std::array<std::uint8_t, SIGNATURE_BYTES> globalSig{};
};

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, const std::string& from, std::size_t at) {
  std::memcpy(out.data(), from.data() + at, N);
}

std::optional<PublicKey> parse_public_key(std::string_view file) {
  auto lines = split_lines(file);
  if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_PREFIX)) return std::nullopt;
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 2 + KEY_ID_BYTES + PUBLIC_KEY_BYTES || raw->compare(0, 2, "Ed") != 0)
    return std::nullopt;
  PublicKey k;
  copy_bytes(k.keyId, *raw, 2);
  copy_bytes(k.key, *raw, 2 + KEY_ID_BYTES);
  return k;
}

std::optional<Signature> parse_signature(std::string_view file) {
  auto lines = split_lines(file);
  if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) ||
      !lines[2].starts_with(TRUSTED_PREFIX))
    return std::nullopt;
  auto raw = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!raw || raw->size() != 2 + KEY_ID_BYTES + SIGNATURE_BYTES || !global ||
      global->size() != SIGNATURE_BYTES)
    return std::nullopt;
  Signature s;
  const std::string alg = raw->substr(0, 2);
  if (alg == "ED")
    s.prehashed = true;
  else if (alg != "Ed")
    return std::nullopt;
  copy_bytes(s.keyId, *raw, 2);
  copy_bytes(s.sig, *raw, 2 + KEY_ID_BYTES);
  s.trustedComment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  copy_bytes(s.globalSig, *global, 0);
  return s;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verify(const PublicKey& key, const std::uint8_t* sig, const std::uint8_t* message,
                    std::size_t length) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  if (!pkey) return false;  // not a point on the curve
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx) fatal("updater: out of memory for a signature check");
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, SIGNATURE_BYTES, message, length) == 1;
}

std::array<std::uint8_t, 64> blake2b512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> out{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_blake2b512(), nullptr) != 1 ||
      length != out.size())
    fatal("updater: BLAKE2b-512 is not available");
  return out;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.empty()) return std::string();
  if (text.size() % 4 != 0) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/';
    const bool padding =
        c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!alphabet && !padding) return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t size = static_cast<std::size_t>(n);
  if (text.ends_with("=="))
    size -= 2;
  else if (text.ends_with("="))
    size -= 1;
  out.resize(size);
  return out;
}

std::string verify_minisign(std::span<const std::uint8_t> package, std::string_view signature_file,
                            std::string_view public_key_file) {
  auto key = parse_public_key(public_key_file);
  if (!key) return "the update key built into this program is not a minisign public key";
  auto sig = parse_signature(signature_file);
  if (!sig) return "the package's signature is not a minisign signature";
  if (sig->keyId != key->keyId) return "the package is signed with another key";
  bool ok;
  if (sig->prehashed) {
    auto hash = blake2b512(package);
    ok = ed25519_verify(*key, sig->sig.data(), hash.data(), hash.size());
  } else {
    ok = ed25519_verify(*key, sig->sig.data(), package.data(), package.size());
  }
  if (!ok) return "the package does not match its signature";
  std::vector<std::uint8_t> signed_comment(sig->sig.begin(), sig->sig.end());
  signed_comment.insert(signed_comment.end(), sig->trustedComment.begin(),
                        sig->trustedComment.end());
  if (!ed25519_verify(*key, sig->globalSig.data(), signed_comment.data(), signed_comment.size()))
    return "the signature's trusted comment does not match its signature";
  return "";
}

std::string verify_package(std::span<const std::uint8_t> package, std::string_view signature_base64,
                           std::string_view pubkey_base64) {
  if (pubkey_base64.empty()) return "this program was built without an update key";
  auto key_file = base64_decode(pubkey_base64);
  if (!key_file) return "the update key built into this program is not a minisign public key";
  auto sig_file = base64_decode(signature_base64);
  if (!sig_file) return "the package's signature is not a minisign signature";
  return verify_minisign(package, *sig_file, *key_file);
}

}  // namespace qb
