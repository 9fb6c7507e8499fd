// One sync pass against the in-memory product server: the four steps in order,
// each answer the server can give, and answers no server should give.
// Longer than most: every case stands on the one fixture of a pass (server
// script, store, harness), which a split would have to copy.
#include "account/sync.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "board/clip_rules.h"
#include "board/pending_deletes.h"
#include "board/shared.h"
#include "board/store.h"
#include "support/sync_harness.h"

namespace qb {

// googletest finds this function by argument-dependent lookup, so it must stay in qb and outside
// the unnamed namespace.
void PrintTo(const ApiError& error, std::ostream* out) {
  // The enum value is the index, so the strings must keep the order of the enumerators in Kind,
  // and a new kind needs a string here.
  static const char* const kinds[] = {"Unauthorized", "Server", "Offline"};
  *out << kinds[static_cast<int>(error.kind)] << "(\"" << error.message << "\")";
}

namespace {

using nlohmann::json;
using namespace test;
using Kind = ApiError::Kind;

// A pass returns an error or nothing, so the empty optional is the value for a pass that ran to
// its end.
const std::optional<ApiError> success;
const ApiError offline{Kind::Offline, {}};
const ApiError unauthorized{Kind::Unauthorized, {}};

// Keeps the order in which the requests were recorded. A body that is not JSON or has no clientId
// string throws, which fails the test.
std::vector<std::string> ids_sent(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> ids;
  for (const RecordedRequest& r : requests) ids.push_back(json::parse(r.body)["clientId"]);
  return ids;
}

// Keeps the order of the store, so comparisons with this list check the position of the clips too.
std::vector<std::string> ids(const Store& store) {
  std::vector<std::string> out;
  for (const Clip& c : store.clips) out.push_back(c.clientId);
  return out;
}

std::vector<std::string> texts(const Store& store) {
  std::vector<std::string> out;
  for (const Clip& c : store.clips) out.push_back(c.text);
  return out;
}

// Installs `fault` for the nth request to the route (the hook runs before faults are taken).
void fail_nth(ProductServer& server, const std::string& route, int nth, Fault fault) {
  // The counter is shared because the hook lives on after this function returns, and an atomic
  // cannot be copied into it. The hook also holds the server by reference, so the server must
  // outlive it.
  auto seen = std::make_shared<std::atomic<int>>(0);
  server.on_request(route, [&server, route, nth, fault, seen](const RecordedRequest&) {
    if (++*seen == nth) server.fail(route, fault);
  });
}

// ---- step 1: clip upload

TEST(SyncUpload, SendsTheTwentyOldestFirstAndTheRestWithTheNextPass) {
  Store start = signed_in_store();
  // c0 is the newest at 2000 and c24 the oldest at 1976, so the store is filled newest first,
  // against the order of the uploads.
  for (int i = 0; i < 25; ++i) {
    Clip c = local_clip("c" + std::to_string(i), "text " + std::to_string(i), 2000 - i);
    c.deviceName = "Name stored with the clip";
    start.clips.push_back(c);
  }
  SyncHarness h(start);
  EXPECT_EQ(h.pass(), success);
  std::vector<std::string> oldest;
  for (int i = 24; i >= 5; --i) oldest.push_back("c" + std::to_string(i));
  EXPECT_EQ(ids_sent(h.server.requests_to("POST /v1/clips")), oldest);
  // Of 25 clips 20 go up, which leaves c0 to c4. The newest one sent is c5 with createdAt 1995,
  // the bound used here.
  for (const Clip& c : h.store().clips) EXPECT_EQ(c.synced, c.createdAt <= 2000 - 5) << c.clientId;
  // This PC's name goes with every upload, not the one stored with the clip.
  EXPECT_EQ(h.server.live_clips(SYNC_EMAIL)[0]["deviceName"], "PC · me");

  // Clears the record, so that the next check sees the requests of the second pass alone.
  h.server.forget_requests();
  EXPECT_EQ(h.pass(), success);
  EXPECT_EQ(ids_sent(h.server.requests_to("POST /v1/clips")),
            (std::vector<std::string>{"c4", "c3", "c2", "c1", "c0"}));
  for (const Clip& c : h.store().clips) EXPECT_TRUE(c.synced);
  EXPECT_EQ(h.server.violations(), std::vector<std::string>{});
}

TEST(SyncUpload, EachAnswerToTheSecondOfThreeUploads) {
  struct Case {
    const char* name;
    Fault fault;
    std::optional<ApiError> outcome;
    std::vector<bool> synced;  // oldest first
  };
  const Case cases[] = {
      {"no connection", drop_fault(), offline, {true, false, false}},
      {"a refused token", unauthorized_fault(), unauthorized, {true, false, false}},
      {"a server message, dropped", server_fault("Not now."), success, {true, true, true}},
      {"413: too large, never sent again", too_large_fault(), success, {true, true, true}},
  };
  for (const Case& c : cases) {
    Store start = signed_in_store();
    // Newest first in the store, so the uploads go u1, u2, u3 and the fault for the second request
    // hits u2.
    start.clips = {local_clip("u3", "three", 3000), local_clip("u2", "two", 2000),
                   local_clip("u1", "one", 1000)};
    SyncHarness h(start);
    fail_nth(h.server, "POST /v1/clips", 2, c.fault);
    EXPECT_EQ(h.pass(), c.outcome) << c.name;
    const Store after = h.store();
    // The store holds the oldest clip last; reading it from index 2 down gives the order used in
    // the table.
    EXPECT_EQ(
        (std::vector<bool>{after.clips[2].synced, after.clips[1].synced, after.clips[0].synced}),
        c.synced)
        << c.name;
    // An error ends the pass at the second upload, with no third one and no download. A message
    // from the server or a 413 concerns that clip alone: it is marked as synced, and the third
    // upload and the download follow.
    const bool went_on = !c.outcome;
    EXPECT_EQ(h.server.requests_to("POST /v1/clips").size(), went_on ? 3u : 2u) << c.name;
    EXPECT_EQ(h.server.requests_to("GET /v1/clips").size(), went_on ? 1u : 0u) << c.name;
    // A refused clip upload is not shown to the user, unlike a refused metadata update.
    EXPECT_EQ(h.toasts(), std::vector<std::string>{}) << c.name;

    h.server.on_request("POST /v1/clips", nullptr);
    h.server.forget_requests();
    h.pass();
    // What the server refused is not sent again; what it never saw is.
    EXPECT_EQ(h.server.requests_to("POST /v1/clips").size(), went_on ? 0u : 2u) << c.name;
  }
}

// Another account signs in while a clip or its pin goes to the old one: the new
// account's store keeps both marks, so they reach the new account too.
TEST(SyncUpload, WhatWentToTheAccountLeftDuringTheRequestIsSentAgain) {
  for (const char* route : {"POST /v1/clips", "POST /v1/clips/update"}) {
    Store start = signed_in_store();
    // For the update route the clip starts as synced, so that step 1 has nothing to send and the
    // metadata request is the one under way when the account changes.
    Clip c = local_clip("u1", "copied here", 3000, std::string(route).ends_with("update"));
    c.pinned = true;
    c.metaDirty = true;
    start.clips = {c};
    SyncHarness h(start);
    h.server.on_request(route, [&](const RecordedRequest&) {
      // The store changes while the request is open, so the answer arrives when the token is no
      // longer the one the pass started with.
      h.change_store([](Store& s) {
        s.token = "tok-other";
        s.email = "bo@example.com";
        s.cursor = 0;
      });
    });
    h.pass();
    const Store after = h.store();
    ASSERT_EQ(after.clips.size(), 1u) << route;
    // The mark is as at the start: still false when the upload was under way, still true when only
    // the metadata was.
    EXPECT_EQ(after.clips[0].synced, c.synced) << route;
    EXPECT_TRUE(after.clips[0].metaDirty) << route;
    EXPECT_EQ(after.token, "tok-other") << route;
  }
}

// ---- step 2: metadata upload

TEST(SyncMetadata, SendsFiftyNewestFirstAndKeepsWhatChangedDuringTheRequest) {
  Store start = signed_in_store();
  // m0 is the newest and m54 the oldest. All are marked as synced, so step 1 sends nothing, and
  // all have changed metadata, five more than one request takes.
  for (int i = 0; i < 55; ++i) {
    Clip c = local_clip("m" + std::to_string(i), "text " + std::to_string(i), 9000 - i, true);
    c.pinned = i < 25;
    c.title = "title " + std::to_string(i);
    c.pinOrder = i;
    c.metaDirty = true;
    start.clips.push_back(c);
  }
  SyncHarness h(start);
  // The user unpins m3 while its metadata is on the way.
  h.server.on_request("POST /v1/clips/update", [&](const RecordedRequest&) {
    // Index 3 is m3, because the clips were added in that order and nothing has moved them.
    h.change_store([](Store& s) { s.clips[3].pinned = false; });
  });
  EXPECT_EQ(h.pass(), success);
  const auto updates = h.server.requests_to("POST /v1/clips/update");
  ASSERT_EQ(updates.size(), 1u);
  const json sent = json::parse(updates[0].body)["clips"];
  ASSERT_EQ(sent.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(sent[i]["clientId"], "m" + std::to_string(i));
  // The body was built before the user unpinned m3, so it still carries the old value. That is why
  // the answer must not clear the mark of m3.
  EXPECT_EQ(sent[3]["pinned"], true);
  EXPECT_EQ(sent[7]["title"], "title 7");
  for (const Clip& c : h.store().clips) {
    const int i = std::stoi(c.clientId.substr(1));
    // Six marks remain: m3, whose state no longer matches what was sent, and m50 to m54, which did
    // not fit into the request.
    EXPECT_EQ(c.metaDirty, i == 3 || i >= 50) << c.clientId;
  }

  h.server.on_request("POST /v1/clips/update", nullptr);
  h.server.forget_requests();
  EXPECT_EQ(h.pass(), success);
  // at(0) throws when no request was made, so a missing second update fails the test and does not
  // read past the end of the list.
  const json again = json::parse(h.server.requests_to("POST /v1/clips/update").at(0).body);
  std::vector<std::string> second;
  for (const json& clip : again["clips"]) second.push_back(clip["clientId"]);
  EXPECT_EQ(second, (std::vector<std::string>{"m3", "m50", "m51", "m52", "m53", "m54"}));
  for (const Clip& c : h.store().clips) EXPECT_FALSE(c.metaDirty) << c.clientId;
  EXPECT_EQ(h.server.violations(), std::vector<std::string>{});
}

TEST(SyncMetadata, EachAnswerToTheUpdate) {
  struct Case {
    const char* name;
    Fault fault;
    std::optional<ApiError> outcome;
    // A message from the server clears the mark, so the same metadata is not sent again with each
    // pass. A lost connection or a refused token leaves it set for a later try.
    bool stillDirty;
    std::vector<std::string> toasts;
  };
  const Case cases[] = {
      {"a server message: handled as success, shown",
       server_fault("Pins are full."),
       success,
       false,
       {"Pins are full."}},
      {"no connection", drop_fault(), offline, true, {}},
      {"a refused token", unauthorized_fault(), unauthorized, true, {}},
  };
  for (const Case& c : cases) {
    Store start = signed_in_store();
    // The clip is already synced, which makes the update the first request of the pass.
    Clip pinned = local_clip("p1", "pinned text", 1000, true);
    pinned.pinned = true;
    pinned.metaDirty = true;
    start.clips = {pinned};
    SyncHarness h(start);
    h.server.fail("POST /v1/clips/update", c.fault);
    EXPECT_EQ(h.pass(), c.outcome) << c.name;
    EXPECT_EQ(h.store().clips[0].metaDirty, c.stillDirty) << c.name;
    EXPECT_EQ(h.toasts(), c.toasts) << c.name;
    EXPECT_EQ(h.server.requests_to("GET /v1/clips").size(), c.outcome ? 0u : 1u) << c.name;
  }
}

// ---- step 3: download

TEST(SyncDownload, TheFirstDownloadTakesTheAccountLaterNewClipsGoOnTheClipboard) {
  for (const bool auto_copy : {true, false}) {
    Store start = signed_in_store();
    start.settings.autoCopyIncoming = auto_copy;
    start.clips = {local_clip("mine", "made here", 500, true)};
    SyncHarness h(start);
    h.clip_from_elsewhere("x1", "from B one", 1000);
    h.clip_from_elsewhere("x2", "from B two", 2000);
    // A time far in the past makes it possible to tell an untouched lastActivity from one set
    // during the pass.
    const Instant long_ago = std::chrono::steady_clock::now() - std::chrono::hours(1);
    h.desk.shared().lastActivity = long_ago;

    EXPECT_EQ(h.pass(), success);
    Store after = h.store();
    // The clips are merged by createdAt, newest first: 2000, 1000 and the local one at 500.
    EXPECT_EQ(texts(after), (std::vector<std::string>{"from B two", "from B one", "made here"}));
    // The server counts one step for each change, so two clips give 2. The four entries added
    // below bring it to 6.
    EXPECT_EQ(after.cursor, 2);
    EXPECT_TRUE(after.clips[0].synced);
    EXPECT_EQ(after.clips[0].deviceId, OTHER_DEVICE);
    // The first download after a sign-in puts nothing on the clipboard and is no activity.
    EXPECT_EQ(h.desk.fake.clipboardText, std::nullopt);
    EXPECT_EQ(h.desk.shared().lastActivity, long_ago);
    // Two clips arrived, but the page is told once for the whole pass.
    EXPECT_EQ(h.events("state"), 1u);

    h.clip_from_elsewhere("x3", "from B three", 3000);
    h.clip_from_elsewhere("x4", "from B four", 4000);
    // This entry is newer than x4 but carries this PC's device id, so it must reach the board and
    // leave the clipboard to x4.
    h.server.add_clip(SYNC_EMAIL, json{{"clientId", "own"},
                                       {"text", "mine again"},
                                       {"createdAt", 5000},
                                       {"deviceId", SYNC_DEVICE}});
    h.clip_from_elsewhere("x1", "from B one", 1000);  // known here already
    EXPECT_EQ(h.pass(), success);
    after = h.store();
    EXPECT_EQ(after.cursor, 6);
    // Three clips from before plus x3, x4 and own make six; the repeated x1 adds none.
    EXPECT_EQ(after.clips.size(), 6u);
    // Only the last clip new from another device, and only with the setting on.
    EXPECT_EQ(h.desk.fake.clipboardText,
              auto_copy ? std::optional<std::string>("from B four") : std::nullopt)
        << auto_copy;
    // New clips from another device count as activity whether or not they are copied.
    EXPECT_GT(h.desk.shared().lastActivity, long_ago) << auto_copy;
    EXPECT_EQ(h.server.violations(), std::vector<std::string>{});
  }
}

TEST(SyncDownload, AnAnswerForTheAccountLeftDuringTheRequestIsDropped) {
  SyncHarness h;
  h.clip_from_elsewhere("x1", "from the old account", 1000);
  // Another account signs in while the download of the old one is on its way.
  h.server.on_request("GET /v1/clips", [&](const RecordedRequest&) {
    h.change_store([](Store& s) {
      s.token = "tok-other";
      s.email = "bo@example.com";
      s.cursor = 0;
    });
  });
  EXPECT_EQ(h.pass(), success);
  const Store after = h.store();
  EXPECT_TRUE(after.clips.empty());
  // The cursor belongs to an account. If the old account's answer moved it to 1, the new account
  // would start its download past its own first change.
  EXPECT_EQ(after.cursor, 0);
  EXPECT_EQ(after.token, "tok-other");
}

TEST(SyncDownload, AClearFromElsewhereCountsOnlyAfterTheFirstDownload) {
  // With cursor 0 the pass is a first download; with 5 it continues an earlier one.
  for (const std::int64_t cursor : {0, 5}) {
    Store start = signed_in_store();
    start.cursor = cursor;
    Clip kept = local_clip("k", "pinned here", 3000, true);
    kept.pinned = true;
    start.clips = {kept, local_clip("a", "plain a", 2000, true),
                   local_clip("b", "plain b", 1000, true)};
    SyncHarness h(start);
    // Five deletions take the server's count to 5 and the clear makes it 6. A store at cursor 5
    // therefore has only the clear ahead of it.
    for (int i = 0; i < 5; ++i) h.server.delete_clip(SYNC_EMAIL, "gone" + std::to_string(i));
    h.server.clear_clips(SYNC_EMAIL);
    EXPECT_EQ(h.pass(), success);
    const Store after = h.store();
    EXPECT_EQ(after.cursor, 6);
    // On a first download the clear lies in the account's past, so the clips made here stay and
    // the page gets no event. Later it removes the plain clips but spares the pinned one.
    if (cursor == 0) {
      EXPECT_EQ(texts(after), (std::vector<std::string>{"pinned here", "plain a", "plain b"}));
      EXPECT_EQ(h.events("state"), 0u);
    } else {
      // The pinned clip is the only one left, and its removal of neighbours is sent to the page as
      // one change.
      EXPECT_EQ(texts(after), std::vector<std::string>{"pinned here"});
      EXPECT_EQ(h.events("state"), 1u);
    }
  }
}

TEST(SyncDownload, AnswersOfEveryShapeLeaveTheStoreWhole) {
  // Since an empty texts list stands for an unchanged board, this table cannot describe a case
  // that ends with no clips.
  struct Case {
    const char* name;
    Fault fault;
    std::optional<ApiError> outcome;
    std::vector<std::string> texts;  // empty: as before
    std::int64_t cursor;             // after the pass
    std::optional<std::string> clipboard;
  };
  const std::vector<std::string> before = {"kept two", "kept one"};
  // The text runs for 20 << 20, that is 20,971,520 characters, and has no closing quote, so the
  // body is long and still not valid JSON.
  const std::string huge =
      R"({"cursor":9,"clips":[{"clientId":"h","text":")" + std::string(20 << 20, 'x');
  auto answer = [](const char* body) { return raw_answer(200, body); };
  // An answer that cannot be parsed counts as no connection. One that parses is taken piece by
  // piece: a cursor given as a string, as 17.0 or beyond 64 bits leaves the 5 in place, and a bad
  // entry is skipped while a good one beside it is taken. When one clientId comes twice, the first
  // entry wins. Only a deleted member that is exactly true removes a clip.
  const Case cases[] = {
      {"garbage", answer("<html>busy</html>"), offline, {}, 5, {}},
      {"closed mid-answer", drop_fault(), offline, {}, 5, {}},
      {"20 MB cut off inside a text", raw_answer(200, huge), offline, {}, 5, {}},
      {"a server message ends the pass",
       server_fault("Down for upkeep."),
       ApiError{Kind::Server, "Down for upkeep."},
       {},
       5,
       {}},
      {"a refused token", unauthorized_fault(), unauthorized, {}, 5, {}},
      {"members of the wrong type",
       answer(R"({"cursor":"17","clips":{"a":1}})"),
       success,
       {},
       5,
       {}},
      {"a cursor with a fraction", answer(R"({"cursor":17.0,"clips":[]})"), success, {}, 5, {}},
      {"a cursor beyond 64 bits",
       answer(R"({"cursor":99999999999999999999,"clips":[]})"),
       success,
       {},
       5,
       {}},
      {"entries that are not clips",
       answer(R"({"cursor":9,"clips":[5,"x",null,[],{"clientId":7,"text":["t"]},{"text":""},
                 {"clientId":"n1","text":"new one","createdAt":3000,"deviceId":"desk-b"}]})"),
       success,
       {"new one", "kept two", "kept one"},
       9,
       "new one"},
      {"a text longer than a local clip is left out",
       raw_answer(200,
                  R"({"cursor":8,"clips":[{"clientId":"n6","text":")" + std::string(65536, 'x') +
                      R"(","createdAt":3000},{"clientId":"n7","text":"short","createdAt":3000}]})"),
       success,
       {"short", "kept two", "kept one"},
       8,
       "short"},
      {"one clientId twice",
       answer(R"({"cursor":10,"clips":[{"clientId":"d","text":"first","createdAt":3000},
                 {"clientId":"d","text":"second","createdAt":4000}]})"),
       success,
       {"first", "kept two", "kept one"},
       10,
       "first"},
      {"deleted only when true",
       answer(R"({"cursor":6,"clips":[{"clientId":"k1","deleted":"yes","text":"x"}]})"),
       success,
       {},
       6,
       {}},
      {"a deletion",
       answer(R"({"cursor":6,"clips":[{"clientId":"k1","deleted":true}]})"),
       success,
       {"kept two"},
       6,
       {}},
      {"without a deviceId it came from elsewhere",
       answer(R"({"cursor":7,"clips":[{"clientId":"n2","text":"no device","createdAt":3000}]})"),
       success,
       {"no device", "kept two", "kept one"},
       7,
       "no device"},
      {"this PC's own clip is not copied",
       answer(R"({"cursor":7,"clips":[{"clientId":"n3","text":"own","createdAt":3000,
                 "deviceId":"desk-a"}]})"),
       success,
       {"own", "kept two", "kept one"},
       7,
       {}},
      {"no cursor: entries taken, cursor kept",
       answer(R"({"clips":[{"clientId":"n4","text":"kept cursor","createdAt":3000}]})"),
       success,
       {"kept cursor", "kept two", "kept one"},
       5,
       "kept cursor"},
  };
  for (const Case& c : cases) {
    Store start = signed_in_store();
    // A cursor above 0 makes this a later download, which is the kind that may put a clip on the
    // clipboard. It is also the value expected wherever the answer gives no usable cursor.
    start.cursor = 5;
    start.clips = {local_clip("k2", "kept two", 2000, true),
                   local_clip("k1", "kept one", 1000, true)};
    SyncHarness h(start);
    // The answer is put in place of the server's own, so these bodies reach the program as they
    // are written in the table.
    h.server.fail("GET /v1/clips", c.fault);
    EXPECT_EQ(h.pass(), c.outcome) << c.name;
    const Store after = h.store();
    EXPECT_EQ(texts(after), c.texts.empty() ? before : c.texts) << c.name;
    EXPECT_EQ(after.cursor, c.cursor) << c.name;
    EXPECT_EQ(h.desk.fake.clipboardText, c.clipboard) << c.name;
    if (c.outcome) {
      // After an error the whole store must be as it was, not just the texts and the cursor, and
      // the tile exchange must not have started.
      EXPECT_EQ(after, start) << c.name;
      EXPECT_EQ(h.server.requests_to("POST /v1/sync").size(), 0u) << c.name;
    }
  }
}

