// The main thread's loop: posted work runs there in order, waits come back, exit ends
// the process with its code.
#include <gtest/gtest.h>

#include <algorithm>

#include "windows/support.h"

namespace qb::win {
namespace {

TEST(WinLoop, WorkFromOtherThreadsRunsOnTheMainThreadInOrder) {
  static WinLoop loop;
  loop.start();
  EXPECT_TRUE(loop.on_main_thread());
  std::vector<int> order;
  std::vector<bool> on_main;
  std::thread worker([&] {
    EXPECT_FALSE(loop.on_main_thread());
    for (int i = 0; i < 100; ++i)
      loop.post([&, i] {
        order.push_back(i);
        on_main.push_back(loop.on_main_thread());
      });
  });
  worker.join();
  ASSERT_TRUE(wintest::pump_until([&] { return order.size() == 100; }, 10000));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(std::count(on_main.begin(), on_main.end(), true), 100);

  // A wait from another thread returns once the main thread has run the work.
  bool done = false;
  int seen = 0;
  std::thread waiter([&] {
    loop.call_on_main([&] { seen = 42; });
    done = true;
  });
  EXPECT_TRUE(wintest::pump_until([&] { return done; }, 10000));
  waiter.join();
  EXPECT_EQ(seen, 42);
  // On the main thread it runs at once.
  loop.call_on_main([&] { seen = 7; });
  EXPECT_EQ(seen, 7);
}

TEST(WinLoop, ExitEndsTheProcessWithItsCodeAfterItsHooks) {
  for (int code : {0, 3}) {
    wintest::Helper helper({"quit", std::to_string(code)});
    EXPECT_EQ(helper.line(), "main");
    EXPECT_EQ(helper.line(), "ending");
    EXPECT_EQ(helper.wait_exit(20000), std::optional<DWORD>(code));
  }
}

}  // namespace
}  // namespace qb::win

TEST(WinLoop, ARestartStartsTheProgramWithoutHidden) {
  struct Case {
    const wchar_t* line;
    const wchar_t* restarted;
  } cases[] = {
      {L"Quillboard.exe --hidden", L"\"C:\\Q B\\Quillboard.exe\""},
      {L"\"C:\\old path\\Quillboard.exe\" --hidden --other",
       L"\"C:\\Q B\\Quillboard.exe\" --other"},
      // Only the whole argument counts, as at start-up.
      {L"Quillboard.exe --Hidden \"--hidden x\"",
       L"\"C:\\Q B\\Quillboard.exe\" --Hidden \"--hidden x\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qb::win::restart_command(L"C:\\Q B\\Quillboard.exe", c.line), c.restarted) << c.line;
}
