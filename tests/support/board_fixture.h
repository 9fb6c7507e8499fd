// The board's data as the rules see it: one Shared over the fake platform with
// its state file in a fresh temp folder. Links the board library alone, so the
// tests of board rules prove that they need nothing above it.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board/app.h"
#include "board/model.h"
#include "support/fake_platform.h"

namespace qb::test {

struct BoardFixture {
  explicit BoardFixture(Store start = {});
  ~BoardFixture();
  BoardFixture(const BoardFixture&) = delete;
  BoardFixture& operator=(const BoardFixture&) = delete;

  Shared& shared() { return app.shared(); }
  Store store_copy();
  bool saved() const;
  // Forgets the file, the events and the wake-up flag, so the next step is seen alone.
  void forget_effects();
  // Takes the sync wake flag (true when something woke the worker).
  bool take_wake();
  std::vector<nlohmann::json> states() const;

  std::filesystem::path dir;
  FakePlatform fake;
  App app{fake.platform()};
};

Clip make_clip(std::string id, std::string text = "text", bool pinned = false,
               std::int64_t pin_order = 0);
Tile make_tile(std::string id, std::int64_t sort_order, bool pinned = false,
               std::int64_t updated_at = 1000);

}  // namespace qb::test
