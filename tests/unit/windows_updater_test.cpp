// The Windows updater's transfers against servers on loopback: what comes back, what is
// refused with which reason, and the installer's command line.
#include <gtest/gtest.h>

#include "platform/windows/win.h"
#include "support/fake_server.h"

namespace qb::win {
namespace {

using std::chrono::seconds;
using test::FakeResponse;
using test::FakeServer;
using test::RawServer;

// Short limits keep the stalled transfer below from holding up the run.
constexpr TransferLimits QUICK{seconds{5}, seconds{2}, seconds{10}};

// Built from the body's range, so the length is exact and zero bytes would be kept.
std::string text_of(const platform::Fetched& f) {
  return std::string(f.body.begin(), f.body.end());
}

TEST(WinUpdaterHttp, APackageComesWholeWithItsChunksAndTheirTotal) {
  FakeServer server;
  server.answer("GET", "/pkg", FakeResponse(200, std::string(100000, 'p'), "application/x-msi"));
  std::uint64_t seen = 0;
  std::optional<std::uint64_t> total;
  // Adding up n shows that each call reports the bytes of its own chunk: running totals over
  // several chunks would come to more than 100000. The total is overwritten by each call, so the
  // last one is checked.
  platform::ChunkFn on_chunk = [&](std::uint64_t n, std::optional<std::uint64_t> t) {
    seen += n;
    total = t;
  };
  // The cap of 1 << 20 is 1048576 bytes, well above the 100000 sent.
  platform::Fetched f = winhttp_get(server.origin() + "/pkg", 1 << 20, QUICK, &on_chunk);
  ASSERT_TRUE(f.ok()) << f.error;
  EXPECT_EQ(text_of(f), std::string(100000, 'p'));
  EXPECT_EQ(seen, 100000u);
  EXPECT_EQ(total, std::optional<std::uint64_t>(100000));
  // One request only, and the assertion also guards the [0] that follows.
  ASSERT_EQ(server.requests_to("/pkg").size(), 1u);
  EXPECT_EQ(server.requests_to("/pkg")[0].header("accept"), "application/octet-stream");
}

TEST(WinUpdaterHttp, EveryRefusalHasItsReason) {
  FakeServer server;
  server.answer("GET", "/missing", FakeResponse(404, "no"));
  server.answer("GET", "/big", FakeResponse(200, std::string(2000, 'b')));
  server.answer("GET", "/target", FakeResponse(200, "moved here"));
  server.redirect("GET", "/moved", 302, "/target");
  server.redirect("GET", "/loop", 302, "/loop");
  struct Case {
    std::string path;
    std::string error;  // a part of it; empty: success with "moved here"
  } cases[] = {
      {"/missing", "status 404"},
      {"/big", "larger than 1000 bytes"},
      {"/moved", ""},
      {"/loop", "too many redirects"},
  };
  // All cases share a cap of 1000 bytes: the 2000 of /big exceed it, while /moved ends at the 10
  // bytes of /target. A refusal must also leave the body empty, so no partial data is handed on.
  for (const Case& c : cases) {
    platform::Fetched f = winhttp_get(server.origin() + c.path, 1000, QUICK, nullptr);
    if (c.error.empty()) {
      EXPECT_TRUE(f.ok()) << c.path << ": " << f.error;
      EXPECT_EQ(text_of(f), "moved here");
    } else {
      EXPECT_NE(f.error.find(c.error), std::string::npos) << c.path << ": " << f.error;
      EXPECT_TRUE(f.body.empty()) << c.path;
    }
  }
  // A scheme other than HTTP has to come back as an error too; its wording is left open.
  EXPECT_NE(winhttp_get("ftp://127.0.0.1/x", 1000, QUICK, nullptr).error, "");
}

TEST(WinUpdaterHttp, ACutOrStalledTransferFails) {
  // The header promises 100 bytes and 10 arrive, which must not pass for a complete body.
  RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten..");
  platform::Fetched f = winhttp_get(cut.base(), 1000, QUICK, nullptr);
  EXPECT_NE(f.error.find("cut off"), std::string::npos) << f.error;

  RawServer silent("", false);  // takes the request, never answers
  // Only the failure is checked, not its text.
  platform::Fetched g = winhttp_get(silent.base(), 1000, QUICK, nullptr);
  EXPECT_FALSE(g.ok());
}

TEST(WinUpdater, TheInstallerRunsPassivelyAndStartsTheProgramAfter) {
  // Both paths are quoted, which keeps the blank in "a b" from splitting the package path. With
  // /passive the installer shows progress but asks nothing.
  EXPECT_EQ(passive_install_command(L"C:\\Windows\\System32\\msiexec.exe",
                                    L"C:\\Users\\a b\\Temp\\Quillboard-update-1\\Quillboard.msi"),
            L"\"C:\\Windows\\System32\\msiexec.exe\" /i "
            L"\"C:\\Users\\a b\\Temp\\Quillboard-update-1\\Quillboard.msi\" /passive "
            L"QB_RELAUNCH=1");
  WinUpdater updater;
  ASSERT_EQ(updater.replace_program({'M', 'S', 'I'}), "");
  // Kept as a copy, since the next replace_program changes what package_path returns.
  const std::wstring first = updater.package_path();
  ASSERT_EQ(updater.replace_program({'M', 'S', 'I', '2'}), "");
  // Each package gets a folder of its own that did not exist before.
  EXPECT_NE(updater.package_path(), first);
  // The first package must still be on disk after the second was written.
  EXPECT_EQ(GetFileAttributesW(first.c_str()) != INVALID_FILE_ATTRIBUTES, true);
}

}  // namespace
}  // namespace qb::win
