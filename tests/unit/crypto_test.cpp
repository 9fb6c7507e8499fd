/*
 * Holds the hash, key derivation, base64 and random functions to fixed expectations. The first
 * three are compared with known answers, digests and keys being turned into lowercase hex so that
 * a mismatch prints readably. Random output has no known answer, so the last test checks its
 * variation between calls instead. The tests share no state and can run in any order.
 */
#include "board/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qb {
namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0f];
  }
  return out;
}

// Known answers, so that each system's provider is held to the same results.
TEST(Crypto, Sha256KnownAnswers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& [data, digest] : cases) {
    unsigned char out[32];
    // Asserted, not just expected: after a failed call the uninitialised array may hold no digest
    // to compare.
    ASSERT_TRUE(sha256(data, out));
    EXPECT_EQ(hex(out, sizeof out), digest) << data.size() << " bytes";
  }
}

TEST(Crypto, Pbkdf2HmacSha256KnownAnswers) {
  struct Case {
    std::string password, salt;
    unsigned rounds;
    std::size_t bytes;
    std::string key;
  };
  // The third key of 40 bytes takes two SHA-256 blocks, 32 bytes and then 8 of the next. The
  // explicit lengths 9 and 5 keep the zero bytes of the last case, where a plain literal would end
  // at "pass" and "sa".
  const std::vector<Case> cases = {
      {"password", "salt", 1, 32,
       "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {"password", "salt", 4096, 32,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16,
       "89b69d0516f829893c696226650a8687"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> key(c.bytes);
    ASSERT_TRUE(pbkdf2_hmac_sha256(c.password, c.salt, c.rounds, key.data(), key.size()));
    EXPECT_EQ(hex(key.data(), key.size()), c.key) << c.password << " " << c.rounds;
  }
}

TEST(Crypto, Base64KnownAnswersAppend) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="},
  };
  for (const auto& [bytes, text] : cases) {
    // Text already in the string must survive the call, so an overwrite would fail here.
    std::string out = "prefix:";
    append_base64(out, bytes);
    EXPECT_EQ(out, "prefix:" + text);
  }
  // Longer than one line of the encoders that wrap lines.
  std::string long_out;
  append_base64(long_out, std::string(300, '\0'));
  // 300 bytes are 100 groups of three, each giving four characters: 400 in all, without padding or
  // line breaks.
  EXPECT_EQ(long_out, std::string(400, 'A'));
}

TEST(Crypto, RandomBytesDifferEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    unsigned char bytes[16] = {};
    ASSERT_TRUE(random_bytes(bytes, sizeof bytes));
    seen.insert(hex(bytes, sizeof bytes));
  }
  // The set drops duplicates, so eight entries mean that no two draws were equal. A call that
  // reported success but left the zeroed buffer alone would give one entry.
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace qb
