// The pending deletes: their rules, their file beside state.json and its reading.
#include "board/pending_deletes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "board/clip_rules.h"
#include "board/store_files.h"

namespace qb {
namespace {

using Ids = std::vector<std::string>;

TEST(PendingDeletes, BelongToTheTokenTheyWereMadeUnder) {
  PendingDeletes pending;
  add_pending_delete(pending, "tok-a", "c1");
  add_pending_delete(pending, "tok-a", "c2");
  // Adding an id already listed changes nothing, and the first order stays.
  add_pending_delete(pending, "tok-a", "c1");
  EXPECT_EQ(pending.ids, (Ids{"c1", "c2"}));
  EXPECT_EQ(pending.account, token_digest("tok-a"));
  // The result says whether the list had to be dropped: false for the same token, true below once
  // the token differs.
  EXPECT_FALSE(keep_pending_for(pending, "tok-a"));
  EXPECT_TRUE(is_pending_delete(pending, "c2"));

  EXPECT_TRUE(forget_pending_delete(pending, "c1"));
  EXPECT_FALSE(forget_pending_delete(pending, "c1"));
  EXPECT_EQ(pending.ids, Ids{"c2"});

  // Another account: the old ids mean nothing to its server.
  EXPECT_TRUE(keep_pending_for(pending, "tok-b"));
  EXPECT_TRUE(pending.ids.empty());
  // Each add under another token starts the list afresh. Here c3 moves the list to tok-a, then c4
  // moves it back to tok-b and drops c3.
  add_pending_delete(pending, "tok-a", "c3");
  add_pending_delete(pending, "tok-b", "c4");
  EXPECT_EQ(pending, (PendingDeletes{token_digest("tok-b"), Ids{"c4"}}));
  EXPECT_NE(token_digest("tok-a"), token_digest("tok-b"));
  EXPECT_EQ(token_digest("").size(), 64u);
}

TEST(PendingDeletes, AFileOfAnyOtherShapeIsAnEmptyList) {
  struct Case {
    const char* text;
    PendingDeletes read;
  };
  // Extra members and another member order are accepted, and entries that are not strings or
  // repeat an earlier one are skipped. A missing or mistyped member, or JSON cut short, empties
  // the whole result, account included.
  const Case cases[] = {
      {R"({"account":"ab","ids":["x","y"]})", {"ab", {"x", "y"}}},
      {R"({"ids":["x"],"account":"ab","more":1})", {"ab", {"x"}}},
      {R"({"account":"ab","ids":["x",5,null,"x",{"id":"y"},"z"]})", {"ab", {"x", "z"}}},
      {R"({"account":"ab"})", {}},
      {R"({"account":7,"ids":["x"]})", {}},
      {R"({"account":"ab","ids":"x"})", {}},
      {R"(["ab",["x"]])", {}},
      {R"({"account":"ab","ids":["x"])", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_pending_deletes(c.text), c.read) << c.text;
}

TEST(PendingDeletes, LiveInAnOwnerOnlyFileBesideTheStateFile) {
  // The random name keeps runs apart. The directory is not created here, so loading meets a
  // missing file and the write has to make the directory itself.
  const auto dir = std::filesystem::temp_directory_path() / ("qb-pending-" + random_string(10));
  const std::string state = (dir / "state.json").string();
  const std::string path = pending_deletes_path(state);
  EXPECT_EQ(std::filesystem::path(path), dir / "pending-deletes.json");
  EXPECT_EQ(pending_deletes_path("state.json"), "pending-deletes.json");
#ifdef _WIN32
  EXPECT_EQ(pending_deletes_path("C:\\Users\\ana\\qb\\state.json"),
            "C:\\Users\\ana\\qb\\pending-deletes.json");
#endif

  EXPECT_EQ(load_pending_deletes(path), PendingDeletes{});
  PendingDeletes pending;
  add_pending_delete(pending, "secret-token", "d1-\"quoted\"\n");
  add_pending_delete(pending, "secret-token", "d2-é");
  ASSERT_TRUE(write_pending_deletes(pending, path));
  EXPECT_EQ(load_pending_deletes(path), pending);
  const std::optional<FileStamp> stamp = stamp_file(path);
  ASSERT_TRUE(stamp);
  EXPECT_TRUE(stamp->ownerOnly);
  std::stringstream text;
  {
    // The block closes the stream before remove_all, since Windows refuses to delete a file that
    // is still open.
    std::ifstream in(path, std::ios::binary);
    text << in.rdbuf();
  }
  // The file names its account by the token's digest, so the token itself must not appear.
  EXPECT_EQ(text.str().find("secret-token"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "pending-deletes.tmp"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qb
