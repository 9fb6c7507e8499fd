// Package signatures made by the real minisign tool, in both forms, against every
// tampering that matters; version precedence; manifests of every bad shape.
#include <gtest/gtest.h>

#include <functional>

#include "account/updater_minisign.h"
#include "account/updater_release.h"
#include "support/minisign_keys.h"
#include "support/update_server.h"

namespace qb {
namespace {

using test::base64_encode;
using test::bytes_of;
using test::MinisignKey;

std::vector<std::string> lines_of(const std::string& file) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : file) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

// Changes byte `at` of the Base64 payload on line `line` of a minisign file.
std::string flip_decoded(const std::string& file, std::size_t line, std::size_t at,
                         std::uint8_t mask = 0x01) {
  auto lines = lines_of(file);
  std::string raw = *base64_decode(lines[line]);
  raw[at] = static_cast<char>(raw[at] ^ mask);
  lines[line] = base64_encode(raw);
  return join(lines);
}

std::vector<std::uint8_t> package_bytes() {
  std::vector<std::uint8_t> p(70000);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return p;
}

struct Keys {
  MinisignKey key;
  MinisignKey other;
};
Keys& keys() {
  static Keys* k = new Keys();
  return *k;
}

TEST(MinisignVerify, RealSignaturesOfBothFormsVerifyAndEveryTamperingIsRefused) {
  const auto package = package_bytes();
  const std::string pub = keys().key.public_key_file();
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    const std::string sig = keys().key.sign(package, legacy, "timestamp:1 file:Quillboard");
    ASSERT_EQ(base64_decode(lines_of(sig)[1])->substr(0, 2), legacy ? "Ed" : "ED")
        << "the form asked for";
    EXPECT_EQ(verify_minisign(package, sig, pub), "");

    auto changed = package;
    changed[12345] ^= 0x80;
    const std::vector<std::uint8_t> truncated(package.begin(), package.end() - 1);
    std::vector<std::uint8_t> longer(package.size() + 1, 0);
    std::copy(package.begin(), package.end(), longer.begin());

    auto other_trusted = lines_of(sig);
    other_trusted[2] = "trusted comment: timestamp:1 file:Evil";
    auto key_of_other = lines_of(pub);
    key_of_other[1] = lines_of(keys().other.public_key_file())[1];
    // Another key's bytes under this key's id: only the signature check can tell.
    std::string forged_key = flip_decoded(pub, 1, 2 + 8 + 5);
    std::string other_alg = flip_decoded(sig, 1, 1, 'D' ^ 'd');  // "ED" <-> "Ed"

    struct Case {
      const char* what;
      std::vector<std::uint8_t> package;
      std::string sig;
      std::string pub;
      const char* error;
    } cases[] = {
        {"a changed byte", changed, sig, pub, "the package does not match its signature"},
        {"a truncated package", truncated, sig, pub, "the package does not match its signature"},
        {"a byte more", longer, sig, pub, "the package does not match its signature"},
        {"a changed signature", package, flip_decoded(sig, 1, 2 + 8 + 20), pub,
         "the package does not match its signature"},
        {"the other form's algorithm", package, other_alg, pub,
         "the package does not match its signature"},
        {"a changed trusted comment", package, join(other_trusted), pub,
         "the signature's trusted comment does not match its signature"},
        {"a changed global signature", package, flip_decoded(sig, 3, 30), pub,
         "the signature's trusted comment does not match its signature"},
        {"a changed key id", package, flip_decoded(sig, 1, 4), pub,
         "the package is signed with another key"},
        {"another key", package, sig, join(key_of_other), "the package is signed with another key"},
        {"another key under the same id", package, sig, forged_key,
         "the package does not match its signature"},
        {"a signature of another key", package, keys().other.sign(package, legacy), pub,
         "the package is signed with another key"},
    };
    for (const Case& c : cases)
      EXPECT_EQ(verify_minisign(c.package, c.sig, c.pub), c.error) << c.what;
  }
}