// The user copies a text again while its first copy is on the way up: the
// download brings the first copy back, and the new one must stay on top and go up.
TEST(SyncDownload, ACopyMadeAgainDuringItsOwnUploadStaysTheNewest) {
  Store start = signed_in_store();
  start.cursor = 0;
  start.clips = {local_clip("d1", "copied twice", 1000)};
  SyncHarness h(start);
  h.server.on_request("POST /v1/clips", [&](const RecordedRequest&) {
    // The new copy has the same text but its own id, and it is added while the request for d1 is
    // still unanswered.
    h.change_store([](Store& s) { add_clip(s, local_clip("d2", "copied twice", 2000)); });
    // The hook takes itself off, so that later uploads do not add d2 again.
    h.server.on_request("POST /v1/clips", nullptr);
  });
  EXPECT_EQ(h.pass(), success);
  Store after = h.store();
  // The download brings d1 back with the same text. The board keeps one clip for that text, and it
  // has to be the newer d2.
  ASSERT_EQ(ids(after), std::vector<std::string>{"d2"});
  // The answer belonged to d1. Marking d2 as synced because of it would keep d2 from ever being
  // uploaded.
  EXPECT_FALSE(after.clips[0].synced);

  h.server.forget_requests();
  EXPECT_EQ(h.pass(), success);
  EXPECT_EQ(ids_sent(h.server.requests_to("POST /v1/clips")), std::vector<std::string>{"d2"});
  after = h.store();
  ASSERT_EQ(ids(after), std::vector<std::string>{"d2"});
  EXPECT_TRUE(after.clips[0].synced);
}

