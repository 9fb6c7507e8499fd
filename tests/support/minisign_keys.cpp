/*
 * Runs the minisign command line tool through the shell to make a key pair and sign data, and
 * reads the results back from files. The constructor creates the folder and the keys that each
 * later signature uses, and the destructor removes the folder with all in it.
 */
#include "support/minisign_keys.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/update_server.h"

namespace qb::test {

namespace {

// Single quotes keep the shell from splitting or expanding the path, which must not contain a
// single quote itself.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A missing tool also gives false, since the shell then exits with a nonzero status.
bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

MinisignKey::MinisignKey() {
  char tmpl[] = "/tmp/qb-minisign-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  dir_ = tmpl;
  // -W makes a key without a password, so neither this command nor signing stops to ask for one.
  EXPECT_TRUE(
      run("minisign -G -W -p " + quoted(dir_ / "key.pub") + " -s " + quoted(dir_ / "key.sec")))
      << "minisign could not make a key pair";
  publicKey_ = read_file(dir_ / "key.pub");
}

MinisignKey::~MinisignKey() { std::filesystem::remove_all(dir_); }

std::string MinisignKey::pubkey_base64() const { return base64_encode(publicKey_); }

std::string MinisignKey::sign(const std::vector<std::uint8_t>& data, bool legacy,
                              const std::string& trusted_comment) const {
  // Shared by all keys, so concurrent calls get different file names.
  static std::atomic<int> counter{0};
  const auto file = dir_ / ("data-" + std::to_string(counter++));
  {
    // The inner scope closes the stream, so the data is on disk before minisign reads it.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  const auto sig = file.string() + ".minisig";
  // The comment is placed between single quotes in a shell command, so it must not contain one.
  EXPECT_TRUE(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                  quoted(dir_ / "key.sec") + " -m " + quoted(file) + " -x '" + sig + "' -t '" +
                  trusted_comment + "'"))
      << "minisign could not sign";
  std::string out = read_file(sig);
  std::filesystem::remove(file);
  std::filesystem::remove(sig);
  return out;
}

std::string MinisignKey::sign_base64(const std::vector<std::uint8_t>& data, bool legacy,
                                     const std::string& trusted_comment) const {
  return base64_encode(sign(data, legacy, trusted_comment));
}

}  // namespace qb::test
