#include "desktop/clipboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "desktop/tray.h"
#include "support/desktop_app.h"

namespace qb {
namespace {

using test::DesktopApp;

std::vector<std::string> clip_texts(DesktopApp& t) {
  std::vector<std::string> out;
  for (const Clip& c : t.store_copy().clips) out.push_back(c.text);
  return out;
}

// A watcher over the fake clipboard; copy() is another application's copy followed by a poll.
struct Watched : DesktopApp {
  explicit Watched(std::optional<std::string> at_start = std::nullopt) {
    // The text has to be in place before the watch starts, because the watch takes what it finds
    // then as already seen.
    fake.clipboardText = std::move(at_start);
    watch = start_clipboard_watch(app);
  }
  void copy(const std::string& text) {
    fake.copy_from_outside(text);
    poll_clipboard(app, watch);
  }
  ClipWatch watch;
};

TEST(ClipboardWatcher, RecordsACopyWithItsFields) {
  Watched t;
  {
    // The store is shared with the rest of the app, so it is changed only under its lock. The
    // scope ends before the copy, so the poll can take the lock itself.
    std::lock_guard<std::mutex> hold(t.shared().storeLock);
    t.shared().store.deviceId = "dev-1";
  }
  t.copy("  hello  ");
  Store store = t.store_copy();
  ASSERT_EQ(store.clips.size(), 1u);
  const Clip& c = store.clips[0];
  // Surrounding spaces are kept: the text is stored as copied, not trimmed.
  EXPECT_EQ(c.text, "  hello  ");
  EXPECT_EQ(c.deviceName, "PC · me");
  EXPECT_EQ(c.deviceId, "dev-1");
  EXPECT_FALSE(c.pinned || c.synced || c.metaDirty);
  // The id is d, a number of milliseconds, a dash and eight more characters. With 13 digits the
  // dash is at index 14 and the size is 23, which is dash + 9. The number may not be later than
  // createdAt.
  ASSERT_EQ(c.clientId[0], 'd');
  const auto dash = c.clientId.find('-');
  ASSERT_NE(dash, std::string::npos);
  EXPECT_EQ(c.clientId.size(), dash + 9);
  EXPECT_LE(std::stoll(c.clientId.substr(1, dash - 1)), c.createdAt);
  // Once the poll returns, the clip is already in the state file and the sync side has been woken.
  EXPECT_NE(t.state_file().find("  hello  "), std::string::npos);
  EXPECT_TRUE(t.shared().syncWake);
}

TEST(ClipboardWatcher, SendsTheStateOnlyToAVisibleBoard) {
  Watched t;
  t.copy("while hidden");
  EXPECT_TRUE(t.fake.events_named("state").empty());
  t.fake.visible = true;
  t.copy("while open");
  ASSERT_EQ(t.fake.events_named("state").size(), 1u);
  // The event carries the whole state, so the clip recorded while the board was hidden appears too
  // and needs no event of its own.
  EXPECT_NE(t.fake.events_named("state")[0].json.find("while hidden"), std::string::npos);
}

TEST(ClipboardWatcher, SkipsWhatIsNotANewTextOfTheUser) {
  struct Case {
    const char* what;
    std::vector<std::string> copies;
    std::vector<std::string> recorded;  // newest first
  } cases[] = {
      {"the same text again", {"A", "A"}, {"A"}},
      {"blank copies leave the last seen text", {"A", " \t\r\n", "A"}, {"A"}},
      {"unicode white space is blank", {"\u3000\u00a0\u2028\u205f\u0085"}, {}},
      {"empty text", {""}, {}},
      {"zero width space is not blank", {"\u200b", "\ufeff"}, {"\ufeff", "\u200b"}},
      {"different texts", {"A", "B", "A"}, {"A", "B"}},
  };
  for (const auto& c : cases) {
    Watched t;
    for (const auto& text : c.copies) t.copy(text);
    // Polls can fall in the same millisecond, and clips with equal times keep arrival order rather
    // than newest first. Both lists are sorted so that the comparison does not depend on timing.
    auto got = clip_texts(t);
    std::vector<std::string> want = c.recorded;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.what;
  }
}

// Neither a poll without a change nor a fresh copy of the same text records it, since the starting
// text counts as last seen.
TEST(ClipboardWatcher, TheTextOnTheClipboardAtStartIsNotRecorded) {
  Watched t("already there");
  poll_clipboard(t.app, t.watch);
  t.copy("already there");
  EXPECT_TRUE(clip_texts(t).empty());
}

// The first two formats count by being present. The two number formats block only at 0, so 1 and 7
// both allow recording, and the password manager hint blocks only with the value secret.
TEST(ClipboardWatcher, PrivateCopiesAreIgnored) {
  struct Case {
    const char* what;
    std::vector<std::string> formats;
    std::map<std::string, std::uint32_t> dwords;
    std::map<std::string, std::string> texts;
    bool recorded;
  } cases[] = {
      {"excluded", {"ExcludeClipboardContentFromMonitorProcessing"}, {}, {}, false},
      {"viewer ignore", {"Clipboard Viewer Ignore"}, {}, {}, false},
      {"history 0", {}, {{"CanIncludeInClipboardHistory", 0}}, {}, false},
      {"cloud 0", {}, {{"CanUploadToCloudClipboard", 0}}, {}, false},
      {"history 1", {}, {{"CanIncludeInClipboardHistory", 1}}, {}, true},
      {"cloud 7", {}, {{"CanUploadToCloudClipboard", 7}}, {}, true},
      {"password manager secret", {}, {}, {{"x-kde-passwordManagerHint", "secret"}}, false},
      {"password manager other", {}, {}, {{"x-kde-passwordManagerHint", "plain"}}, true},
  };
  for (const auto& c : cases) {
    Watched t;
    t.fake.copy_from_outside("hunter2");
    // The markers must be on the clipboard before the poll, since one poll settles whether this
    // change is recorded.
    t.fake.clipboardFormats = c.formats;
    t.fake.clipboardDwords = c.dwords;
    t.fake.clipboardFormatTexts = c.texts;
    poll_clipboard(t.app, t.watch);
    EXPECT_EQ(clip_texts(t).size(), c.recorded ? 1u : 0u) << c.what;
  }
}

TEST(ClipboardWatcher, ASkippedChangeIsNeverLookedAtAgain) {
  Watched t;
  t.fake.copy_from_outside("secret");
  t.fake.clipboardFormats = {"Clipboard Viewer Ignore"};
  poll_clipboard(t.app, t.watch);
  // Only the marker goes away, with no new copy, so the second poll must not pick up the text it
  // skipped before.
  t.fake.clipboardFormats.clear();
  poll_clipboard(t.app, t.watch);
  // An unreadable copy (an image) is skipped for good, too.
  t.fake.copy_from_outside("x");
  t.fake.clipboardText.reset();
  poll_clipboard(t.app, t.watch);
  t.fake.clipboardText = "x";
  poll_clipboard(t.app, t.watch);
  EXPECT_TRUE(clip_texts(t).empty());
}

// The limit is inclusive: CLIP_MAX_BYTES is recorded, one byte more is not. Repeating the same
// long text gives no second toast, but after another text it does. The two clips at the end are
// the text at the limit and "short".
TEST(ClipboardWatcher, SizeLimitWithOneToastPerLongText) {
  Watched t;
  const std::string limit(CLIP_MAX_BYTES, 'a');
  const std::string too_long(CLIP_MAX_BYTES + 1, 'b');
  t.copy(limit);
  EXPECT_EQ(clip_texts(t).size(), 1u);
  t.copy(too_long);
  t.copy(too_long);
  auto toasts = t.fake.events_named("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_NE(toasts[0].json.find(CLIP_TOO_LONG), std::string::npos);
  t.copy("short");
  t.copy(too_long);
  EXPECT_EQ(t.fake.events_named("toast").size(), 2u);
  EXPECT_EQ(clip_texts(t).size(), 2u);
}

// A copy too long to keep is known again by its start and its size, not by holding it.
TEST(ClipboardWatcher, OneToastPerLongCopyHoweverOftenItIsRead) {
  const std::string big(300000, 'b');
  const std::string same_start_longer = big + "b";
  const std::string same_size_other_start = "c" + big.substr(1);
  const std::string differs_past_the_start = big.substr(0, 200000) + std::string(100000, 'x');
  struct Case {
    const char* what;
    std::vector<std::string> copies;
    std::size_t toasts;
  } cases[] = {
      {"the same long copy read again", {big, big, big}, 1},
      {"a longer text with the same start", {big, same_start_longer}, 2},
      {"another start of the same size", {big, same_size_other_start}, 2},
      // Past the first 65,535 bytes nothing is read: the same start and size are the same copy.
      {"a difference past the start goes unseen", {big, differs_past_the_start}, 1},
      {"a short copy in between", {big, "short", big}, 2},
      {"a blank copy in between", {big, "  ", big}, 1},
      {"long white space is not taken for blank", {std::string(70000, ' ')}, 1},
  };
  for (const auto& c : cases) {
    Watched t;
    for (const auto& text : c.copies) t.copy(text);
    EXPECT_EQ(t.fake.events_named("toast").size(), c.toasts) << c.what;
    EXPECT_LE(t.watch.lastSeen.size(), CLIP_MAX_BYTES) << c.what;
    for (const auto& text : clip_texts(t)) EXPECT_LE(text.size(), CLIP_MAX_BYTES) << c.what;
  }
}

TEST(ClipboardWatcher, ALongCopyOnTheClipboardAtStartGivesNoToast) {
  Watched t(std::string(100000, 'z'));
  EXPECT_EQ(t.watch.lastSeenSize, 100000u);
  t.copy(std::string(100000, 'z'));
  EXPECT_TRUE(t.fake.events_named("toast").empty());
  t.copy("next");
  EXPECT_EQ(clip_texts(t), std::vector<std::string>{"next"});
}

TEST(ClipboardWatcher, AnOwnLongTextCopiedAgainElsewhereGivesNoToast) {
  Watched t;
  const std::string tile(80000, 't');
  ASSERT_TRUE(write_clipboard_text(t.app, tile));
  poll_clipboard(t.app, t.watch);
  t.copy("other");
  t.copy(tile);
  EXPECT_TRUE(t.fake.events_named("toast").empty());
  t.copy(tile + "!");
  EXPECT_EQ(t.fake.events_named("toast").size(), 1u);
}

// After a large text the last seen one is short again: its buffer is not kept.
TEST(ClipboardWatcher, GivesBackTheBufferOfALargeText) {
  Watched t;
  t.copy(std::string(CLIP_MAX_BYTES, 'a'));
  t.copy(std::string(500000, 'b'));
  t.copy("short");
  EXPECT_EQ(t.watch.lastSeen, "short");
  EXPECT_LT(t.watch.lastSeen.capacity(), 1024u);
}

TEST(ClipboardAtQuit, TheTrayQuitHandsTheClipboardOverBeforeTheEnd) {
  DesktopApp t;
  ASSERT_TRUE(create_tray(t.app, ""));
  t.fake.clear_calls();
  t.fake.trayHandlers.menu("quit");
  EXPECT_EQ(t.fake.calls(), (std::vector<std::string>{"clipboard_keep", "exit 0"}));
}

TEST(ClipboardWriter, MarksItsWriteAsOwn) {
  Watched t;
  ASSERT_TRUE(write_clipboard_text(t.app, "pasted"));
  EXPECT_EQ(t.fake.clipboardText, "pasted");
  // The mark must equal the sequence number after the write; otherwise the next poll would take
  // the write for a copy by the user.
  EXPECT_EQ(t.shared().ownClipSeq.load(), t.fake.clipboardSeq);
  EXPECT_EQ(t.shared().ownClipText, "pasted");
  poll_clipboard(t.app, t.watch);
  // The user copying the same text later in another application is not recorded either.
  t.copy("other");
  // This copy has a new sequence number, so only the remembered ownClipText keeps it out.
  t.copy("pasted");
  EXPECT_EQ(clip_texts(t), std::vector<std::string>{"other"});
  ASSERT_TRUE(write_clipboard_text(t.app, ""));
  EXPECT_EQ(t.fake.clipboardText, "");
}

// Both marks must still describe the first write. Marking a write that never happened could make
// the watcher skip a later copy by the user.
TEST(ClipboardWriter, AFailedWriteLeavesTheMarks) {
  DesktopApp t;
  ASSERT_TRUE(write_clipboard_text(t.app, "first"));
  const auto seq = t.shared().ownClipSeq.load();
  t.fake.clipboardWritable = false;
  EXPECT_FALSE(write_clipboard_text(t.app, "second"));
  EXPECT_EQ(t.shared().ownClipSeq.load(), seq);
  EXPECT_EQ(t.shared().ownClipText, "first");
}

// The watcher may wake the moment a change happens; our writes must never come back as clips.
TEST(ClipboardWriter, OwnWritesAreNeverRecordedByABusyWatcher) {
  Watched t;
  std::atomic<bool> started{false}, done{false};
  std::thread watcher([&] {
    while (!done.load()) {
      poll_clipboard(t.app, t.watch);
      started.store(true);
    }
  });
  while (!started.load()) std::this_thread::yield();
  // The writes start only after the first poll, so they overlap with polling. Every text is
  // different, so a write that slipped through could not hide as a repeat of the last one.
  for (int i = 0; i < 20000; ++i) ASSERT_TRUE(write_clipboard_text(t.app, "w" + std::to_string(i)));
  done.store(true);
  // The watcher is joined before the clips are read, so no poll can still be running during the
  // check.
  watcher.join();
  EXPECT_TRUE(clip_texts(t).empty());
}

// The target must be in front before the keys are sent, as they go to the window that has the
// focus. A target of 0 means there is none to bring back, and only the keys are sent.
TEST(Paste, BringsTheTargetBackThenSendsTheKeys) {
  DesktopApp t;
  send_paste_keys(t.fake, 77);
  EXPECT_EQ(t.fake.calls(), (std::vector<std::string>{"bring_to_front 77", "paste_keys"}));
  t.fake.clear_calls();
  send_paste_keys(t.fake, 0);
  EXPECT_EQ(t.fake.calls(), std::vector<std::string>{"paste_keys"});
}

TEST(Paste, RunsOnItsOwnThread) {
  DesktopApp t;
  start_paste_thread(t.app, 5);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for both expected calls for at most ten seconds. On a timeout the comparison below fails
  // and shows the calls made so far.
  while (t.fake.calls().size() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(t.fake.calls(), (std::vector<std::string>{"bring_to_front 5", "paste_keys"}));
}

}  // namespace
}  // namespace qb
