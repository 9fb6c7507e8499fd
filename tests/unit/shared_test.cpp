/*
 * Checks the values a new Shared begins with, and that a wake-up sent while nobody waits is not
 * lost.
 */
#include "board/shared.h"

#include <gtest/gtest.h>

#include <thread>

namespace qb {
namespace {

TEST(Shared, StartsWithTheInitialValues) {
  Store s;
  // With the pin enabled and a hash present, the object must begin locked.
  s.settings.pinEnabled = true;
  s.pinHash = std::string(64, 'a');
  Shared shared(s, "/tmp/x/state.json", "PC · me");
  EXPECT_TRUE(shared.locked.load());
  EXPECT_EQ(shared.ownClipSeq.load(), 0xFFFFFFFFu);
  EXPECT_EQ(shared.tilesSyncedAt.load(), 0);
  EXPECT_TRUE(shared.status.empty());
  EXPECT_TRUE(shared.ownClipText.empty());
  EXPECT_EQ(shared.update.progress, 0u);
  EXPECT_FALSE(shared.update.dismissed);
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