// A clip from elsewhere older than the 200 here is taken out by the cap at once:
// the clipboard gets the last new clip that is on the board.
TEST(SyncDownload, AClipTheCapTakesOutAtOnceDoesNotGoOnTheClipboard) {
  Store start = signed_in_store();
  // A first download copies nothing, so the cursor must be above 0 for the clipboard check to mean
  // something.
  start.cursor = 5;
  // The board is full, with times from 100000 down to 99801.
  for (int i = 0; i < 200; ++i)
    start.clips.push_back(
        local_clip("k" + std::to_string(i), "kept " + std::to_string(i), 100000 - i, true));
  SyncHarness h(start);
  // The old clip comes last in the answer. Taking simply the last new entry would put "old from B"
  // on the clipboard, although at 1000 it is older than everything on the full board.
  h.server.fail("GET /v1/clips", raw_answer(200, R"({"cursor":9,"clips":[
      {"clientId":"n","text":"new from B","createdAt":200000,"deviceId":"desk-b"},
      {"clientId":"o","text":"old from B","createdAt":1000,"deviceId":"desk-b"}]})"));
  EXPECT_EQ(h.pass(), success);
  const Store after = h.store();
  // The new clip pushes out one of the kept ones, so the count stays at 200.
  EXPECT_EQ(after.clips.size(), 200u);
  EXPECT_EQ(after.clips.front().text, "new from B");
  EXPECT_EQ(h.desk.fake.clipboardText, std::optional<std::string>("new from B"));
}

