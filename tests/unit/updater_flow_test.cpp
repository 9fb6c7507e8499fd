// The update flow through the seam: checks, downloads, the two tasks and the
// background loop, with scripted endpoints, packages signed by the real minisign
// tool, and a fake clock for the waits. One file for the one flow: the cases
// share its scripted endpoints and signed packages.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "account/updater.h"
#include "support/board_harness.h"
#include "support/minisign_keys.h"

namespace qb {
namespace {

using nlohmann::json;
using test::Answer;
using test::BoardHarness;
using test::FakePackage;
using test::MinisignKey;

// EP1 is asked first and EP2 only when EP1 gives no usable answer. PKG is the address that
// manifest() writes for whichever target it is given.
const std::string EP1 = "https://one.test/latest.json";
const std::string EP2 = "https://two.test/latest.json";
const std::string PKG = "https://one.test/pkg/Quillboard";

// One key pair a test process; its folder goes when the process ends.
MinisignKey& key() {
  // Built on first use and then shared, so signatures made in one Rig still verify in another one.
  static MinisignKey k;
  return k;
}

std::vector<std::uint8_t> package_bytes(std::size_t n = 1000) {
  std::vector<std::uint8_t> p(n);
  // The cast keeps the low eight bits, giving 1, 8, 15 and so on, with index 37 wrapping from 260
  // to 4. Neighbouring bytes differ, so a lost or shifted chunk changes the content.
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return p;
}

// Builds the JSON an endpoint serves. Passing nullopt leaves the notes key out altogether, which
// is different from empty notes, and another target leaves the running system without a package
// entry.
std::string manifest(const std::string& version, const std::string& signature,
                     std::optional<std::string> notes = "Faster search.",
                     const std::string& target = "linux-x86_64") {
  json m = {{"version", version}, {"pub_date", "2026-12-30T12:00:00Z"}};
  if (notes) m["notes"] = *notes;
  m["platforms"][target] = {{"url", PKG}, {"signature", signature}};
  return m.dump();
}

// A running 0.3.4 on linux-x86_64 that is offered a correctly signed 0.3.5, with automatic
// download off. Tests change only what their case needs. The updater configuration is shared by
// the whole process, so a Rig built inside a test saves the outer fixture's values and puts them
// back when its scope ends; Rigs must therefore be destroyed in reverse order of creation.
struct Rig {
  Rig() {
    // Must come before the assignment below, or the destructor would restore the test values
    // instead of the earlier ones.
    saved = updater_config();
    updater_config() = {{EP1, EP2}, key().pubkey_base64(), "linux-x86_64", "0.3.4"};
    package = package_bytes();
    signature = key().sign_base64(package);
    // Only EP1 is scripted, so a test that needs an answer from EP2 has to add it. The package's
    // empty chunk list and empty error text describe a download without a scripted split or
    // failure.
    up().manifests[EP1] = manifest("0.3.5", signature);
    up().packages[PKG] = FakePackage{package, package.size(), {}, ""};
    set_auto_update(false);
  }
  // Also undoes changes a case makes to the configuration itself, such as clearing the public key.
  ~Rig() { updater_config() = saved; }

  test::FakeUpdater& up() { return board.fake.updater; }
  void set_auto_update(bool on) {
    std::lock_guard<std::mutex> hold(board.shared().storeLock);
    board.shared().store.settings.autoUpdate = on;
  }
  // Returns a copy taken under the lock, so a test can check several fields of one consistent
  // state after the lock is gone.
  UpdateState update() {
    std::lock_guard<std::mutex> hold(board.shared().updateLock);
    return board.shared().update;
  }
  // The change runs while updateLock is held. That mutex is not recursive, so the callback must
  // work on its argument and not call update() or set_update().
  void set_update(const std::function<void(UpdateState&)>& change) {
    std::lock_guard<std::mutex> hold(board.shared().updateLock);
    change(board.shared().update);
  }
  // "status" or "status:progress" of every state sent since the last forget.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const json& s : board.states()) {
      std::string status = s["update"]["status"];
      // The state that opens a download has progress 0 and is listed as plain "downloading"; a
      // later one at a quarter is listed as "downloading:25". Progress in other states is left
      // out.
      if (status == "downloading" && s["update"]["progress"] != 0)
        status += ":" + std::to_string(s["update"]["progress"].get<int>());
      out.push_back(status);
    }
    return out;
  }
  // Drops the recorded effects and updater calls but leaves the update state alone, so a test can
  // run a check as preparation and then look only at what the next step does.
  void forget() {
    board.forget_effects();
    up().clear_calls();
  }

