// One fixed set of real minisign files (public material only), checked by both
// systems' crypto libraries so they are held to the same answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "account/updater_crypto.h"
#include "account/updater_minisign.h"

namespace qb {
namespace {

// Contains a zero byte, a byte above 127 and a newline, so code that treated the package as text
// or stopped at the zero would give wrong answers.
const std::vector<std::uint8_t> PACKAGE = {'q', 'u', 'i', 'l', 'l', 0x00, 0xff, '\n'};

// The whole key file with its comment line, as verify_minisign takes it. The Base64 form that
// verify_package takes is made from it in a later test.
const std::string PUBLIC_KEY =
    "untrusted comment: minisign public key 534CA7454A9C6834\n"
    "RWQ0aJxKRadMU9rtNwGYarqEVp8vx0PmDnZ6FS2sSf72EXqci+w9thTK\n";

// minisign -S (the default, prehashed form) with the key above.
const std::string PREHASHED =
    "untrusted comment: signature from minisign secret key\n"
    "RUQ0aJxKRadMU3FCVhE9Xt3NSzuFxDmSKe7Plogl1smb5o/8/MZqifuHbOOA28tE6ZMZ/"
    "9YR08+TsFymoeyOG0LfcnyX3Spzjgs=\n"
    "trusted comment: quillboard 0.3.5\n"
    "/mi3DvF8bm4vCZ7OcK9HDlxDVoMirg7nfVCJ+ZDGZ7OtrtL15ZxyKbTRKiJyI+iC6FALRzkiBhPfsQRkEUfEBw==\n";

// minisign -S -l (the legacy form) with the key above.
const std::string LEGACY =
    "untrusted comment: signature from minisign secret key\n"
    "RWQ0aJxKRadMU6ejdqPOlxaz21oYR2nF53HFvrG9mxp7/yN2fvNSn23GWnivmddf4XG/PQmc5/"
    "JrJCCXOye0dAc4cRlQRH5drwA=\n"
    "trusted comment: quillboard 0.3.5\n"
    "x/nMMnkKsxddpvvEXLCBq3cZiS8cnZUZhfBeYUILunkftm9hbaezRTRJVSwWjp1vZYzZp2Ju/gScTAbOrK43BQ==\n";

// minisign -S -l of an empty package with the key above.
const std::string LEGACY_EMPTY =
    "untrusted comment: signature from minisign secret key\n"
    "RWQ0aJxKRadMU8WVRDqs+3c4eSWRGtiWFD4D0NgRN1HZbo+Vw7P9ezKwMnhfjNVZ4gR+"
    "oPsF9xUFiKm4X7kHHICdLJnEIVRb6wM=\n"
    "trusted comment: empty\n"
    "0yQICMlxB/eW8YM3WfQKFsFtrs9sG7a+sMK5KKgXrVHktJ2SkJNVNp8EQl2AeXYRbCM3M+xmQJG50Vg13OfSDA==\n";

// minisign -S of the same package with another key (id 0E086BB0686E5CBC).
const std::string OTHER_KEY =
    "untrusted comment: signature from minisign secret key\n"
    "RUS8XG5osGsIDlZCwZzuQwjPZz1ZJyLlZD2NfFO96uiGlsoUQOLT+"
    "IgvTZ2magIG9Y8DvuoTvmhb8JvcsYeQTd109zkuvEUSoA4=\n"
    "trusted comment: quillboard 0.3.5\n"
    "2R+PfpQMdW+rPXrSz+To41VQ5RtWVD8QS6E3UdF0qp0XK0ANptUkNwJWGsuxaRpGZ6OObzJWlCUQgJK6EApCAA==\n";

// The text tells which check failed. The key id is compared first, then the signature over the
// package, then the one over the trusted comment; a damaged package signature is therefore
// reported as a package mismatch.
const std::string MISMATCH = "the package does not match its signature";
const std::string COMMENT_MISMATCH = "the signature's trusted comment does not match its signature";
const std::string OTHER = "the package is signed with another key";

// Replaces the character at `at` of line `line` (0-based) with another Base64 digit.
std::string change_char(std::string file, std::size_t line, std::size_t at) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < line; ++i) start = file.find('\n', start) + 1;
  // Four characters carry three bytes, and the decoded signature line is 2 algorithm bytes, 8 key
  // id bytes and 64 signature bytes. Position 5 therefore changes the key id and position 40 the
  // signature. The position must not be the closing padding, or the text would stop being valid
  // Base64.
  char& c = file[start + at];
  // An 'A' becomes 'B' and anything else becomes 'A', so the character is certain to change.
  c = c == 'A' ? 'B' : 'A';
  return file;
}

std::string replace(std::string file, const std::string& from, const std::string& to) {
  // Changes the first occurrence only. If the text is not found, std::string::replace throws, so a
  // case cannot pass by accident with an unchanged file.
  file.replace(file.find(from), from.size(), to);
  return file;
}

// Works on its own copy, so PACKAGE stays intact for the other cases. The position must lie inside
// the package: 0 to 7 for PACKAGE.
std::vector<std::uint8_t> with_byte_flipped(std::vector<std::uint8_t> bytes, std::size_t at) {
  bytes[at] ^= 0x01;
  return bytes;
}

