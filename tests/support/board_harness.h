// The board as the page sees it: the board fixture with page calls through the
// dispatcher, and the server calls that commands hand off recorded instead of made.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "app/commands.h"
#include "support/board_fixture.h"

namespace qb::test {

struct Answer {
  bool ok = false;
  std::string payload;  // JSON text when ok, else the rejection text
  bool operator==(const Answer&) const = default;
};
inline void PrintTo(const Answer& a, std::ostream* os) {
  *os << (a.ok ? "resolved " : "rejected ") << a.payload;
}

struct BoardHarness : BoardFixture {
  explicit BoardHarness(Store start = {});
  ~BoardHarness();

  // One page call; fails the test unless a command took it and answered it exactly once.
  Answer call(const std::string& name, const std::string& args_json = "{}");
  Answer call_json(const std::string& name, const nlohmann::json& args) {
    return call(name, args.dump());
  }

  std::vector<ServerCall> server_calls() const;
};

}  // namespace qb::test