// ---- step 4: tiles

Tile tile(std::string id, std::int64_t sort_order, std::int64_t updated_at, bool pinned = false,
          bool dirty = false) {
  Tile t;
  // The id is moved from here on, so the title and the text below must be built from t.id and not
  // from the parameter.
  t.id = std::move(id);
  t.title = "Title " + t.id;
  t.category = "Work";
  t.text = "text of " + t.id;
  t.pinned = pinned;
  t.sortOrder = sort_order;
  t.createdAt = 10;
  t.updatedAt = updated_at;
  t.dirty = dirty;
  return t;
}

// The dirty mark is left out: it says that a change made here still has to go up, which is no part
// of the tile on the server.
json server_tile(const Tile& t) {
  return json{{"id", t.id},
              {"title", t.title},
              {"category", t.category},
              {"text", t.text},
              {"pinned", t.pinned},
              {"sortOrder", t.sortOrder},
              {"createdAt", t.createdAt},
              {"updatedAt", t.updatedAt}};
}

TEST(SyncTiles, ExchangesWhenATileIsDirtyOrTheLastExchangeIsOverAMinuteOld) {
  struct Case {
    const char* name;
    std::int64_t lastExchange;  // relative to now; 0 means never
    bool dirty;
    bool exchanged;
  };
  const Case cases[] = {
      {"never exchanged", 0, false, true},
      {"50 s ago", -50000, false, false},
      {"61 s ago", -61000, false, true},
      {"in the future", 3600000, false, false},
      {"50 s ago with a dirty tile", -50000, true, true},
  };
  for (const Case& c : cases) {
    Store start = signed_in_store();
    start.tiles = {tile("t1", 1, 100, false, c.dirty)};
    SyncHarness h(start);
    h.server.put_tile(SYNC_EMAIL, server_tile(tile("t1", 1, 100)));
    // 0 is kept as it is and not added to the current time, because it stands for "never". The
    // other values are offsets: -61000 becomes a time 61 seconds ago.
    h.desk.shared().tilesSyncedAt = c.lastExchange == 0 ? 0 : now_ms() + c.lastExchange;
    // Taken before the pass, as the lower bound for the exchange time that the pass stores.
    const std::int64_t before = now_ms();
    EXPECT_EQ(h.pass(), success) << c.name;
    const auto exchanges = h.server.requests_to("POST /v1/sync");
    ASSERT_EQ(exchanges.size(), c.exchanged ? 1u : 0u) << c.name;
    // A pass without an exchange has no request body to look into.
    if (!c.exchanged) continue;
    const json body = json::parse(exchanges[0].body);
    EXPECT_EQ(body["deviceId"], SYNC_DEVICE);
    // Only dirty tiles are sent. With none, the exchange still runs with an empty list in order to
    // fetch the server's tiles.
    EXPECT_EQ(body["tiles"].size(), c.dirty ? 1u : 0u) << c.name;
    EXPECT_GE(h.desk.shared().tilesSyncedAt.load(), before) << c.name;
  }
}

