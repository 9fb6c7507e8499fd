#include "account/updater_minisign.h"

#include <array>
#include <cstring>
#include <vector>

#include "account/updater_crypto.h"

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

// The value of a Base64 digit, or -1 for any other character.
int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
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
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int digits = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const int d = base64_digit(text[i + j]);
      group = group << 6 | static_cast<std::uint32_t>(d < 0 ? 0 : d);
      if (d >= 0) ++digits;
    }
    out += static_cast<char>(group >> 16);
    if (digits > 2) out += static_cast<char>(group >> 8 & 0xff);
    if (digits > 3) out += static_cast<char>(group & 0xff);
  }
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
    const auto hash = blake2b512(package);
    ok = ed25519_verify(key->key, sig->sig, hash);
  } else {
    ok = ed25519_verify(key->key, sig->sig, package);
  }
  if (!ok) return "the package does not match its signature";
  std::vector<std::uint8_t> signed_comment(sig->sig.begin(), sig->sig.end());
  signed_comment.insert(signed_comment.end(), sig->trustedComment.begin(),
                        sig->trustedComment.end());
  if (!ed25519_verify(key->key, sig->globalSig, signed_comment))
    return "the signature's trusted comment does not match its signature";
  return "";
}

std::optional<std::string> minisign_trusted_comment(std::string_view signature_base64) {
  auto sig_file = base64_decode(signature_base64);
  if (!sig_file) return std::nullopt;
  auto sig = parse_signature(*sig_file);
  if (!sig) return std::nullopt;
  return std::move(sig->trustedComment);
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
