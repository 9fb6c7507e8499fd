// The order and the replacement rules of the events on their way to the page.
#include "platform/common/page_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qb::common {
namespace {

// A script of a test is its event's name and a number: "state 3", "opened 0".
bool is_state(const std::string& script) { return script.rfind("state", 0) == 0; }

struct Step {
  enum Kind { Push, Take, Evaluated, EvaluatedStale, Forget } kind;
  std::string script;                 // Push
  std::vector<std::string> expected;  // Take
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// Runs the steps; "Evaluated" answers the state in flight, "EvaluatedStale" an
// answer for the one in flight before the last Forget.
void run(const Case& c) {
  PageEvents events;
  std::uint64_t stale = 0;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(i));
    switch (s.kind) {
      case Step::Push:
        events.push(is_state(s.script), s.script);
        break;
      case Step::Take: {
        std::vector<std::string> got;
        for (auto& item : events.take()) {
          EXPECT_EQ(item.state != 0, is_state(item.script)) << item.script;
          got.push_back(item.script);
        }
        EXPECT_EQ(got, s.expected);
        break;
      }
      case Step::Evaluated:
        events.evaluated(events.in_flight());
        break;
      case Step::EvaluatedStale:
        events.evaluated(stale);
        break;
      case Step::Forget:
        stale = events.in_flight();
        events.forget_in_flight();
        break;
    }
  }
}

Step push(const char* script) { return {Step::Push, script, {}}; }
Step take(std::vector<std::string> expected) { return {Step::Take, "", std::move(expected)}; }
Step evaluated() { return {Step::Evaluated, "", {}}; }

TEST(PageEvents, OrderAndReplacement) {
  const std::vector<Case> cases = {
      {"events go in the order sent",
       {push("toast 1"), push("state 1"), push("opened 0"),
        take({"toast 1", "state 1", "opened 0"})}},
      {"a state not yet sent is replaced by a newer one",
       {push("state 1"), push("state 2"), push("state 3"), take({"state 3"})}},
      {"the newer state takes the waiting one's place, before later events",
       {push("state 1"), push("opened 0"), push("state 2"), take({"state 2", "opened 0"})}},
      {"a second state waits while one is being evaluated",
       {push("state 1"), take({"state 1"}), push("state 2"), take({}), evaluated(),
        take({"state 2"})}},
      {"while one is in flight, later states keep only the newest",
       {push("state 1"), take({"state 1"}), push("state 2"), push("state 3"), push("state 4"),
        evaluated(), take({"state 4"}), evaluated(), take({})}},
      {"events sent after a waiting state follow it",
       {push("state 1"), take({"state 1"}), push("state 2"), push("opened 0"), take({}),
        evaluated(), take({"state 2", "opened 0"})}},
      {"events sent before a waiting state go at once",
       {push("state 1"), take({"state 1"}), push("toast 1"), push("backdrop 1"), push("state 2"),
        push("opened 0"), take({"toast 1", "backdrop 1"}), evaluated(),
        take({"state 2", "opened 0"})}},
      {"other events never wait for an answer",
       {push("toast 1"), take({"toast 1"}), push("toast 2"), take({"toast 2"})}},
      {"a new page's state goes although the old page never answered",
       {push("state 1"),
        take({"state 1"}),
        push("state 2"),
        {Step::Forget, "", {}},
        take({"state 2"})}},
      {"a late answer from the old page does not let a second state through",
       {push("state 1"),
        take({"state 1"}),
        {Step::Forget, "", {}},
        push("state 2"),
        take({"state 2"}),
        {Step::EvaluatedStale, "", {}},
        push("state 3"),
        take({}),
        evaluated(),
        take({"state 3"})}},
  };
  for (const Case& c : cases) run(c);
}

TEST(PageEvents, AsksForOneRunUntilTaken) {
  PageEvents events;
  EXPECT_TRUE(events.push(true, "state 1"));
  EXPECT_FALSE(events.push(false, "toast 1"));
  EXPECT_FALSE(events.push(true, "state 2"));
  EXPECT_EQ(events.take().size(), 2u);
  // The state in flight blocks the next one, yet a push still asks for a run:
  // the run finds nothing to hand over, and the answer's run sends it.
  EXPECT_TRUE(events.push(true, "state 3"));
  EXPECT_TRUE(events.take().empty());
  EXPECT_EQ(events.waiting(), 1u);
  EXPECT_TRUE(events.push(false, "toast 2"));
}

// A wait for the page's frame goes out after everything sent before it, a state
// still waiting for its turn included, and asks for a run like any event.
TEST(PageEvents, AFrameWaitKeepsItsPlaceBehindWhatWasSentBefore) {
  PageEvents events;
  int drawn = 0;
  events.push(true, "state 1");
  ASSERT_EQ(events.take().size(), 1u);  // in flight
  events.push(true, "state 2");
  events.push(false, "hiding 0");
  EXPECT_FALSE(events.push_frame_wait([&drawn] { ++drawn; }));
  EXPECT_TRUE(events.take().empty()) << "went out ahead of the state before it";
  events.evaluated(events.in_flight());
  std::vector<PageEvents::Item> items = events.take();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].script, "state 2");
  EXPECT_EQ(items[1].script, "hiding 0");
  ASSERT_TRUE(items[2].drawn);
  EXPECT_EQ(items[2].state, 0u);
  items[2].drawn();
  EXPECT_EQ(drawn, 1);
  // Alone, it asks for a run of its own.
  EXPECT_TRUE(events.push_frame_wait([] {}));
}

// A burst from a worker thread while the main thread hands events over and the
// page answers: never two states at once, the page ends on the newest state,
// and every other event arrives, in order.
TEST(PageEvents, BurstFromAnotherThreadEndsOnTheNewestState) {
  PageEvents events;
  constexpr int STATES = 20000;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 1; i <= STATES; ++i) {
      events.push(true, "state " + std::to_string(i));
      if (i % 100 == 0) events.push(false, "toast " + std::to_string(i));
    }
    done = true;
  });
  int last_state = 0;
  int last_toast = 0;
  std::uint64_t unanswered = 0;
  auto drain = [&] {
    for (auto& item : events.take()) {
      const int n = std::stoi(item.script.substr(item.script.find(' ') + 1));
      if (item.state != 0) {
        ASSERT_EQ(unanswered, 0u) << "a second state while one is in flight";
        EXPECT_GT(n, last_state);
        last_state = n;
        unanswered = item.state;
      } else {
        EXPECT_EQ(n, last_toast + 100);
        last_toast = n;
      }
    }
    if (unanswered != 0) {
      events.evaluated(unanswered);
      unanswered = 0;
    }
  };
  while (!done) drain();
  producer.join();
  drain();
  drain();
  EXPECT_EQ(last_state, STATES);
  EXPECT_EQ(last_toast, STATES);
  EXPECT_EQ(events.waiting(), 0u);
}

}  // namespace
}  // namespace qb::common