  UpdaterConfig saved;
  BoardHarness board;
  std::vector<std::uint8_t> package;
  std::string signature;
};

struct Flow : ::testing::Test, Rig {};

using Strings = std::vector<std::string>;

// Runs each row twice, as a manual and as a background check. The states sent must be the same in
// both; only the returned text may differ.
TEST_F(Flow, ACheckEndsAsItsTableSays) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> script;
    bool autoUpdate;
    Strings events;
    std::string manualAnswer;
  } cases[] = {
      {"nothing answers",
       [](Rig& f) { f.up().manifests.clear(); },
       false,
       {"checking", "error"},
       CHECK_FAILED_TEXT},
      {"the same version",
       [](Rig& f) { f.up().manifests[EP1] = manifest("0.3.4", f.signature); },
       false,
       {"checking", "latest"},
       ""},
      {"a lower version",
       [](Rig& f) { f.up().manifests[EP1] = manifest("0.3.3", f.signature); },
       true,
       {"checking", "latest"},
       ""},
      {"only build metadata",
       [](Rig& f) { f.up().manifests[EP1] = manifest("0.3.4+2", f.signature); },
       true,
       {"checking", "latest"},
       ""},
      {"a pre-release of the running version",
       [](Rig& f) { f.up().manifests[EP1] = manifest("0.3.4-rc.1", f.signature); },
       true,
       {"checking", "latest"},
       ""},
      {"a higher release for the other system only",
       [](Rig& f) { f.up().manifests[EP1] = manifest("0.3.5", f.signature, "", "windows-x86_64"); },
       true,
       {"checking", "latest"},
       ""},
      {"a lower release for the other system only",
       [](Rig& f) { f.up().manifests[EP1] = manifest("0.3.3", f.signature, "", "windows-x86_64"); },
       false,
       {"checking", "latest"},
       ""},
      {"found, autoUpdate off", [](Rig&) {}, false, {"checking", "available"}, ""},
      {"found, autoUpdate on",
       [](Rig&) {},
       true,
       {"checking", "downloading", "downloading:100", "ready"},
       ""},
      {"found, the download fails",
       [](Rig& f) { f.up().packages[PKG].error = "cut off"; },
       true,
       {"checking", "downloading", "downloading:100", "error"},
       DOWNLOAD_FAILED_TEXT},
  };
  for (const Case& c : cases) {
    for (bool manual : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (manual ? ", manual" : ", background"));
      // A new Rig for each run, since the status and version left by one check influence the next
      // one.
      Rig f;
      c.script(f);
      f.set_auto_update(c.autoUpdate);
      const std::string result = check_for_update(f.board.app, manual);
      EXPECT_EQ(f.sent(), c.events);
      // Only the row where no endpoint answers differs by mode: a manual check returns the fixed
      // text for the user, a background one returns some other non-empty text. A failed download
      // gives the same fixed text in both modes.
      if (manual || c.manualAnswer.empty() || c.manualAnswer == DOWNLOAD_FAILED_TEXT)
        EXPECT_EQ(result, c.manualAnswer);
      else
        EXPECT_TRUE(!result.empty() && result != CHECK_FAILED_TEXT) << "the transport's own text";
      // The time of the check is recorded even when it failed, so this holds for the error rows
      // too.
      EXPECT_GT(f.update().lastCheck, 0);
    }
  }
}

