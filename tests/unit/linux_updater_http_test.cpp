// The update transport against a real server on loopback: size caps, status,
// broken and stalled transfers, chunks with and without a declared length.
#include <gtest/gtest.h>

#include "account/updater_release.h"
#include "platform/linux/lx.h"
#include "platform/linux/updater_http.h"
#include "support/update_server.h"

namespace qb {
namespace {

using test::ManifestMode;
using test::PackageMode;
using test::UpdateServer;

constexpr TransferLimits QUICK{std::chrono::seconds{2}, std::chrono::seconds{1},
                               std::chrono::seconds{20}};

std::vector<std::uint8_t> package_bytes(std::size_t n) {
  std::vector<std::uint8_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return p;
}

struct Chunks {
  std::uint64_t received = 0;
  int calls = 0;
  std::vector<std::optional<std::uint64_t>> totals;
  platform::ChunkFn fn() {
    return [this](std::uint64_t n, std::optional<std::uint64_t> total) {
      received += n;
      ++calls;
      totals.push_back(total);
    };
  }
};

TEST(UpdateHttp, ManifestsAreFetchedWithinTheCap) {
  UpdateServer server;
  const std::string url = server.origin() + "/one/latest.json";
  platform::Fetched ok = http_get(url, MANIFEST_MAX_BYTES, QUICK, nullptr);
  ASSERT_TRUE(ok.ok()) << ok.error;
  ManifestRead read = read_manifest(std::string(ok.body.begin(), ok.body.end()), UPDATE_TARGET);
  ASSERT_TRUE(read.release) << read.error;
  EXPECT_EQ(read.release->version, "0.3.5");
  EXPECT_EQ(read.release->url, server.package_url());

  struct Case {
    ManifestMode mode;
    const char* what;
  } failures[] = {{ManifestMode::Status500, "500"},
                  {ManifestMode::Status404, "404"},
                  {ManifestMode::CutOff, "cut off"},
                  {ManifestMode::Huge, "a 100 MB body"}};
  for (const Case& c : failures) {
    server.set_manifest_mode(c.mode);
    platform::Fetched f = http_get(url, MANIFEST_MAX_BYTES, QUICK, nullptr);
    EXPECT_FALSE(f.ok()) << c.what;
    EXPECT_TRUE(f.body.empty()) << c.what;
  }
  server.set_manifest_mode(ManifestMode::Huge);
  EXPECT_NE(http_get(url, MANIFEST_MAX_BYTES, QUICK, nullptr).error.find("larger than 1048576"),
            std::string::npos);
  // Transport is not judgement: a body that is not a manifest still arrives.
  server.set_manifest_mode(ManifestMode::NotJson);
  EXPECT_TRUE(http_get(url, MANIFEST_MAX_BYTES, QUICK, nullptr).ok());
  // Nothing listens: a transport failure, not a hang.
  EXPECT_FALSE(http_get("http://127.0.0.1:1/latest.json", 100, QUICK, nullptr).ok());
}

TEST(UpdateHttp, PackagesArriveInChunksWithTheirDeclaredTotal) {
  UpdateServer server;
  const auto package = package_bytes(3 << 20);
  server.set_package(package, "sig");
  struct Case {
    PackageMode mode;
    const char* url_path;
    std::optional<std::uint64_t> total;
  } cases[] = {
      {PackageMode::Ok, "/pkg/Quillboard", package.size()},
      {PackageMode::Slow, "/pkg/Quillboard", package.size()},
      {PackageMode::NoLength, "/pkg/Quillboard", std::nullopt},
      {PackageMode::Ok, "/moved", package.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url_path + std::string(" mode ") + std::to_string(static_cast<int>(c.mode)));
    server.set_package_mode(c.mode);
    Chunks chunks;
    const auto fn = chunks.fn();
    platform::Fetched f = http_get(server.origin() + c.url_path, PACKAGE_MAX_BYTES, QUICK, &fn);
    ASSERT_TRUE(f.ok()) << f.error << " " << testing::PrintToString(server.requests());
    EXPECT_EQ(f.body, package);
    EXPECT_EQ(chunks.received, package.size());
    EXPECT_GT(chunks.calls, 1);
    for (auto& t : chunks.totals) EXPECT_EQ(t, c.total);
  }
  auto requests = server.requests();
  EXPECT_EQ(requests.back(), "GET /pkg/Quillboard accept=application/octet-stream");
}

TEST(UpdateHttp, APackageThatKeepsTricklingEndsAtItsTimeLimit) {
  UpdateServer server;
  server.set_package_mode(PackageMode::Drip);
  Chunks chunks;
  const auto fn = chunks.fn();
  lx::LinuxUpdater updater;
  platform::Fetched f =
      updater.download(server.package_url(), PACKAGE_MAX_BYTES, std::chrono::seconds{3}, fn);
  EXPECT_FALSE(f.ok());
  EXPECT_TRUE(f.body.empty());
  EXPECT_GT(chunks.calls, 5) << "it kept coming: the stall rule alone would never end it";
}

TEST(UpdateHttp, BrokenStalledRefusedAndOversizedPackagesFail) {
  UpdateServer server;
  const auto package = package_bytes(1 << 20);
  server.set_package(package, "sig");
  struct Case {
    PackageMode mode;
    std::size_t cap;
    const char* what;
  } cases[] = {
      {PackageMode::Status404, PACKAGE_MAX_BYTES, "404"},
      {PackageMode::CutOff, PACKAGE_MAX_BYTES, "cut off"},
      // Ends by the stall limit (curl judges the speed over a few seconds), never hangs.
      {PackageMode::Stall, PACKAGE_MAX_BYTES, "stalled"},
      {PackageMode::Ok, package.size() - 1, "one byte over the cap, declared"},
      {PackageMode::NoLength, package.size() - 1, "one byte over the cap, undeclared"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.set_package_mode(c.mode);
    Chunks chunks;
    const auto fn = chunks.fn();
    platform::Fetched f = http_get(server.package_url(), c.cap, QUICK, &fn);
    EXPECT_FALSE(f.ok());
    EXPECT_TRUE(f.body.empty());
    if (c.mode == PackageMode::Status404) {
      EXPECT_EQ(chunks.calls, 0) << "an error page is no package";
    }
  }
}

}  // namespace
}  // namespace qb
