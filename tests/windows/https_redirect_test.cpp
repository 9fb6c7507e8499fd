// The Windows updater's redirects from an https address, under wine against the https
// server that tests/windows/with_test_authority starts and makes trusted: a manifest or
// a package may move to another https address, never to plain http.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/windows/win.h"
#include "support/fake_server.h"

namespace qb::win {
namespace {

using test::FakeResponse;
using test::FakeServer;

struct HttpsServer {
  std::string origin;  // "https://127.0.0.1:PORT"
  std::string root;    // where its answers go, as a wine path
};

std::optional<HttpsServer> https_server() {
  const char* port = std::getenv("QB_TEST_HTTPS_PORT");
  const char* root = std::getenv("QB_TEST_HTTPS_ROOT");
  if (port == nullptr || root == nullptr) return std::nullopt;
  std::string path = std::string("Z:") + root;
  for (char& c : path)
    if (c == '/') c = '\\';
  return HttpsServer{std::string("https://127.0.0.1:") + port, path};
}

// The server sends the file named for the path as it stands: the whole answer.
void serve(const HttpsServer& server, const std::string& name, const std::string& status,
           const std::string& headers, const std::string& body) {
  std::ofstream(server.root + "\\" + name, std::ios::binary)
      << "HTTP/1.1 " << status << "\r\n"
      << headers << "Content-Length: " << body.size() << "\r\nConnection: close\r\n\r\n"
      << body;
}

std::string text_of(const platform::Fetched& f) {
  return std::string(f.body.begin(), f.body.end());
}

TEST(WinUpdaterHttps, ARedirectNeverLeavesHttps) {
  std::optional<HttpsServer> secure = https_server();
  ASSERT_TRUE(secure) << "run by tests/windows/with_test_authority, which starts the server";
  FakeServer plain;
  plain.answer("GET", "/pkg", FakeResponse(200, "plain"));
  serve(*secure, "end", "200 OK", "", "secure");
  serve(*secure, "onward", "302 Found", "Location: " + secure->origin + "/end\r\n", "");
  serve(*secure, "down", "302 Found", "Location: " + plain.origin() + "/pkg\r\n", "");

  WinUpdater updater;
  platform::ChunkFn on_chunk = [](std::uint64_t, std::optional<std::uint64_t>) {};
  const auto get = [&](bool package, const std::string& path) {
    const std::string url = secure->origin + path;
    return package ? updater.download(url, 1000, std::chrono::seconds{30}, on_chunk)
                   : updater.fetch(url, 1000);
  };
  for (bool package : {false, true}) {
    // The server is trusted and redirects are followed: what refuses the next one is the rule.
    platform::Fetched onward = get(package, "/onward");
    ASSERT_TRUE(onward.ok()) << package << ": " << onward.error;
    EXPECT_EQ(text_of(onward), "secure") << package;

    platform::Fetched down = get(package, "/down");
    EXPECT_NE(down.error.find("a redirect left https"), std::string::npos)
        << package << ": " << down.error;
    EXPECT_TRUE(down.body.empty()) << package;
  }
  EXPECT_TRUE(plain.requests_to("/pkg").empty()) << "a request went out unencrypted";
}

}  // namespace
}  // namespace qb::win
