#include "support/board_harness.h"

#include <gtest/gtest.h>

#include <mutex>

namespace qb::test {

namespace {

std::mutex g_calls_lock;
std::vector<ServerCall> g_calls;

void record_server_call(const ServerCall& call) {
  std::lock_guard<std::mutex> hold(g_calls_lock);
  g_calls.push_back(call);
}

}  // namespace

BoardHarness::BoardHarness(Store start) : BoardFixture(std::move(start)) {
  {
    std::lock_guard<std::mutex> hold(g_calls_lock);
    g_calls.clear();
  }
  set_server_call_starter(record_server_call);
}

BoardHarness::~BoardHarness() { set_server_call_starter(nullptr); }

Answer BoardHarness::call(const std::string& name, const std::string& args_json) {
  Answer answer;
  int answers = 0;
  platform::PageCall pc{name, args_json, platform::Reply([&](bool ok, std::string payload) {
                          ++answers;
                          answer = {ok, std::move(payload)};
                        })};
  EXPECT_TRUE(command_dispatch(app, pc)) << name;
  // The asynchronous commands answer when their task, run here, ends.
  if (answers == 0) fake.run_posted();
  EXPECT_EQ(answers, 1) << name;
  return answer;
}

std::vector<ServerCall> BoardHarness::server_calls() const {
  std::lock_guard<std::mutex> hold(g_calls_lock);
  return g_calls;
}

}  // namespace qb::test
