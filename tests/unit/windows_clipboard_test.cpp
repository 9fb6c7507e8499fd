// The Windows clipboard: our writes read back, another process's copies, the private
// formats, the listener, and the read that stops at its limit.
#include <gtest/gtest.h>

#include "windows/support.h"

namespace qb::win {
namespace {

using wintest::Helper;

// The helper owns the clipboard with text and formats until the test ends.
void copy_in_helper(Helper& helper) { ASSERT_EQ(helper.line(), "ready"); }

TEST(WinClipboard, OurWritesReadBack) {
  WinClipboard clip;
  for (std::string text : {std::string("plain"), std::string(""), std::string("Grüße 👋 — 日本"),
                           std::string("line\r\nbreak\ttab"), std::string(70000, 'x')}) {
    std::optional<std::uint32_t> seq = clip.write_text(text);
    ASSERT_TRUE(seq) << text.size();
    EXPECT_EQ(*seq, clip.sequence_number());
    EXPECT_EQ(clip.read_text(), text);
    std::optional<platform::ClipboardText> whole = clip.read_text_up_to(1 << 20);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size, text.size());
  }
}

TEST(WinClipboard, EachWriteMovesTheSequenceNumber) {
  WinClipboard clip;
  std::uint32_t before = clip.sequence_number();
  auto first = clip.write_text("one");
  auto second = clip.write_text("one");
  ASSERT_TRUE(first && second);
  // It may move by more than one per write; it never stays.
  EXPECT_NE(*first, before);
  EXPECT_NE(*second, *first);
}

TEST(WinClipboard, ReadsNoFurtherThanAsked) {
  WinClipboard clip;
  // "é" is two bytes in UTF-8 and "👋" four (a surrogate pair in UTF-16).
  struct Case {
    std::string text;
    std::size_t max;
    std::string kept;
  } cases[] = {
      {"abcdef", 4, "abcd"}, {"abcdef", 6, "abcdef"}, {"aé", 2, "a"},  // the limit falls inside é
      {"a👋b", 3, "a"},                                                 // inside the pair
      {"a👋b", 5, "a👋"},                                                //
      {"xyz", 0, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(clip.write_text(c.text));
    std::optional<platform::ClipboardText> read = clip.read_text_up_to(c.max);
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(read->text, c.kept) << c.text << " up to " << c.max;
    EXPECT_EQ(read->size, c.text.size()) << c.text;
  }
}

TEST(WinClipboard, BlockConversionStopsAtTheFirstNul) {
  const wchar_t block[] = {L'a', L'b', 0, L'c', 0};
  auto read = utf8_from_block(block, 5, 100);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "ab");
  EXPECT_EQ(read->size, 2u);
  // A block without its NUL still ends where GlobalSize says.
  auto unended = utf8_from_block(block, 2, 100);
  ASSERT_TRUE(unended);
  EXPECT_EQ(unended->text, "ab");
  // An unpaired surrogate becomes U+FFFD, never a failure.
  const wchar_t lone[] = {0xD83D, L'x', 0};
  auto replaced = utf8_from_block(lone, 3, 100);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->text, "\xEF\xBF\xBDx");
}

TEST(WinClipboard, ReadsAnotherProcesssCopyAndItsPrivateFormats) {
  WinClipboard clip;
  std::uint32_t before = clip.sequence_number();
  Helper helper({"clip", "from the helper", "Clipboard Viewer Ignore",
                 "CanIncludeInClipboardHistory=0", "CanUploadToCloudClipboard=1",
                 "QuillboardTestShort~3"});
  copy_in_helper(helper);
  EXPECT_NE(clip.sequence_number(), before);
  EXPECT_EQ(clip.read_text(), "from the helper");
  EXPECT_TRUE(clip.format_available("Clipboard Viewer Ignore"));
  EXPECT_FALSE(clip.format_available("ExcludeClipboardContentFromMonitorProcessing"));
  EXPECT_EQ(clip.format_dword("CanIncludeInClipboardHistory"), std::optional<std::uint32_t>(0));
  EXPECT_EQ(clip.format_dword("CanUploadToCloudClipboard"), std::optional<std::uint32_t>(1));
  // Shorter than a DWORD, or absent: no value.
  EXPECT_EQ(clip.format_dword("QuillboardTestShort"), std::nullopt);
  EXPECT_EQ(clip.format_dword("ExcludeClipboardContentFromMonitorProcessing"), std::nullopt);
  EXPECT_FALSE(clip.format_available(""));
}

TEST(WinClipboard, ACopyWithoutTextReadsAsNone) {
  WinClipboard clip;
  Helper helper({"clip", "-", "ExcludeClipboardContentFromMonitorProcessing"});
  copy_in_helper(helper);
  EXPECT_TRUE(clip.format_available("ExcludeClipboardContentFromMonitorProcessing"));
  EXPECT_EQ(clip.read_text(), std::nullopt);
  EXPECT_EQ(clip.read_text_up_to(10), std::nullopt);
}

TEST(WinClipboard, AClipboardHeldOpenElsewhereFailsTheAccessesAndTheyRecover) {
  WinClipboard clip;
  ASSERT_TRUE(clip.write_text("before"));
  const std::uint32_t seq = clip.sequence_number();
  {
    // Far longer than the six attempts 5 ms apart.
    Helper holder({"hold", "3000"});
    ASSERT_EQ(holder.line(), "ready");
    EXPECT_EQ(clip.read_text(), std::nullopt);
    EXPECT_EQ(clip.write_text("refused"), std::nullopt);
    // Seen without opening the clipboard, and unchanged by the failed write.
    EXPECT_EQ(clip.sequence_number(), seq);
    ASSERT_EQ(holder.line(), "closed");
  }
  EXPECT_EQ(clip.read_text(), "before");
  EXPECT_TRUE(clip.write_text("after"));
}

TEST(WinClipboard, TheListenerWakesAWaitingWatcher) {
  // Its listener thread lives for the process, as the program's clipboard does.
  static WinClipboard clip;
  clip.start();
  ASSERT_TRUE(wintest::pump_until([&] { return clip.listening(); }, 10000));
  const std::uint32_t seen = clip.sequence_number();
  std::optional<std::uint32_t> after;
  std::thread waiter([&] {
    // Far longer than any copy takes: returning early means the listener woke it.
    auto start = std::chrono::steady_clock::now();
    clip.wait_for_change(seen, 120000);
    if (std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
      after = clip.sequence_number();
  });
  Helper helper({"clip", "wake up"});
  copy_in_helper(helper);
  waiter.join();
  ASSERT_TRUE(after);
  EXPECT_NE(*after, seen);
  EXPECT_EQ(clip.read_text(), "wake up");
}

TEST(WinClipboard, WaitingReturnsAtOnceWhenTheNumberAlreadyMoved) {
  WinClipboard clip;  // no listener: the poll alone
  const std::uint32_t seen = clip.sequence_number();
  ASSERT_TRUE(clip.write_text("moved"));
  auto start = std::chrono::steady_clock::now();
  clip.wait_for_change(seen, 120000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // And a wait with nothing changing ends at its timeout.
  clip.wait_for_change(clip.sequence_number(), 50);
}

}  // namespace
}  // namespace qb::win