TEST(SyncTiles, AListForTheAccountLeftDuringTheExchangeIsDropped) {
  SyncHarness h;
  h.server.put_tile(SYNC_EMAIL, server_tile(tile("t1", 1, 100)));
  h.server.on_request("POST /v1/sync", [&](const RecordedRequest&) {
    h.change_store([](Store& s) {
      s.token = "tok-other";
      s.email = "bo@example.com";
    });
  });
  EXPECT_EQ(h.pass(), success);
  // Shows that the exchange took place. Otherwise an empty tile list would prove nothing about a
  // dropped answer.
  ASSERT_EQ(h.server.requests_to("POST /v1/sync").size(), 1u);
  EXPECT_TRUE(h.store().tiles.empty());
}

// Another account signs in while the pass of the old one runs; the sign-in sets
// the exchange time to 0, so that the new account's first pass takes its tiles.
TEST(SyncTiles, APassForTheAccountLeftDuringItLeavesTheNewAccountsTilesAlone) {
  // With the first route the account changes before step 4, so no exchange is sent at all. With
  // the second it changes while the exchange is already under way.
  for (const char* route : {"GET /v1/clips", "POST /v1/sync"}) {
    Store start = signed_in_store();
    // A dirty tile makes the exchange due, and its mark shows whether the old account's answer was
    // applied.
    start.tiles = {tile("t1", 1, 200, true, true)};
    SyncHarness h(start);
    // For an unchanged account this message would clear the dirty mark and show a toast. Here
    // neither may happen, because the tile now belongs to the new account.
    h.server.fail("POST /v1/sync", server_fault("Tiles are read-only."));
    h.server.on_request(route, [&](const RecordedRequest&) {
      h.change_store([](Store& s) {
        s.token = "tok-other";
        s.email = "bo@example.com";
        s.cursor = 0;
      });
      h.desk.shared().tilesSyncedAt = 0;
    });
    EXPECT_EQ(h.pass(), success) << route;
    // The old pass must not write its own time over the 0, or the new account would wait up to a
    // minute for its tiles.
    EXPECT_EQ(h.desk.shared().tilesSyncedAt.load(), 0) << route;
    EXPECT_EQ(h.server.requests_to("POST /v1/sync").size(),
              std::string(route) == "POST /v1/sync" ? 1u : 0u)
        << route;
    EXPECT_TRUE(h.store().tiles[0].dirty) << route;
    EXPECT_EQ(h.toasts(), std::vector<std::string>{}) << route;
  }
}

