// The sync worker's cycles: waits chosen by idle time and failures (read through
// the timing seam, never slept through), wake-ups during a wait and during a pass
// on the real flag and condition variable, and what each outcome does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "account/sync.h"
#include "app/setup.h"
#include "board/clip_rules.h"
#include "board/shared.h"
#include "desktop/tray.h"
#include "support/sync_harness.h"

namespace qb {
namespace {

using namespace test;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Records every wait that begins and waits `real` instead of the planned time.
struct Waits {
  std::mutex lock;
  std::condition_variable begun;
  std::vector<seconds> planned;
  milliseconds real{0};
  std::optional<Instant> now;  // the clock's reading; unset: the real clock

  SyncTiming timing() {
    SyncTiming t;
    t.now = [this] { return now.value_or(std::chrono::steady_clock::now()); };
    t.length = [this](seconds wait) {
      std::lock_guard<std::mutex> hold(lock);
      planned.push_back(wait);
      begun.notify_all();
      return real;
    };
    return t;
  }
  std::vector<seconds> taken() {
    std::lock_guard<std::mutex> hold(lock);
    return planned;
  }
  bool wait_begun(std::size_t count) {
    std::unique_lock<std::mutex> hold(lock);
    return begun.wait_for(hold, seconds(20), [&] { return planned.size() >= count; });
  }
};

std::string status(SyncHarness& h) {
  std::lock_guard<std::mutex> hold(h.desk.shared().statusLock);
  return h.desk.shared().status;
}

TEST(SyncWorker, FailedPassesBackOffToThirtySecondsAndASuccessEndsIt) {
  SyncHarness h;
  h.server.fail("GET /v1/clips", always(server_fault("Busy.")));
  Waits waits;
  SyncWorker worker;
  for (int i = 0; i < 6; ++i) sync_cycle(h.desk.app, worker, waits.timing(), h.endpoint);
  EXPECT_EQ(waits.taken(), (std::vector<seconds>{seconds(2), seconds(4), seconds(8), seconds(16),
                                                 seconds(30), seconds(30)}));
  EXPECT_EQ(worker.failures, 6u);
  EXPECT_EQ(status(h), "Busy.");
  // The same message again and again tells the page once.
  EXPECT_EQ(h.events("state"), 1u);
  EXPECT_EQ(h.toasts(), std::vector<std::string>{});

  h.server.clear_faults();
  sync_cycle(h.desk.app, worker, waits.timing(), h.endpoint);
  sync_cycle(h.desk.app, worker, waits.timing(), h.endpoint);
  EXPECT_EQ(waits.taken().at(6), seconds(30));
  EXPECT_EQ(waits.taken().at(7), seconds(2));
  EXPECT_EQ(worker.failures, 0u);
  EXPECT_EQ(status(h), STATUS_SYNCED);
}

TEST(SyncWorker, TheIdleTimeSetsTheWaitWhileNothingFails) {
  struct Case {
    int idleSeconds;
    int wait;
  };
  const Case cases[] = {{0, 2}, {179, 2}, {180, 5}, {599, 5}, {600, 10}, {86400, 10}};
  for (const Case& c : cases) {
    Store signed_out = signed_in_store();
    signed_out.token.clear();
    SyncHarness h(signed_out);
    Waits waits;
    const Instant last = h.desk.shared().lastActivity;
    // Part of a second more still counts as the whole seconds below it.
    waits.now = last + seconds(c.idleSeconds) + milliseconds(900);
    SyncWorker worker;
    sync_cycle(h.desk.app, worker, waits.timing(), h.endpoint);
    EXPECT_EQ(waits.taken(), std::vector<seconds>{seconds(c.wait)}) << c.idleSeconds;
    // Signed out: the cycle ends after its wait without a word.
    EXPECT_EQ(h.server.requests().size(), 0u);
    EXPECT_EQ(h.events("state"), 0u);
    EXPECT_EQ(status(h), "");
  }
}

TEST(SyncWorker, AWakeDuringAThirtySecondBackOffStartsThePassAtOnce) {
  SyncHarness h;
  h.server.fail("GET /v1/clips", always(server_fault("Busy.")));
  Waits waits;
  waits.real = seconds(30);  // as the program waits: only the wake-up can end it early
  SyncWorker worker;
  worker.failures = 4;
  auto cycle = std::async(std::launch::async,
                          [&] { sync_cycle(h.desk.app, worker, waits.timing(), h.endpoint); });
  ASSERT_TRUE(waits.wait_begun(1));
  wake_sync(h.desk.shared());
  ASSERT_EQ(cycle.wait_for(seconds(20)), std::future_status::ready);
  EXPECT_EQ(waits.taken(), std::vector<seconds>{seconds(30)});
  EXPECT_EQ(h.server.requests_to("GET /v1/clips").size(), 1u);
  // It failed again: the count goes on, and so does the back-off.
  EXPECT_EQ(worker.failures, 5u);
  waits.real = milliseconds(0);
  sync_cycle(h.desk.app, worker, waits.timing(), h.endpoint);
  EXPECT_EQ(waits.taken().back(), seconds(30));
}

TEST(SyncWorker, AWakeDuringAPassSkipsTheNextWait) {
  SyncHarness h;
  Waits waits;
  SyncWorker worker;
  // The user changes something while the download is on the way.
  h.server.on_request("GET /v1/clips", [&](const RecordedRequest&) {
    wake_sync(h.desk.shared());
    h.server.on_request("GET /v1/clips", nullptr);
  });
  sync_cycle(h.desk.app, worker, waits.timing(), h.endpoint);
  EXPECT_EQ(waits.taken().size(), 1u);
  waits.real = seconds(30);
  auto next = std::async(std::launch::async,
                         [&] { sync_cycle(h.desk.app, worker, waits.timing(), h.endpoint); });
  ASSERT_EQ(next.wait_for(seconds(20)), std::future_status::ready);
  EXPECT_EQ(waits.taken().size(), 1u);  // no wait began
  EXPECT_EQ(h.server.requests_to("GET /v1/clips").size(), 2u);
  waits.real = milliseconds(0);
  sync_cycle(h.desk.app, worker, waits.timing(), h.endpoint);
  EXPECT_EQ(waits.taken().size(), 2u);  // and the one after waits as usual
}

TEST(SyncWorker, EachOutcomeOfAPass) {
  struct Case {
    const char* name;
    std::optional<Fault> fault;
    std::uint32_t failures;  // after the pass, from 3
    std::string status;
    std::vector<std::string> toasts;
    bool signedOut;
  };
  const Case cases[] = {
      {"success", std::nullopt, 0, STATUS_SYNCED, {}, false},
      {"a server message", server_fault("Account locked."), 4, "Account locked.", {}, false},
      {"no connection", drop_fault(), 4, STATUS_OFFLINE, {}, false},
      {"a refused token", unauthorized_fault(), 3, STATUS_SIGNED_OUT, {SESSION_ENDED}, true},
  };
  for (const Case& c : cases) {
    Store start = signed_in_store();
    start.cursor = 7;
    start.clips = {local_clip("k", "kept", 1000, true)};
    SyncHarness h(start);
    ASSERT_TRUE(create_tray(h.desk.app, ""));
    if (c.fault) h.server.fail("GET /v1/clips", *c.fault);
    Waits waits;
    SyncWorker worker;
    worker.failures = 3;
    sync_cycle(h.desk.app, worker, waits.timing(), h.endpoint);
    EXPECT_EQ(worker.failures, c.failures) << c.name;
    EXPECT_EQ(status(h), c.status) << c.name;
    EXPECT_EQ(h.toasts(), c.toasts) << c.name;
    const Store after = h.store();
    EXPECT_EQ(after.token.empty(), c.signedOut) << c.name;
    if (!c.signedOut) continue;
    // Signed out here and on disk; the clips stay; the tray says so.
    EXPECT_EQ(after.cursor, 0) << c.name;
    EXPECT_EQ(after.clips.size(), 1u);
    const nlohmann::json saved = nlohmann::json::parse(h.desk.state_file());
    EXPECT_EQ(saved["token"], "");
    EXPECT_EQ(saved["cursor"], 0);
    EXPECT_NE(h.desk.fake.trayTooltip.find("Not signed in"), std::string::npos);
    // Later cycles find no token and stay quiet.
    h.server.forget_requests();
    sync_cycle(h.desk.app, worker, waits.timing(), h.endpoint);
    EXPECT_EQ(h.server.requests().size(), 0u);
    EXPECT_EQ(status(h), STATUS_SIGNED_OUT);
    EXPECT_EQ(h.toasts().size(), 1u);
  }
}

TEST(SyncWorker, ARefusedOldTokenLeavesASignInMadeDuringThePass) {
  Store start = signed_in_store();
  start.cursor = 7;
  SyncHarness h(start);
  ASSERT_TRUE(create_tray(h.desk.app, ""));
  // The user signs in again while the pass still carries the old token.
  h.server.on_request("GET /v1/clips", [&](const RecordedRequest&) {
    h.change_store([](Store& s) {
      s.token = "tok-new";
      s.cursor = 0;
    });
  });
  h.server.fail("GET /v1/clips", unauthorized_fault());
  Waits waits;
  SyncWorker worker;
  sync_cycle(h.desk.app, worker, waits.timing(), h.endpoint);
  EXPECT_EQ(h.store().token, "tok-new");
  EXPECT_TRUE(h.toasts().empty());
  EXPECT_NE(status(h), STATUS_SIGNED_OUT);
}

// The user signs out while a pass runs: whatever the pass ends with, the board
// says "Signed out", as the sign-out left it.
TEST(SyncWorker, ASignOutDuringAPassIsNotOverwrittenByItsOutcome) {
  struct Case {
    const char* name;
    std::optional<Fault> fault;
  };
  const Case cases[] = {{"success", std::nullopt},
                        {"no connection", drop_fault()},
                        {"a server message", server_fault("Busy.")}};
  for (const Case& c : cases) {
    SyncHarness h;
    ASSERT_TRUE(create_tray(h.desk.app, ""));
    if (c.fault) h.server.fail("GET /v1/clips", *c.fault);
    Waits waits;
    SyncWorker worker;
    worker.failures = 2;
    h.held_at(
        "GET /v1/clips", 1, [&] { sync_cycle(h.desk.app, worker, waits.timing(), h.endpoint); },
        [&] { EXPECT_TRUE(h.page_call("sign_out")); });
    EXPECT_EQ(h.store().token, "") << c.name;
    EXPECT_EQ(status(h), STATUS_SIGNED_OUT) << c.name;
    EXPECT_EQ(worker.failures, 2u) << c.name;
  }
}

TEST(SyncWorker, WithSyncOffADeleteStillReachesTheServer) {
  Store start = signed_in_store();
  start.settings.syncEnabled = false;
  start.clips = {local_clip("a", "deleted", 1000, true)};
  SyncHarness h(start);
  h.server.add_clip(SYNC_EMAIL, nlohmann::json{{"clientId", "a"}, {"text", "deleted"}});
  EXPECT_TRUE(h.page_call("delete_clip", {{"clientId", "a"}}));
  Waits waits;
  SyncWorker worker;
  sync_cycle(h.desk.app, worker, waits.timing(), h.endpoint);
  EXPECT_EQ(status(h), STATUS_PAUSED);
  EXPECT_EQ(h.server.requests_to("POST /v1/clips/delete").size(), 1u);
  EXPECT_EQ(h.server.live_clips(SYNC_EMAIL), nlohmann::json::array());
  EXPECT_TRUE(h.desk.shared().pendingDeletes.ids.empty());
  // Nothing else goes while sync is off.
  EXPECT_EQ(h.server.requests().size(), 1u);
}

TEST(SyncWorker, WithSyncOffThePageHearsSyncPausedOnce) {
  Store start = signed_in_store();
  start.settings.syncEnabled = false;
  SyncHarness h(start);
  Waits waits;
  SyncWorker worker;
  sync_cycle(h.desk.app, worker, waits.timing(), h.endpoint);
  sync_cycle(h.desk.app, worker, waits.timing(), h.endpoint);
  EXPECT_EQ(status(h), STATUS_PAUSED);
  EXPECT_EQ(h.events("state"), 1u);
  EXPECT_EQ(h.server.requests().size(), 0u);
}

TEST(SyncWorker, SetUpStartsItAndItsFirstCycleComesOnItsOwn) {
  // Set-up starts threads that never end, so this program start is never destroyed.
  auto* fake = new FakePlatform();
  auto* app = new App(fake->platform());
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qb-sync-setup-" + random_string(8));
  std::filesystem::create_directories(dir / "com.norvexa.quillboard.desktop");
  fake->appDataDir = dir.string();
  std::ofstream(dir / "com.norvexa.quillboard.desktop" / "state.json")
      << R"({"deviceId":"desk-a","token":"tok","email":"a@b.c","firstRunDone":true,)"
      << R"("settings":{"syncEnabled":false,"tutorialDone":true}})";
  ASSERT_EQ(setup_app(*app, {"Quillboard", "--hidden"}), "");
  // Signed in with sync off: no request, only the status, about 2 s after the start.
  const auto until = std::chrono::steady_clock::now() + seconds(20);
  auto paused = [&] {
    std::lock_guard<std::mutex> hold(app->shared().statusLock);
    return app->shared().status == STATUS_PAUSED;
  };
  while (!paused() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(milliseconds(20));
  EXPECT_TRUE(paused());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qb