// Each way in which the first answer is unusable must lead to the second endpoint and not to an
// error. A valid answer that offers nothing new is not a failure and ends the search.
TEST_F(Flow, TheSecondEndpointIsAskedWhenTheFirstFails) {
  const std::string good = manifest("0.3.5", signature);
  struct Case {
    const char* what;
    std::function<void(Rig&)> first;
  } cases[] = {
      {"unreachable", [](Rig& f) { f.up().manifests.erase(EP1); }},
      {"an error status", [](Rig& f) { f.up().manifestErrors[EP1] = "status 500"; }},
      {"not JSON", [](Rig& f) { f.up().manifests[EP1] = "<html>"; }},
      {"this computer's package is not an object",
       [](Rig& f) {
         // The version is fine here and the entry for this system exists, but it is an array. That
         // counts as a bad answer, whereas an absent entry counts as "latest".
         f.up().manifests[EP1] = R"({"version":"0.3.5","platforms":{"linux-x86_64":[]}})";
       }},
      {"not a semantic version",
       [](Rig& f) { f.up().manifests[EP1] = manifest("0.3.5.1", f.signature); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig f;
    c.first(f);
    f.up().manifests[EP2] = good;
    EXPECT_EQ(check_for_update(f.board.app, true), "");
    // The exact list shows the order and that neither endpoint is asked twice. No download follows
    // because automatic download is off.
    EXPECT_EQ(f.up().calls(), (Strings{"fetch " + EP1, "fetch " + EP2}));
    EXPECT_EQ(f.update().status, "available");
  }
  // A good first answer is the answer, even "nothing new".
  up().manifests[EP1] = manifest("0.3.4", signature);
  // EP2 would offer 0.3.5, so asking it after EP1's valid 0.3.4 would show both in the call list
  // and in the status.
  up().manifests[EP2] = good;
  EXPECT_EQ(check_for_update(board.app, true), "");
  EXPECT_EQ(up().calls(), (Strings{"fetch " + EP1}));
  EXPECT_EQ(update().status, "latest");
}

TEST_F(Flow, AFoundUpdateKeepsTheRecordAndTheOfferAsThePartSays) {
  // One character over the limit: of 401 letters the first 400 are kept.
  up().manifests[EP1] = manifest("0.3.5", signature, std::string(401, 'n'));
  EXPECT_EQ(check_for_update(board.app, true), "");
  UpdateState u = update();
  EXPECT_EQ(u.status, "available");
  EXPECT_EQ(u.version, "0.3.5");
  EXPECT_EQ(u.notes, std::string(400, 'n'));
  EXPECT_EQ(u.progress, 0u);
  ASSERT_TRUE(u.pending);
  EXPECT_EQ(u.pending->url, PKG);
  // With automatic download off the record is stored without bytes. An install that starts from
  // this state has to download first.
  EXPECT_FALSE(u.bytes);
  EXPECT_EQ(up().calls(), (Strings{"fetch " + EP1})) << "autoUpdate off downloads nothing";

  // Notes count Unicode scalar values; a release without notes has none.
  std::string notes;
  for (int i = 0; i < 401; ++i) notes += "\xF0\x9F\x98\x80";  // U+1F600
  up().manifests[EP1] = manifest("0.3.6", signature, notes);
  check_for_update(board.app, true);
  // Each character here takes four bytes, so the 400 kept ones are the first 1600 of 1604 bytes. A
  // limit counted in bytes would keep only 100 of them.
  EXPECT_EQ(update().notes, notes.substr(0, 400 * 4));
  up().manifests[EP1] = manifest("0.3.7", signature, std::nullopt);
  check_for_update(board.app, true);
  EXPECT_EQ(update().notes, "");

  // Nothing new clears the record, and keeps the earlier offer's texts.
  set_update([](UpdateState& s) { s.bytes = std::vector<std::uint8_t>{1, 2}; });
  // The bytes put in by hand above give the check something to clear; no download has happened in
  // this test.
  up().manifests[EP1] = manifest("0.3.4", signature);
  check_for_update(board.app, true);
  u = update();
  EXPECT_EQ(u.status, "latest");
  EXPECT_FALSE(u.pending);
  EXPECT_FALSE(u.bytes);
  // The last offer was 0.3.7, and its version text stays although the record that could be
  // installed is gone.
  EXPECT_EQ(u.version, "0.3.7");
}

TEST_F(Flow, DismissedStaysForTheSameVersionOnly) {
  check_for_update(board.app, true);
  // Dismissing belongs to the version, not to the check: finding 0.3.5 again must not bring the
  // notice back, while 0.3.6 is news and resets the flag.
  set_update([](UpdateState& s) { s.dismissed = true; });
  check_for_update(board.app, true);
  EXPECT_TRUE(update().dismissed) << "the same version found again";
  up().manifests[EP1] = manifest("0.3.6", signature);
  check_for_update(board.app, true);
  EXPECT_FALSE(update().dismissed) << "another version";
}

// A check in progress, a download and an install each block a new check. "ready" depends on who
// asks: a background check leaves the waiting package alone, a manual one looks again. The
// remaining statuses let a background check run.
TEST_F(Flow, ABusyCheckDoesNothing) {
  struct Case {
    const char* status;
    bool manual;
    bool runs;
  } cases[] = {
      {"checking", true, false}, {"downloading", true, false}, {"installing", false, false},
      {"ready", false, false},   {"ready", true, true},        {"", false, true},
      {"latest", false, true},   {"available", false, true},   {"error", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + (c.manual ? " manual" : " background"));
    Rig f;
    f.set_update([&](UpdateState& s) {
      s.status = c.status;
      // A marker that a real check time will not equal. If it is still 5 afterwards, the check
      // returned before recording anything.
      s.lastCheck = 5;
    });
    EXPECT_EQ(check_for_update(f.board.app, c.manual), "");
    EXPECT_EQ(f.up().calls().empty(), !c.runs);
    EXPECT_EQ(f.board.states().empty(), !c.runs);
    EXPECT_EQ(f.update().lastCheck == 5, !c.runs);
  }
}

// A progress state is sent once the percentage is at least five points above the last one sent. In
// the first row 30 of 1000 bytes is 3% and is skipped, 7% is sent, 11% is only four points further
// and is skipped, 12% is sent, and the last chunk gives 100%.
TEST_F(Flow, ProgressIsPublishedInStepsOfFivePoints) {
  set_auto_update(true);
  struct Case {
    const char* what;
    std::optional<std::uint64_t> total;
    std::vector<std::size_t> chunks;
    Strings events;
  } cases[] = {
      {"chunks ending at 30, 70, 110, 120 and 1000 of 1000",
       1000,
       {30, 40, 40, 10, 880},
       {"checking", "downloading", "downloading:7", "downloading:12", "downloading:100", "ready"}},
      {"no total", std::nullopt, {100, 900}, {"checking", "downloading", "ready"}},
      {"a total of 0", 0, {100, 900}, {"checking", "downloading", "ready"}},
      {"a total below the bytes",
       500,
       {250, 250, 500},
       {"checking", "downloading", "downloading:50", "downloading:100", "ready"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig f;
    f.set_auto_update(true);
    // Without a total, or with a total of 0, no percentage can be worked out and no steps are
    // sent. With 500 announced and 1000 delivered, the value reaches 100 at the second chunk and
    // the third must neither exceed nor repeat it.
    f.up().packages[PKG].total = c.total;
    f.up().packages[PKG].chunks = c.chunks;
    EXPECT_EQ(check_for_update(f.board.app, true), "");
    EXPECT_EQ(f.sent(), c.events);
    // Holds for the rows without a usable total as well: a finished download counts as 100 even if
    // no step was sent.
    EXPECT_EQ(f.update().progress, 100u);
  }

  // A big package in 16 KB chunks: at most 20 progress events and the final one.
  package = package_bytes(5 << 20);
  // The package is 5242880 bytes, which is 320 chunks of 16384, so one chunk moves the progress by
  // about 0.3 points. Sending a state for each chunk would give hundreds of them.
  up().packages[PKG] = FakePackage{package, package.size(),
                                   std::vector<std::size_t>(package.size() / 16384 + 1, 16384), ""};
  // The new bytes need a signature of their own; with the one from the Rig the download would end
  // in an error.
  up().manifests[EP1] = manifest("0.3.5", key().sign_base64(package));
  check_for_update(board.app, true);
  Strings events = sent();
  EXPECT_EQ(events.back(), "ready");
  // Two opening states, "checking" and "downloading", up to 20 steps of five points, and the final
  // "ready" make 23 at most.
  EXPECT_LE(events.size(), 2u + 20u + 1u);
  EXPECT_GE(events.size(), 2u + 19u);
}

// With automatic download on, the found release may replace the stored one only together with its
// verified bytes. Otherwise a failure would leave the new record beside the old package.
TEST_F(Flow, AFailedDownloadLeavesProgressRecordAndBytesAsTheyWere) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> script;
  } cases[] = {
      {"not found", [](Rig& f) { f.up().packages.erase(PKG); }},
      {"cut off", [](Rig& f) { f.up().packages[PKG].error = "cut off"; }},
      {"a changed byte", [](Rig& f) { f.up().packages[PKG].bytes[10] ^= 1; }},
      {"another key's signature",
       [](Rig& f) {
         // A second key pair, so the signature is valid in itself but does not belong to the
         // public key in the configuration.
         MinisignKey other;
         f.up().manifests[EP1] = manifest("0.3.5", other.sign_base64(f.package));
       }},
      {"a signature of the legacy form for other bytes",
       [](Rig& f) { f.up().manifests[EP1] = manifest("0.3.5", key().sign_base64({1}, true)); }},
      {"no key in the build", [](Rig&) { updater_config().pubkey.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig f;
    // Its address differs from PKG, which makes it possible to see below whether the record was
    // replaced by the found release.
    Release earlier{"0.3.4", "", "", "https://old/pkg", "sig"};
    f.set_update([&](UpdateState& s) {
      s.pending = earlier;
      s.bytes = std::vector<std::uint8_t>{9, 9};
      s.progress = 33;
    });
    // Runs after the earlier state is in place and before the check, so it can still change the
    // package, the manifest or the configuration.
    c.script(f);
    f.set_auto_update(true);
    f.up().packages[PKG].chunks = {500, 500};
    EXPECT_EQ(check_for_update(f.board.app, true), DOWNLOAD_FAILED_TEXT);
    UpdateState u = f.update();
    EXPECT_EQ(u.status, "error");
    ASSERT_TRUE(u.pending);
    EXPECT_EQ(u.pending->url, "https://old/pkg");
    EXPECT_EQ(u.bytes, (std::vector<std::uint8_t>{9, 9}));
    EXPECT_EQ(f.sent().back(), "error");
    // Without a public key no package could be verified, so the flow stops after the manifest and
    // never requests the package.
    if (std::string(c.what) == "no key in the build") {
      EXPECT_EQ(f.up().calls(), (Strings{"fetch " + EP1})) << "nothing fetched only to be refused";
    }
  }
}

// A valid signature is not enough: the signed comment must name product, system and version
// exactly as offered. This stops an old but genuine package from being passed off as a newer one.
// The 0.3.5 and 0.3.50 rows show that a match on the beginning of the version does not count, in
// either direction.
TEST_F(Flow, OnlyAPackageSignedForThisSystemAndTheOfferedVersionIsKept) {
  struct Case {
    const char* what;
    std::string version;  // offered by the manifest
    std::string comment;  // signed with the package
    bool kept;
  } cases[] = {
      {"this system and version", "0.3.5", "quillboard-desktop linux-x86_64 0.3.5", true},
      {"an older release offered as a newer one", "9.9.9", "quillboard-desktop linux-x86_64 0.3.5",
       false},
      {"the other system's package", "0.3.5", "quillboard-desktop windows-x86_64 0.3.5", false},
      {"a comment of another form", "0.3.5", "timestamp:1 file:Quillboard", false},
      {"a longer version", "0.3.5", "quillboard-desktop linux-x86_64 0.3.50", false},
      {"a shorter version", "0.3.50", "quillboard-desktop linux-x86_64 0.3.5", false},
      {"another product", "0.3.5", "quillboard linux-x86_64 0.3.5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig f;
    f.set_auto_update(true);
    // The package and the key stay the same in each row, so only the signed comment and the
    // offered version decide the result.
    f.up().manifests[EP1] = manifest(c.version, key().sign_base64(f.package, false, c.comment));
    EXPECT_EQ(check_for_update(f.board.app, true), c.kept ? "" : DOWNLOAD_FAILED_TEXT);
    UpdateState u = f.update();
    EXPECT_EQ(u.status, c.kept ? "ready" : "error");
    EXPECT_EQ(u.bytes.has_value(), c.kept);
  }
}

TEST_F(Flow, TheBackgroundLoopWaitsAMinuteThenSixHoursAfterEachCheckEnds) {
  using std::chrono::seconds;
  set_auto_update(true);
  // Every check downloads for ten minutes of the fake clock and then fails, so none is
  // skipped as busy.
  up().packages[PKG].chunks = {500, 500};
  up().packages[PKG].error = "cut off";
  // The loop's wait function and the download chunks both advance this clock, so hours pass
  // without real waiting. Two chunks of 300 seconds make one download last 600.
  seconds clock{0};
  std::vector<seconds> checks, waits;
  up().onFetch = [&](const std::string& url) {
    if (url == EP1) checks.push_back(clock);
  };
  up().onChunk = [&] { clock += seconds(300); };
  struct Stop {};
  try {
    update_check_loop(board.app, [&](seconds wait) {
      // The wait is recorded and added before the stop test, so the wait that ends the loop is
      // counted too. The exception is the way out of the loop, and the limit of 2000 ends the test
      // if the checks never come.
      waits.push_back(wait);
      clock += wait;
      if (checks.size() == 3 || waits.size() > 2000) throw Stop{};
    });
  } catch (Stop) {
  }
  const seconds six_hours{6 * 3600}, download{600};
  ASSERT_EQ(checks.size(), 3u);
  // The first check starts at 60 seconds and ends at 660. Six hours later, at 22260, the second
  // one starts, and the third at 44460. The pause is counted from the end of a check, not from its
  // start.
  EXPECT_EQ(checks[0], seconds(60));
  EXPECT_EQ(checks[1], checks[0] + download + six_hours);
  EXPECT_EQ(checks[2], checks[1] + download + six_hours);
  // One wait before the first check, 360 waits of a minute for each of the two pauses, and the
  // last one that throws: 722. Six hours are thus slept in single minutes, not in one long wait.
  ASSERT_EQ(waits.size(), 1u + 2u * 360u + 1u);
  for (std::size_t i = 0; i < waits.size(); ++i) EXPECT_EQ(waits[i], seconds(60)) << i;
  EXPECT_EQ(update().status, "error");
}

TEST_F(Flow, ABackgroundCheckSkipsWhileAnUpdateIsReady) {
  set_auto_update(true);
  int checks = 0;
  up().onFetch = [&](const std::string&) { ++checks; };
  struct Stop {};
  int waits = 0;
  try {
    update_check_loop(board.app, [&](std::chrono::seconds) {
      // After wait 1 the first check runs; later ones fall due after waits 361, 721 and 1081.
      // Stopping at wait 1082 gives all three a chance to run and be skipped.
      if (++waits > 1 + 3 * 360) throw Stop{};
    });
  } catch (Stop) {
  }
  EXPECT_EQ(checks, 1) << "the later background checks find \"ready\" and do nothing";
  EXPECT_EQ(update().status, "ready");
}

TEST_F(Flow, ABackgroundCheckShowsNoMessage) {
  up().manifests.clear();
  // Neither endpoint answers, so the check does fail. The failure must appear in the state only,
  // without a toast.
  check_for_update(board.app, false);
  EXPECT_TRUE(board.fake.events_named("toast").empty());
  EXPECT_EQ(update().status, "error");
}

// ---- the tasks, through the dispatcher as the page calls them

TEST_F(Flow, CheckUpdatesAnswersWhenItsTaskEnds) {
  // The command only starts the task: nothing runs before the task pool does.
  int answers = 0;
  // Filled by the reply callback, which may run only when the posted task does. The count beside
  // it would reveal a reply given too early or given twice.
  Answer answer;
  platform::PageCall pc{"check_updates", "{}", platform::Reply([&](bool ok, std::string p) {
                          ++answers;
                          answer = {ok, p};
                        })};
  ASSERT_TRUE(command_dispatch(board.app, pc));
  EXPECT_EQ(answers, 0);
  EXPECT_TRUE(up().calls().empty());
  // Runs the task that the dispatch queued; up to here there is neither an answer nor a request.
  board.fake.run_posted();
  EXPECT_EQ(answer, (Answer{true, "null"}));
  EXPECT_EQ(update().status, "available");

  up().manifests.clear();
  EXPECT_EQ(board.call("check_updates"), (Answer{false, CHECK_FAILED_TEXT}));
  up().manifests[EP1] = manifest("0.3.5", signature);
  up().packages[PKG].error = "cut off";
  // With automatic download on, the download is part of the check, so its failure becomes the
  // answer of the command.
  set_auto_update(true);
  EXPECT_EQ(board.call("check_updates"), (Answer{false, DOWNLOAD_FAILED_TEXT}));

  forget();
  // A check that finds another one busy is not an error for the page: it gets the normal answer,
  // while no state is sent and no endpoint is asked.
  set_update([](UpdateState& s) { s.status = "downloading"; });
  EXPECT_EQ(board.call("check_updates"), (Answer{true, "null"}));
  EXPECT_TRUE(board.states().empty());
  EXPECT_TRUE(up().calls().empty());
}

// Adds the install command to the Rig as a plain base, so a table test can create a new one for
// each row without a gtest fixture.
struct InstallRig : Rig {
  // Runs install_update to its end; the answer is none when the task restarted the program.
  std::optional<Answer> install() {
    std::optional<Answer> answer;
    platform::PageCall pc{"install_update", "{}", platform::Reply([&](bool ok, std::string p) {
                            answer = {ok, p};
                          })};
    EXPECT_TRUE(command_dispatch(board.app, pc));
    // The callback refers to the local answer, so the task has to finish here, before the function
    // returns.
    board.fake.run_posted();
    return answer;
  }
};
struct Install : ::testing::Test, InstallRig {};

TEST_F(Install, NothingPendingAnswersSoAndSendsNothing) {
  // Bytes without a record have no signature or version to be verified against, so they must not
  // be installed.
  set_update([](UpdateState& s) { s.bytes = std::vector<std::uint8_t>{1}; });
  EXPECT_EQ(install(), (Answer{false, NOTHING_WAITING_TEXT}));
  EXPECT_TRUE(board.states().empty());
  EXPECT_EQ(update().status, "");
  EXPECT_FALSE(update().bytes) << "bytes without a record are dropped";
  EXPECT_TRUE(up().calls().empty());
}

TEST_F(Install, AnAvailableUpdateIsDownloadedSavedVerifiedAndStarted) {
  up().packages[PKG].chunks = {250, 250, 250, 250};
  // Automatic download is off, so this leaves a record without bytes and the install has to do the
  // download itself.
  check_for_update(board.app, true);
  forget();
  bool store_held_at_start = false;
  bool saved_before_replace = false;
  up().onStart = [&] {
    // Asked from another thread: the task's own thread holds the lock.
    std::thread([&] {
      // Failing to get the lock means the install holds it at this moment. If the attempt
      // succeeds, the same thread must unlock again, or the install would find the lock taken.
      store_held_at_start = !board.shared().storeLock.try_lock();
      if (!store_held_at_start) board.shared().storeLock.unlock();
    }).join();
    saved_before_replace = board.saved();
  };
  EXPECT_EQ(install(), std::nullopt) << "a restart ends the process before any answer";
  EXPECT_EQ(sent(), (Strings{"downloading", "downloading:25", "downloading:50", "downloading:75",
                             "downloading:100", "ready", "installing"}));
  // The order matters: the package is put in place before the new program is started, and
  // "release" comes between the two.
  EXPECT_EQ(up().calls(), (Strings{"download " + PKG, "replace 1000", "release", "start"}));
  EXPECT_EQ(up().replacedWith, package);
  EXPECT_TRUE(store_held_at_start) << "no writer may follow the final save";
  EXPECT_TRUE(saved_before_replace);
  EXPECT_EQ(board.fake.restartCode, RESTART_EXIT_CODE);
  EXPECT_TRUE(board.shared().storeLock.try_lock()) << "released before the restart request";
  board.shared().storeLock.unlock();
}

TEST_F(Install, AReadyUpdateInstallsWithoutADownload) {
  // Automatic download makes the check end in "ready" with verified bytes in the state, so the
  // install can go straight to "installing".
  set_auto_update(true);
  check_for_update(board.app, true);
  forget();
  EXPECT_EQ(install(), std::nullopt);
  EXPECT_EQ(sent(), (Strings{"installing"}));
  EXPECT_EQ(up().calls(), (Strings{"replace 1000", "release", "start"}));
}

// A failed install must keep record and bytes, give back the lock and not request a restart. The
// rows follow the steps: a package that fails verification touches nothing, a failed replace ends
// there, and a failed start is followed by "restore" and "reclaim".
TEST_F(Install, AFailedInstallPutsEverythingBackForAnotherTry) {
  struct Case {
    const char* what;
    std::function<void(InstallRig&)> script;
    std::string answer;
    Strings calls;
  } cases[] = {
      {"a package that fails the signature",
       [](InstallRig& f) { f.set_update([](UpdateState& s) { (*s.bytes)[3] ^= 1; }); },
       "The update could not be installed (the package does not match its signature).",
       {}},
      {"a package signed for another version",
       [](InstallRig& f) {
         // The signature is genuine and fits the bytes, but its comment names 0.3.4 while 0.3.5
         // was offered. The install repeats this check even though the bytes were verified after
         // the download.
         f.set_update([](UpdateState& s) {
           s.pending->signature =
               key().sign_base64(*s.bytes, false, "quillboard-desktop linux-x86_64 0.3.4");
         });
       },
       "The update could not be installed (the package is signed for another system or "
       "version).",
       {}},
      {"a folder that cannot be written",
       [](InstallRig& f) { f.up().replaceError = "cannot write in /opt/q: Permission denied"; },
       "The update could not be installed (cannot write in /opt/q: Permission denied).",
       {"replace 1000"}},
      {"a program that cannot be started",
       [](InstallRig& f) { f.up().startError = "cannot start /opt/q/Quillboard: No such file"; },
       "The update could not be installed (cannot start /opt/q/Quillboard: No such file).",
       {"replace 1000", "release", "start", "restore", "reclaim"}},
      {"a program that does not take over, and no way back",
       [](InstallRig& f) {
         // When going back fails as well, the answer carries both reasons, joined by a semicolon,
         // with the start error first.
         f.up().startError = "the new program ended at once with code 127";
         f.up().restoreError = "cannot put /opt/q/.Quillboard.previous back";
       },
       "The update could not be installed (the new program ended at once with code 127; "
       "cannot put /opt/q/.Quillboard.previous back).",
       {"replace 1000", "release", "start", "restore", "reclaim"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallRig f;
    f.set_auto_update(true);
    check_for_update(f.board.app, true);
    c.script(f);
    // Taken after the script, so for the changed package it holds the altered bytes, which must
    // also survive the attempts.
    const auto bytes = f.update().bytes;
    // The second attempt must behave just like the first, which shows that a failure leaves
    // nothing behind that blocks or changes another try.
    for (int attempt = 0; attempt < 2; ++attempt) {
      f.forget();
      EXPECT_EQ(f.install(), (Answer{false, c.answer}));
      EXPECT_EQ(f.sent(), (Strings{"installing", "error"}));
      EXPECT_EQ(f.up().calls(), c.calls) << "no download: the same bytes are tried again";
      UpdateState u = f.update();
      ASSERT_TRUE(u.pending);
      EXPECT_EQ(u.pending->version, "0.3.5");
      EXPECT_EQ(u.bytes, bytes);
      EXPECT_TRUE(f.board.saved()) << "the store is written before the install";
      EXPECT_FALSE(f.board.fake.restartCode);
      EXPECT_TRUE(f.board.shared().storeLock.try_lock());
      f.board.shared().storeLock.unlock();
    }
  }
}

// Unlike a failed download during a check, which keeps the earlier record, a failed one during an
// install drops the record. The next install then reports that nothing is waiting.
TEST_F(Install, ADownloadFailureInsideAnInstallLeavesNothingPending) {
  check_for_update(board.app, true);
  up().packages[PKG].error = "cut off";
  forget();
  EXPECT_EQ(install(), (Answer{false, DOWNLOAD_FAILED_TEXT}));
  EXPECT_EQ(sent(), (Strings{"downloading", "downloading:100", "error"}));
  EXPECT_FALSE(update().pending);
  // The store is saved only after the package is there, so a failed download ends the install
  // before that.
  EXPECT_FALSE(board.saved());
  EXPECT_EQ(install(), (Answer{false, NOTHING_WAITING_TEXT}));
}

}  // namespace
}  // namespace qb