TEST(SyncTiles, TheServersListStandsButATileChangedDuringTheExchangeKeepsItsState) {
  Store start = signed_in_store();
  // All three are dirty and newer than the server's copies, but the server holds no t5 at all.
  start.tiles = {tile("t1", 1, 200, true, true), tile("t2", 2, 300, true, true),
                 tile("t5", 5, 300, true, true)};
  SyncHarness h(start);
  h.server.put_tile(SYNC_EMAIL, server_tile(tile("t1", 1, 100)));
  h.server.put_tile(SYNC_EMAIL, server_tile(tile("t2", 2, 100)));
  json gone = server_tile(tile("t3", 3, 100));
  // A tile with a deletion time and, below, one with an empty text: neither may appear on the
  // board.
  gone["deletedAt"] = 150;
  h.server.put_tile(SYNC_EMAIL, gone);
  json empty = server_tile(tile("t4", 4, 100));
  empty["text"] = "";
  h.server.put_tile(SYNC_EMAIL, empty);
  // The user unpins t2 and moves it while the exchange is on the way.
  h.server.on_request("POST /v1/sync", [&](const RecordedRequest&) {
    h.change_store([](Store& s) {
      // The change also raises updatedAt from the 300 that was sent to 400, so t2 is no longer the
      // tile that the answer speaks of.
      s.tiles[1].pinned = false;
      s.tiles[1].sortOrder = 9;
      s.tiles[1].updatedAt = 400;
    });
  });

  EXPECT_EQ(h.pass(), success);
  // t1 went up unchanged, so it comes back clean. t2 keeps the state made during the exchange and
  // stays dirty. t5 is gone, since the server's list decides which tiles exist.
  const std::vector<Tile> expected = {tile("t1", 1, 200, true, false),
                                      tile("t2", 9, 400, false, true)};
  EXPECT_EQ(h.store().tiles, expected);
  EXPECT_EQ(h.events("state"), 1u);

  // t2 goes again with the next pass and is then the server's.
  h.server.on_request("POST /v1/sync", nullptr);
  EXPECT_EQ(h.pass(), success);
  // The second exchange carries the later state of t2, and with nothing changed on the way its
  // mark is cleared too.
  EXPECT_EQ(h.store().tiles, (std::vector<Tile>{tile("t1", 1, 200, true), tile("t2", 9, 400)}));
  EXPECT_EQ(h.server.violations(), std::vector<std::string>{});
}

TEST(SyncTiles, EachAnswerToTheExchange) {
  struct Case {
    const char* name;
    Fault fault;
    bool dirtySent;
    std::optional<ApiError> outcome;
    // A stored time of 0 makes the next pass exchange again at once. It is expected when dirty
    // tiles did not get through; with nothing dirty, the usual minute applies.
    bool syncedAtZero;  // else the time of the attempt stays
    bool stillDirty;
    std::vector<std::string> toasts;
  };
  // A lost connection in this last step does not turn the pass into an error, unlike in the steps
  // before. A message from the server clears the dirty marks and is shown only if tiles were sent;
  // with nothing dirty it passes silently. A refused token is the one answer here that fails the
  // pass.
  const Case cases[] = {
      {"a refused token", unauthorized_fault(), true, unauthorized, false, true, {}},
      {"no connection, dirty tiles sent", drop_fault(), true, success, true, true, {}},
      {"no connection, nothing dirty", drop_fault(), false, success, false, false, {}},
      {"a server message, dirty tiles sent",
       server_fault("Tiles are read-only."),
       true,
       success,
       true,
       false,
       {"Tiles are read-only."}},
      {"a server message, nothing dirty",
       server_fault("Tiles are read-only."),
       false,
       success,
       false,
       false,
       {}},
  };
  for (const Case& c : cases) {
    Store start = signed_in_store();
    start.tiles = {tile("t1", 1, 200, true, c.dirtySent), tile("t2", 2, 100)};
    // Uploading this clip changes the store before the exchange, so the file shows whether the
    // save at the end of the pass was reached.
    start.clips = {local_clip("u", "uploaded first", 1000)};
    SyncHarness h(start);
    h.server.fail("POST /v1/sync", c.fault);
    const std::int64_t before = now_ms();
    EXPECT_EQ(h.pass(), c.outcome) << c.name;
    if (c.syncedAtZero)
      EXPECT_EQ(h.desk.shared().tilesSyncedAt.load(), 0) << c.name;
    else
      EXPECT_GE(h.desk.shared().tilesSyncedAt.load(), before) << c.name;
    const Store after = h.store();
    EXPECT_EQ(after.tiles[0].dirty, c.stillDirty) << c.name;
    // The second tile was clean from the start and must stay so after each of the answers.
    EXPECT_FALSE(after.tiles[1].dirty) << c.name;
    EXPECT_EQ(h.toasts(), c.toasts) << c.name;
    // The upload of step 1 is saved at the end of the pass, unless the token was refused.
    EXPECT_EQ(h.desk.state_file().find("\"synced\":true") != std::string::npos, !c.outcome)
        << c.name;
  }
}

TEST(SyncTiles, TileListsOfEveryShape) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<std::string> ids;
  };
  // A missing id or one of the wrong type becomes an empty id, and the tile is kept. Two tiles
  // with one id are both kept, unlike clips. A deletedAt of null does not count as deleted, and a
  // list that is no array empties the board.
  const Case cases[] = {
      {"tiles without ids, ids of the wrong type",
       R"({"tiles":[{"text":"a"},{"text":"b","id":5},{"id":"x","text":"c","pinned":"yes","sortOrder":1.5}]})",
       {"", "", "x"}},
      {"one id twice",
       R"({"tiles":[{"id":"d","text":"a","sortOrder":2},{"id":"d","text":"b","sortOrder":1}]})",
       {"d", "d"}},
      {"entries that are not tiles",
       R"({"tiles":[1,null,"t",{"id":"y","text":"ok","deletedAt":null}]})",
       {"y"}},
      {"no list: the server holds none", R"({"tiles":"none"})", {}},
  };
  for (const Case& c : cases) {
    Store start = signed_in_store();
    // No answer in the table contains this clean tile, so it must be gone after each pass.
    start.tiles = {tile("old", 1, 100)};
    SyncHarness h(start);
    h.server.fail("POST /v1/sync", raw_answer(200, c.body));
    EXPECT_EQ(h.pass(), success) << c.name;
    std::vector<std::string> ids;
    for (const Tile& t : h.store().tiles) ids.push_back(t.id);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
}

// ---- deletes made here

void delete_on_board(SyncHarness& h, const std::string& id) {
  // Goes through the call that the page makes, so the delete is also noted for the server and not
  // just taken out of the store.
  EXPECT_TRUE(h.page_call("delete_clip", json{{"clientId", id}}));
}

// Reads the server's side, to tell a delete that reached the account from one made only on this
// board.
std::vector<std::string> live_ids(SyncHarness& h) {
  std::vector<std::string> out;
  for (const json& c : h.server.live_clips(SYNC_EMAIL)) out.push_back(c["clientId"]);
  return out;
}

