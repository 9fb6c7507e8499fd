// Real minisign keys and signatures for tests: a key pair made by the `minisign`
// tool in a fresh temp folder (removed again), and files signed by it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qb::test {

class MinisignKey {
 public:
  MinisignKey();  // fails the test when minisign is missing or refuses
  ~MinisignKey();
  MinisignKey(const MinisignKey&) = delete;
  MinisignKey& operator=(const MinisignKey&) = delete;

  const std::string& public_key_file() const { return publicKey_; }
  std::string pubkey_base64() const;
  // The whole signature file; prehashed ("ED", minisign's default) unless legacy ("Ed").
  // The default trusted comment is the one a Linux release of 0.3.5 carries.
  std::string sign(const std::vector<std::uint8_t>& data, bool legacy = false,
                   const std::string& trusted_comment = RELEASE_COMMENT) const;
  std::string sign_base64(const std::vector<std::uint8_t>& data, bool legacy = false,
                          const std::string& trusted_comment = RELEASE_COMMENT) const;
  static constexpr const char* RELEASE_COMMENT = "quillboard-desktop linux-x86_64 0.3.5";

 private:
  std::filesystem::path dir_;
  std::string publicKey_;
};

std::string read_file(const std::filesystem::path& path);
std::vector<std::uint8_t> bytes_of(const std::string& text);

}  // namespace qb::test
