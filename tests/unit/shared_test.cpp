#include "board/shared.h"

#include <gtest/gtest.h>

#include <thread>

namespace qb {
namespace {

// A board with the PIN lock on starts locked, one without it unlocked.
TEST(Shared, StartsLockedExactlyWhenThePinLockIsOn) {
  for (bool on : {true, false}) {
    Store s;
    s.settings.pinEnabled = on;
    s.pinHash = std::string(64, 'a');
    const Shared shared(s, "/tmp/x/state.json", "PC · me");
    EXPECT_EQ(shared.locked.load(), on);
  }
}

TEST(Shared, WakeSyncIsKeptUntilTheWorkerTakesIt) {
  Shared shared(Store{}, "state.json", "pc");
  // Two wake-ups before the worker looks merge into one flag, so clearing it once leaves the wait
  // below to time out.
  wake_sync(shared);
  wake_sync(shared);
  // The worker's next pass finds the wake-up without waiting, and clears it.
  std::unique_lock<std::mutex> hold(shared.syncWakeLock);
  EXPECT_TRUE(shared.syncWake);
  shared.syncWake = false;
  bool woke = shared.syncSignal.wait_for(hold, std::chrono::milliseconds(20),
                                         [&] { return shared.syncWake; });
  EXPECT_FALSE(woke);
}

}  // namespace
}  // namespace qb