// The user deletes a clip at each step of the pass that carries it up and
// brings the account's clips down: it stays deleted, here and on the account.
TEST(SyncDeletes, AClipDeletedAtAnyStepOfAPassStaysDeleted) {
  struct Case {
    const char* name;
    // The pass is stopped at request number nth to this route, and the delete happens while it
    // waits there.
    const char* route;  // where the pass is held
    int nth;
    const char* deleted;
    std::vector<std::string> uploads;  // of the first pass
  };
  const Case cases[] = {
      {"before its upload (the one before it on the way)", "POST /v1/clips", 1, "b", {"a"}},
      {"during its upload", "POST /v1/clips", 1, "a", {"a", "b"}},
      {"after its upload, before the download", "POST /v1/clips", 2, "a", {"a", "b"}},
      {"during the download", "GET /v1/clips", 1, "a", {"a", "b"}},
  };
  for (const Case& c : cases) {
    Store start = signed_in_store();
    // The older clip a goes up first, so upload 1 is a and upload 2 is b.
    start.clips = {local_clip("b", "copied second", 2000), local_clip("a", "copied first", 1000)};
    SyncHarness h(start);
    const std::string kept = std::string(c.deleted) == "a" ? "b" : "a";

    // The first function runs the pass, the second runs while the request is held; the result
    // compared is that of the pass.
    EXPECT_EQ(h.held_at(
                  c.route, c.nth, [&] { return h.pass(); }, [&] { delete_on_board(h, c.deleted); }),
              success)
        << c.name;
    // When b is deleted while a is on its way, b must not be sent any more. In the other cases a
    // was already sent, or being sent, when it was deleted.
    EXPECT_EQ(ids_sent(h.server.requests_to("POST /v1/clips")), c.uploads) << c.name;
    EXPECT_EQ(ids(h.store()), std::vector<std::string>{kept}) << c.name;

    // The next pass, which the delete woke, sends the delete first.
    EXPECT_EQ(h.pass(), success) << c.name;
    EXPECT_EQ(ids(h.store()), std::vector<std::string>{kept}) << c.name;
    EXPECT_EQ(live_ids(h), std::vector<std::string>{kept}) << c.name;
    // The delete is sent exactly once, even for b, which never reached the server.
    EXPECT_EQ(ids_sent(h.server.requests_to("POST /v1/clips/delete")),
              std::vector<std::string>{c.deleted})
        << c.name;
    // Confirmed, so forgotten, on disk too; and then no pass brings it back.
    EXPECT_TRUE(h.desk.shared().pendingDeletes.ids.empty()) << c.name;
    EXPECT_TRUE(load_pending_deletes((h.desk.dir / "pending-deletes.json").string()).ids.empty())
        << c.name;
    // Setting the time to 0 makes the tile exchange due, so this third pass goes through all its
    // steps.
    h.desk.shared().tilesSyncedAt = 0;
    EXPECT_EQ(h.pass(), success) << c.name;
    EXPECT_EQ(ids(h.store()), std::vector<std::string>{kept}) << c.name;
    EXPECT_EQ(h.server.violations(), std::vector<std::string>{}) << c.name;
  }
}

// What the server answers a delete decides whether it is sent again.
TEST(SyncDeletes, OnlyADeleteTheServerConfirmsIsForgotten) {
  struct Case {
    const char* name;
    Fault fault;
    std::optional<ApiError> outcome;
    bool forgotten;
  };
  // Only success and 404 settle a delete, since in both the server no longer has the clip. Any
  // other answer keeps it for the next pass, whether or not the current one goes on.
  const Case cases[] = {
      {"2xx", raw_answer(204, ""), success, true},
      {"404: the server does not have it", raw_answer(404, "Not Found"), success, true},
      {"a server message: kept, the pass goes on", server_fault("Busy."), success, false},
      {"400: kept", raw_answer(400, R"({"message":"No."})"), success, false},
      {"no connection: kept, the pass ends", drop_fault(), offline, false},
      {"a refused token: the pass ends", unauthorized_fault(), unauthorized, false},
  };
  for (const Case& c : cases) {
    Store start = signed_in_store();
    // The deleted clip is already synced, so the only upload that can occur is that of "new",
    // which tells whether the pass went on after the deletes.
    start.clips = {local_clip("gone", "deleted here", 1000, true),
                   local_clip("new", "not yet up", 2000)};
    SyncHarness h(start);
    delete_on_board(h, "gone");
    h.server.fail("POST /v1/clips/delete", c.fault);
    EXPECT_EQ(h.pass(), c.outcome) << c.name;
    EXPECT_EQ(h.desk.shared().pendingDeletes.ids.empty(), c.forgotten) << c.name;
    // The deletes go first: nothing else is sent when one ends the pass.
    EXPECT_EQ(h.server.requests_to("POST /v1/clips").size(), c.outcome ? 0u : 1u) << c.name;
    h.server.forget_requests();
    // The fault was used up by the first pass, so this one gets the server's normal answer. A kept
    // delete is sent one more time, a forgotten one not at all.
    EXPECT_EQ(h.pass(), success) << c.name;
    EXPECT_EQ(h.server.requests_to("POST /v1/clips/delete").size(), c.forgotten ? 0u : 1u)
        << c.name;
  }
}

TEST(SyncDeletes, ADeleteTheServerHasNotConfirmedOutlivesARestart) {
  Store start = signed_in_store();
  start.clips = {local_clip("a", "copied and deleted", 1000)};
  SyncHarness h(start);
  // The clip reaches the server, and the pass ends before its download.
  h.server.fail("GET /v1/clips", drop_fault());
  EXPECT_EQ(h.pass(), offline);
  // The upload got through although the pass failed, so the account really holds a clip that has
  // to be deleted.
  ASSERT_EQ(live_ids(h), std::vector<std::string>{"a"});
  delete_on_board(h, "a");
  h.server.fail("POST /v1/clips/delete", drop_fault());
  EXPECT_EQ(h.pass(), offline);

  // After the restart the list can only come from the file, since the memory of the first run is
  // gone.
  h.desk.restart();
  EXPECT_EQ(h.desk.shared().pendingDeletes.ids, std::vector<std::string>{"a"});
  EXPECT_EQ(h.pass(), success);
  // The clip is still ahead of this store's cursor. Because the delete goes first, the download
  // does not bring it back.
  EXPECT_TRUE(h.store().clips.empty());
  EXPECT_TRUE(live_ids(h).empty());
  EXPECT_TRUE(h.desk.shared().pendingDeletes.ids.empty());
}