TEST(MinisignVerify, FilesThatAreNotMinisignAreRefused) {
  const auto package = package_bytes();
  const std::string pub = keys().key.public_key_file();
  const std::string sig = keys().key.sign(package);
  auto lines = lines_of(sig);
  const std::string not_signature = "the package's signature is not a minisign signature";
  const std::string not_key = "the update key built into this program is not a minisign public key";
  struct Case {
    const char* what;
    std::string sig;
    std::string pub;
    std::string error;
  } cases[] = {
      {"empty", "", pub, not_signature},
      {"three lines", join({lines[0], lines[1], lines[2]}), pub, not_signature},
      {"no untrusted comment", join({"comment", lines[1], lines[2], lines[3]}), pub, not_signature},
      {"no trusted comment", join({lines[0], lines[1], "comment: x", lines[3]}), pub,
       not_signature},
      {"bad Base64", join({lines[0], lines[1] + "!", lines[2], lines[3]}), pub, not_signature},
      {"short signature", join({lines[0], lines[1].substr(0, 96), lines[2], lines[3]}), pub,
       not_signature},
      {"unknown algorithm", flip_decoded(sig, 1, 0, 0x20), pub, not_signature},
      {"a key file as signature", pub, pub, not_signature},
      {"a signature as key", sig, sig, not_key},
      {"empty key", sig, "", not_key},
  };
  for (const Case& c : cases) EXPECT_EQ(verify_minisign(package, c.sig, c.pub), c.error) << c.what;

  // Windows line ends are read like Unix ones.
  std::string crlf;
  for (auto& l : lines) crlf += l + "\r\n";
  EXPECT_EQ(verify_minisign(package, crlf, pub), "");
}

TEST(MinisignVerify, PackagesAreCheckedWithBase64FormsAndAnEmptyKeyRefusesAll) {
  const auto package = package_bytes();
  const std::string sig64 = keys().key.sign_base64(package);
  const std::string pub64 = keys().key.pubkey_base64();
  EXPECT_EQ(pub64.size(), 152u) << "the form the build setting takes";
  EXPECT_EQ(verify_package(package, sig64, pub64), "");
  EXPECT_EQ(verify_package(package, sig64, ""), "this program was built without an update key");
  EXPECT_EQ(verify_package(package, sig64.substr(1), pub64),
            "the package's signature is not a minisign signature");
  EXPECT_EQ(verify_package(package, sig64, pub64.substr(0, 100)),
            "the update key built into this program is not a minisign public key");
}

TEST(Base64, DecodesStrictStandardBase64Only) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"AAEC", std::string("\0\1\2", 3)},
      {"YQ=", std::nullopt},
      {"YQ", std::nullopt},
      {"Y===", std::nullopt},
      {"YW=j", std::nullopt},
      {"YW J", std::nullopt},
      {"YWJj\n", std::nullopt},
      {"YW-_", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(base64_decode(c.in), c.out) << '"' << c.in << '"';
}

TEST(SemVer, PrecedenceFollowsSemanticVersioning) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of compare(a, b)
  } cases[] = {
      {"0.3.5", "0.3.4", 1},
      {"0.3.4", "0.3.4", 0},
      {"0.3.3", "0.3.4", -1},
      {"0.4.0", "0.3.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.3.10", "0.3.9", 1},
      {"0.3.4+2", "0.3.4", 0},
      {"0.3.4+build.7", "0.3.4+build.8", 0},
      {"0.3.5-rc.1", "0.3.4", 1},
      {"0.3.4-rc.1", "0.3.4", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-rc.1+x", "1.0.0-rc.1", 0},
      {"18446744073709551615.0.0", "18446744073709551614.9.9", 1},
  };
  for (const Case& c : cases) {
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const int got = compare_semver(*a, *b);
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
    const int back = compare_semver(*b, *a);
    EXPECT_EQ((back > 0) - (back < 0), -c.order) << c.b << " vs " << c.a;
  }
  for (const char* bad : {"", "0.3", "0.3.4.1", "v0.3.5", "0.3.05", "00.3.4", "0.3.4-", "0.3.4+",
                          "0.3.4-rc..1", "0.3.4-01", "0.3.4-rc_1", " 0.3.4", "0.3.4 ", "0.3.-4",
                          "18446744073709551616.0.0", "0.3.4+a+b", "latest"})
    EXPECT_FALSE(parse_semver(bad)) << '"' << bad << '"';
  EXPECT_TRUE(parse_semver("0.3.4-0.rc.00a+001"));
}

