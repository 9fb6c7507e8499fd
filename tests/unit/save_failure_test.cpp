// Saves that fail: told once when they start and again at every opening of the
// board, through the commands and the board window that report them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "board/shared.h"
#include "board/store.h"
#include "desktop/board_window.h"
#include "support/board_harness.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool reads(std::string_view text) {
  Store store;
  std::string error;
  return read_store(text, store, error);
}

struct FailingSaves : testing::Test {
  test::BoardHarness board;
  fs::path blocker = board.dir / "state.tmp" / "keep";

  void block_saves() { fs::create_directories(blocker); }
  void unblock_saves() { fs::remove_all(blocker.parent_path()); }
  // A change the page asks for: save, then "state".
  void change(const char* view) {
    board.call("set_setting", std::string(R"({"key":"tilesView","value":")") + view + "\"}");
  }
  std::vector<std::string> toasts() const {
    std::vector<std::string> texts;
    for (const auto& e : board.fake.events_named("toast"))
      texts.push_back(nlohmann::json::parse(e.json).get<std::string>());
    return texts;
  }
  // The toast after the event, where it came in the order of events.
  bool toast_follows(const std::string& event) const {
    const auto events = board.fake.events();
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
      if (events[i].name == event && events[i + 1].name == "toast") return true;
    return false;
  }
  const std::vector<std::string> told{SAVE_FAILED};
};

TEST_F(FailingSaves, AreToldOnceWhenTheyStartAndAtEveryOpening) {
  block_saves();
  change("list");
  EXPECT_TRUE(board.shared().savesFailing.load());
  EXPECT_EQ(toasts(), told);
  EXPECT_TRUE(toast_follows("state"));  // sent after the locks are released, like "state"

  board.fake.clear_events();
  change("tiles");
  EXPECT_TRUE(toasts().empty()) << "told once, not at every change";

  for (int opening = 0; opening < 2; ++opening) {
    board.fake.clear_events();
    show_board(board.app);
    EXPECT_EQ(toasts(), told) << "opening " << opening;
    EXPECT_TRUE(toast_follows("opened")) << "opening " << opening;
    hide_board(board.app);
  }

  unblock_saves();
  board.fake.clear_events();
  change("list");
  EXPECT_FALSE(board.shared().savesFailing.load());
  show_board(board.app);
  EXPECT_TRUE(toasts().empty());
  EXPECT_TRUE(reads(slurp(board.dir / "state.json")));

  // A new run of failures is told again.
  block_saves();
  change("tiles");
  EXPECT_EQ(toasts(), told);
}

TEST_F(FailingSaves, FailureSeenWhileHiddenIsToldOnceAtTheOpening) {
  block_saves();
  EXPECT_FALSE(save_store(board.shared()));  // as the clipboard watcher does, without "state"
  EXPECT_TRUE(toasts().empty());
  show_board(board.app);
  EXPECT_EQ(toasts(), told);
}

TEST_F(FailingSaves, AFailedStartUpWriteIsKnownToShared) {
  block_saves();
  const std::string path = (board.dir / "state.json").string();
  const Loaded loaded = load_store(path);
  const Shared failing(loaded.store, path, "PC");
  EXPECT_TRUE(failing.savesFailing.load());
  EXPECT_TRUE(failing.saveFailureUntold.load());

  unblock_saves();
  ASSERT_TRUE(write_store_file(loaded.store, path));
  const Shared saving(loaded.store, path, "PC");
  EXPECT_FALSE(saving.savesFailing.load());
}

}  // namespace
}  // namespace qb