// Encodes three bytes at a time as four digits and pads the rest: the single byte 'q' (0x71) gives
// the digits 28 and 16, hence "cQ==".
std::string base64_encode(const std::string& raw) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < raw.size(); i += 3) {
    // The cast to an unsigned byte comes before the shift, because a char above 127 may be
    // negative and would set the upper bits of the group.
    std::uint32_t group = static_cast<std::uint8_t>(raw[i]) << 16;
    if (i + 1 < raw.size()) group |= static_cast<std::uint8_t>(raw[i + 1]) << 8;
    if (i + 2 < raw.size()) group |= static_cast<std::uint8_t>(raw[i + 2]);
    out += digits[group >> 18 & 63];
    out += digits[group >> 12 & 63];
    // With one byte left both last places are padding, with two left only the final one is.
    out += i + 1 < raw.size() ? digits[group >> 6 & 63] : '=';
    out += i + 2 < raw.size() ? digits[group & 63] : '=';
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<std::uint8_t> package;
  std::string signature;
  std::string expected;  // empty: accepted
};

// Both forms must be accepted, and each kind of damage must give its own answer. Exchanging the
// first characters of a signature turns one form into the other; the signature then no longer
// fits, since the prehashed form signs a digest of the package and the legacy form the package
// itself.
TEST(MinisignVector, EveryFormAndTamperingHasItsAnswer) {
  const std::vector<Case> cases = {
      {"prehashed", PACKAGE, PREHASHED, ""},
      {"legacy", PACKAGE, LEGACY, ""},
      {"legacy, empty package", {}, LEGACY_EMPTY, ""},
      {"prehashed, first package byte changed", with_byte_flipped(PACKAGE, 0), PREHASHED, MISMATCH},
      {"prehashed, last package byte changed", with_byte_flipped(PACKAGE, 7), PREHASHED, MISMATCH},
      {"legacy, package byte changed", with_byte_flipped(PACKAGE, 5), LEGACY, MISMATCH},
      {"prehashed, package one byte longer",
       [] {
         auto p = PACKAGE;
         p.push_back(0);
         return p;
       }(),
       PREHASHED, MISMATCH},
      {"legacy, package cut by one byte", {PACKAGE.begin(), PACKAGE.end() - 1}, LEGACY, MISMATCH},
      {"empty package against a signature of bytes", {}, LEGACY, MISMATCH},
      {"prehashed, signature byte changed", PACKAGE, change_char(PREHASHED, 1, 40), MISMATCH},
      {"prehashed, last signature byte changed", PACKAGE, change_char(PREHASHED, 1, 97), MISMATCH},
      {"legacy, signature byte changed", PACKAGE, change_char(LEGACY, 1, 60), MISMATCH},
      {"legacy signature read as prehashed", PACKAGE, replace(LEGACY, "RWQ0", "RUQ0"), MISMATCH},
      {"prehashed signature read as legacy", PACKAGE, replace(PREHASHED, "RUQ0", "RWQ0"), MISMATCH},
      {"prehashed, trusted comment changed", PACKAGE,
       replace(PREHASHED, "quillboard 0.3.5", "quillboard 0.3.6"), COMMENT_MISMATCH},
      {"legacy, trusted comment changed", PACKAGE,
       replace(LEGACY, "quillboard 0.3.5", "quillboard 0.3.5 "), COMMENT_MISMATCH},
      {"prehashed, global signature byte changed", PACKAGE, change_char(PREHASHED, 3, 20),
       COMMENT_MISMATCH},
      {"legacy, global signature byte changed", PACKAGE, change_char(LEGACY, 3, 70),
       COMMENT_MISMATCH},
      {"signed with another key", PACKAGE, OTHER_KEY, OTHER},
      {"key id changed", PACKAGE, change_char(PREHASHED, 1, 5), OTHER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify_minisign(c.package, c.signature, PUBLIC_KEY), c.expected);
  }
}

// In a manifest the signature file as a whole is Base64 encoded once more, and the key is given
// the same way. verify_package must undo that layer and then give the same answers as
// verify_minisign.
TEST(MinisignVector, TheManifestsBase64FormsVerifyTheSame) {
  const std::string key = base64_encode(PUBLIC_KEY);
  // Accepted although the trusted comment has no system name in it: this call checks signatures,
  // not whether the comment fits an offer.
  EXPECT_EQ(verify_package(PACKAGE, base64_encode(PREHASHED), key), "");
  EXPECT_EQ(verify_package(PACKAGE, base64_encode(LEGACY), key), "");
  EXPECT_EQ(verify_package(with_byte_flipped(PACKAGE, 2), base64_encode(PREHASHED), key), MISMATCH);
  EXPECT_EQ(verify_package(PACKAGE, base64_encode(OTHER_KEY), key), OTHER);
}

std::string hex(const std::array<std::uint8_t, 64>& bytes) {
  std::string out;
  // Room for two digits and the terminating zero that snprintf writes.
  char two[3];
  for (auto b : bytes) {
    // The zero padding keeps two digits for small bytes, so 0x0a gives "0a" and 64 bytes give 128
    // characters.
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

TEST(MinisignVector, Blake2b512MatchesKnownDigests) {
  std::vector<std::uint8_t> large(3 * 1024 * 1024 + 5);  // crosses the hashing chunks
  // The bytes run 7, 138, 13 and so on, the third wrapping from 269. The five extra bytes leave a
  // short last piece after the full ones.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
  struct Digest {
    const char* name;
    std::vector<std::uint8_t> data;
    const char* hex;
  };
  const std::vector<Digest> digests = {
      {"empty",
       {},
       "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
       "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
      {"abc", abc,
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
       "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
      {"3 MiB + 5", large,
       "eea935934fcd484dd27f8db99fd1ba5856edbac16e3c3064db16be25b8469006"
       "5f18bd743498f7fde299226e330f1e63bac9f624e8c4ee7b18189f8a724977d5"},
  };
  for (const auto& d : digests) {
    SCOPED_TRACE(d.name);
    // Compared as text, so a failure prints both digests in a readable form.
    EXPECT_EQ(hex(blake2b512(d.data)), d.hex);
  }
}

}  // namespace
}  // namespace qb