TEST(SemVer, WindowsTakesNoPreReleaseAsAnUpdate) {
  struct Case {
    const char* offered;
    const char* running;
    const char* target;
    bool update;
  } cases[] = {
      {"0.3.5", "0.3.4", "windows-x86_64", true},
      {"0.3.5-rc.1", "0.3.4", "windows-x86_64", false},
      {"0.3.5-rc.1", "0.3.4", "linux-x86_64", true},
      {"0.3.5+build.2", "0.3.4", "windows-x86_64", true},
      {"0.3.4", "0.3.4", "windows-x86_64", false},
      {"0.3.3", "0.3.4", "linux-x86_64", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_update(*parse_semver(c.offered), *parse_semver(c.running), c.target), c.update)
        << c.offered << " over " << c.running << " on " << c.target;
}

TEST(Manifest, ReadsThisComputersReleaseAndRefusesEveryBadShape) {
  const char* good = R"({"version":"0.3.5","notes":"N","pub_date":"2026-12-30T12:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://x/q","signature":"c2ln"},
                 "windows-x86_64":{"url":"https://x/w","signature":"d2lu"}}})";
  ManifestRead r = read_manifest(good, "linux-x86_64");
  ASSERT_TRUE(r.release) << r.error;
  EXPECT_EQ(r.release->version, "0.3.5");
  EXPECT_EQ(r.release->notes, "N");
  EXPECT_EQ(r.release->pubDate, "2026-12-30T12:00:00Z");
  EXPECT_EQ(r.release->url, "https://x/q");
  EXPECT_EQ(r.release->signature, "c2ln");
  ManifestRead bare = read_manifest(
      R"({"version":"0.3.5","notes":null,"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
      "linux-x86_64");
  ASSERT_TRUE(bare.release) << bare.error;
  EXPECT_EQ(bare.release->notes, "");

  // A release for the other system only: a good manifest with nothing for this one.
  ManifestRead other = read_manifest(
      R"({"version":"0.3.5","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
      "linux-x86_64");
  EXPECT_FALSE(other.release);
  EXPECT_EQ(other.error, "");

  const char* bad[] = {
      "",
      "not json",
      "[]",
      R"("0.3.5")",
      R"({"version":"0.3.5","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}} x)",
      R"({"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
      R"({"version":35,"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
      R"({"version":"0.3","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
      R"({"version":"next","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
      R"({"version":"0.3.5","notes":7,"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
      R"({"version":"0.3.5","pub_date":[],"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
      R"({"version":"0.3.5"})",
      R"({"version":"0.3.5","platforms":[]})",
      R"({"version":"0.3.5","platforms":{"linux-x86_64":"u"}})",
      R"({"version":"0.3.5","platforms":{"linux-x86_64":{"signature":"s"}}})",
      R"({"version":"0.3.5","platforms":{"linux-x86_64":{"url":"u"}}})",
      R"({"version":"0.3.5","platforms":{"linux-x86_64":{"url":1,"signature":"s"}}})",
      R"({"version":"0.3.5","platforms":{"linux-x86_64":{"url":"u","signature":null}}})",
      "{\"version\":\"0.3.5\",\"notes\":\"\xff\",\"platforms\":{\"linux-x86_64\":{\"url\":\"u\","
      "\"signature\":\"s\"}}}",
  };
  for (const char* m : bad) {
    ManifestRead read = read_manifest(m, "linux-x86_64");
    EXPECT_FALSE(read.release) << m;
    EXPECT_FALSE(read.error.empty()) << m;
  }
}

}  // namespace
}  // namespace qb