// The program ended after writing the delete and before writing state.json.
TEST(SyncDeletes, AClipWhoseDeleteWasWrittenIsNotOnTheBoardAfterARestart) {
  Store start = signed_in_store();
  start.clips = {local_clip("a", "deleted", 2000), local_clip("b", "kept", 1000)};
  SyncHarness h(start);
  delete_on_board(h, "a");
  // state.json as it was before the delete.
  ASSERT_TRUE(write_store_file(start, h.desk.shared().statePath));
  h.desk.restart();
  // Loading must apply the pending deletes to the clips it reads, otherwise a would be back on the
  // board.
  EXPECT_EQ(ids(h.store()), std::vector<std::string>{"b"});
}

TEST(SyncDeletes, DeletesOfAnotherAccountAreDroppedAndNotSent) {
  Store start = signed_in_store();
  start.clips = {local_clip("a", "deleted under the old token", 1000, true)};
  SyncHarness h(start);
  // The lasting fault keeps the delete unconfirmed, so it is still pending when the account
  // changes.
  h.server.fail("POST /v1/clips/delete", always(drop_fault()));
  delete_on_board(h, "a");
  EXPECT_EQ(h.pass(), offline);
  h.server.clear_faults();
  // Another account signs in; its server has a clip of the same id.
  h.change_store([](Store& s) {
    s.token = "tok-b";
    s.email = "bo@example.com";
  });
  h.server.add_token("tok-b", "bo@example.com", SYNC_DEVICE);
  // The same id under the other account is a different clip. Sending the old delete would remove
  // it, and holding the delete back without dropping it could hide the clip here.
  h.server.add_clip("bo@example.com", json{{"clientId", "a"}, {"text", "bo's own"}});
  h.server.forget_requests();
  // Calls the pass directly in order to give it the new account's token.
  EXPECT_EQ(sync_once(h.desk.app, h.desk.shared(), "tok-b", h.endpoint), success);
  EXPECT_TRUE(h.server.requests_to("POST /v1/clips/delete").empty());
  EXPECT_EQ(texts(h.store()), std::vector<std::string>{"bo's own"});
  EXPECT_TRUE(h.desk.shared().pendingDeletes.ids.empty());
  EXPECT_TRUE(load_pending_deletes((h.desk.dir / "pending-deletes.json").string()).ids.empty());
}

// ---- the end of a pass

TEST(SyncPass, OnlyAPassThatChangedTheStoreWritesItAndOnlyAVisibleChangeIsSent) {
  // Nothing to send and nothing to fetch, so the first pass shows what an idle one does.
  SyncHarness h;
  EXPECT_EQ(h.pass(), success);
  EXPECT_EQ(h.desk.state_file(), "");  // an idle pass: nothing written
  EXPECT_EQ(h.events("state"), 0u);

  h.change_store([](Store& s) { s.clips.push_back(local_clip("n", "new here", 1000)); });
  EXPECT_EQ(h.pass(), success);
  EXPECT_NE(h.desk.state_file().find("\"synced\":true"), std::string::npos);
  EXPECT_EQ(h.events("state"), 0u);  // the synced mark is no visible change

  struct stat first {};
  ASSERT_EQ(stat((h.desk.dir / "state.json").c_str(), &first), 0);
  // An exchange that returns the same tiles must not count as a change of the store.
  h.desk.shared().tilesSyncedAt = 0;  // the exchange runs again too
  EXPECT_EQ(h.pass(), success);
  struct stat second {};
  ASSERT_EQ(stat((h.desk.dir / "state.json").c_str(), &second), 0);
  // An equal inode and modification time show that the file was neither replaced nor written
  // again.
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);
  EXPECT_EQ(h.events("state"), 0u);

  // A clip that arrives is both stored and visible, so this time the file is written and the page
  // is told.
  h.clip_from_elsewhere("x", "from B", 2000);
  EXPECT_EQ(h.pass(), success);
  EXPECT_EQ(h.events("state"), 1u);
  EXPECT_NE(h.desk.state_file().find("from B"), std::string::npos);
}

TEST(SyncPass, AFailedEndOfPassSaveIsTriedAgainByTheNextPass) {
  SyncHarness h;
  h.clip_from_elsewhere("x", "from B", 2000);
  // A directory that is not empty stands where the temporary file should go, so it can be neither
  // opened for writing nor simply replaced.
  const std::filesystem::path blocker = h.desk.dir / "state.tmp" / "keep";
  std::filesystem::create_directories(blocker);
  // A save that fails does not make the pass an error; the clip is on the board and only the file
  // is behind.
  EXPECT_EQ(h.pass(), success);
  EXPECT_EQ(h.desk.state_file(), "");
  std::filesystem::remove_all(blocker.parent_path());
  // This pass changes nothing itself, so it writes only if the failed save was remembered.
  EXPECT_EQ(h.pass(), success);  // nothing new in this one
  EXPECT_NE(h.desk.state_file().find("from B"), std::string::npos);
}

TEST(SyncPass, AFailedWriteOfTheDeletesIsTriedAgainByTheNextPass) {
  Store start = signed_in_store();
  start.clips = {local_clip("a", "deleted", 1000, true)};
  SyncHarness h(start);
  // Blocks the file of pending deletes in the same way, while state.json can still be written.
  const std::filesystem::path blocker = h.desk.dir / "pending-deletes.tmp" / "keep";
  std::filesystem::create_directories(blocker);
  delete_on_board(h, "a");
  const std::string file = (h.desk.dir / "pending-deletes.json").string();
  // Confirms that the blocker worked and that the delete is so far held in memory only.
  EXPECT_FALSE(std::filesystem::exists(file));
  std::filesystem::remove_all(blocker.parent_path());
  // The message keeps the delete pending. If the server confirmed it, the list would be empty and
  // the later write could not be seen.
  h.server.fail("POST /v1/clips/delete", server_fault("Later."));
  EXPECT_EQ(h.pass(), success);
  EXPECT_EQ(load_pending_deletes(file).ids, std::vector<std::string>{"a"});
}

TEST(SyncPass, AChangeLeftUnsavedByAFailedPassIsWrittenByTheNextOne) {
  Store start = signed_in_store();
  start.clips = {local_clip("n", "new here", 1000)};
  SyncHarness h(start);
  // The upload marks the clip as synced, then the failed download ends the pass before its save.
  h.server.fail("GET /v1/clips", drop_fault());
  EXPECT_EQ(h.pass(), offline);
  EXPECT_EQ(h.desk.state_file(), "");
  // The clip is already marked, so this pass has nothing to upload; it must still write the mark
  // left over from the one before. Without it, a restart would send the clip again.
  EXPECT_EQ(h.pass(), success);
  EXPECT_NE(h.desk.state_file().find("\"synced\":true"), std::string::npos);
}

}  // namespace
}  // namespace qb
