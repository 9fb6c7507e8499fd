// The board as the page sees it: one Shared over the fake platform with its
// state file in a fresh temp folder, page calls through the dispatcher, and
// the server calls that commands hand off recorded instead of made.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "app/commands.h"
#include "board/app.h"
#include "board/model.h"
#include "support/fake_platform.h"

namespace qb::test {

struct Answer {
  bool ok = false;
  std::string payload;  // JSON text when ok, else the rejection text
  bool operator==(const Answer&) const = default;
};
inline void PrintTo(const Answer& a, std::ostream* os) {
  *os << (a.ok ? "resolved " : "rejected ") << a.payload;
}

struct BoardHarness {
  explicit BoardHarness(Store start = {});
  ~BoardHarness();
  BoardHarness(const BoardHarness&) = delete;
  BoardHarness& operator=(const BoardHarness&) = delete;

  // One page call; fails the test unless a command took it and answered it exactly once.
  Answer call(const std::string& name, const std::string& args_json = "{}");
  Answer call_json(const std::string& name, const nlohmann::json& args) {
    return call(name, args.dump());
  }

  Shared& shared() { return app.shared(); }
  Store store_copy();
  bool saved() const;
  // Forgets the file, the events and the wake-up flag, so the next step is seen alone.
  void forget_effects();
  // Takes the sync wake flag (true when something woke the worker).
  bool take_wake();
  std::vector<nlohmann::json> states() const;
  std::vector<ServerCall> server_calls() const;

  std::filesystem::path dir;
  FakePlatform fake;
  App app{fake.platform()};
};

Clip make_clip(std::string id, std::string text = "text", bool pinned = false,
               std::int64_t pin_order = 0);
Tile make_tile(std::string id, std::int64_t sort_order, bool pinned = false,
               std::int64_t updated_at = 1000);

}  // namespace qb::test
