#include "board/clip_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <set>
#include <thread>

namespace qb {
namespace {

// Fields not set here keep the defaults of Clip, so a test that depends on synced, metaDirty or
// deviceName sets them itself.
Clip clip(std::string id, std::string text, std::int64_t created_at, bool pinned = false) {
  Clip c;
  c.clientId = std::move(id);
  c.text = std::move(text);
  c.createdAt = created_at;
  c.pinned = pinned;
  return c;
}

Clip pinned_clip(std::string id, std::string text, std::int64_t created_at, std::string title,
                 std::int64_t pin_order) {
  Clip c = clip(std::move(id), std::move(text), created_at, true);
  c.title = std::move(title);
  c.pinOrder = pin_order;
  return c;
}

std::vector<std::string> ids(const std::vector<Clip>& clips) {
  std::vector<std::string> out;
  for (const Clip& c : clips) out.push_back(c.clientId);
  return out;
}

// ------------------------------------------------------------ merge by id

struct MergeCase {
  const char* name;
  // True when the stored clip carries local pin edits, which an incoming copy must not overwrite.
  bool existingMetaDirty;
  bool incomingSynced;
  bool incomingPinDiffers;
  // Becoming synced does not count as a change: EqualPinDataOnlyMarksSynced expects false here
  // although the flag flips.
  bool expectChanged;
  // Needs three things at once: a synced incoming clip, different pin data, and a stored clip
  // without local edits.
  bool expectPinTaken;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the bytes of the struct.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class AddClipMerge : public testing::TestWithParam<MergeCase> {};

TEST_P(AddClipMerge, KeepsTheExistingClip) {
  const MergeCase& tc = GetParam();
  Store store;
  Clip existing = pinned_clip("a", "old text", 100, "mine", 1);
  existing.deviceName = "here";
  existing.metaDirty = tc.existingMetaDirty;
  // The stored clip sits below a newer one at 200, while the incoming copy claims 999. Taking over
  // that time and sorting again would give a, b, so the order check for b, a covers both.
  store.clips = {clip("b", "newer", 200), existing};

  // The differing variant is unpinned, with no title and no pin order. The equal variant repeats
  // the stored pin data and differs only in text, time and device.
  Clip incoming = tc.incomingPinDiffers ? clip("a", "other text", 999)
                                        : pinned_clip("a", "other text", 999, "mine", 1);
  incoming.synced = tc.incomingSynced;
  incoming.deviceName = "there";
  const AddResult result = add_clip(store, incoming);

  EXPECT_FALSE(result.added);
  EXPECT_EQ(result.changed, tc.expectChanged);
  ASSERT_EQ(ids(store.clips), (std::vector<std::string>{"b", "a"}));
  const Clip& merged = store.clips[1];
  EXPECT_EQ(merged.synced, tc.incomingSynced);
  EXPECT_EQ(merged.text, "old text");
  EXPECT_EQ(merged.createdAt, 100);
  EXPECT_EQ(merged.deviceName, "here");
  EXPECT_EQ(merged.metaDirty, tc.existingMetaDirty);
  // Pinned state, title and order move as a group: either all three come from the incoming clip or
  // all three stay as they were.
  if (tc.expectPinTaken) {
    EXPECT_FALSE(merged.pinned);
    EXPECT_EQ(merged.title, "");
    EXPECT_EQ(merged.pinOrder, 0);
  } else {
    EXPECT_TRUE(merged.pinned);
    EXPECT_EQ(merged.title, "mine");
    EXPECT_EQ(merged.pinOrder, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddClipMerge,
    testing::Values(MergeCase{"UnsyncedChangesNothing", false, false, true, false, false},
                    MergeCase{"SyncedTakesOtherPinData", false, true, true, true, true},
                    MergeCase{"LocalPinEditsWin", true, true, true, false, false},
                    MergeCase{"EqualPinDataOnlyMarksSynced", false, true, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The incoming copy is unsynced, so a merge that simply copied the flag would clear it. Merging
// may only raise it.
TEST(AddClip, SyncedIsNeverSetBack) {
  Store store;
  Clip existing = clip("a", "t", 1);
  existing.synced = true;
  store.clips = {existing};
  add_clip(store, clip("a", "t", 1));
  EXPECT_TRUE(store.clips[0].synced);
}

// These 205 clips are both over the cap and oldest first, so an unwanted step would show: a sort
// would put 204 in front, and a trim would shorten the list to 200.
TEST(AddClip, MergeNeitherSortsNorCaps) {
  Store store;
  for (int i = 0; i < 205; ++i)
    store.clips.push_back(clip(std::to_string(i), "t" + std::to_string(i), i));
  add_clip(store, clip("0", "x", 0));
  EXPECT_EQ(store.clips.size(), 205u);
  EXPECT_EQ(store.clips.front().clientId, "0");
}

// ------------------------------------------------------------ same text

TEST(AddClip, SameTextReplacesTheOlderClipAndInheritsItsPin) {
  for (const bool synced : {false, true}) {
    Store store;
    store.clips = {clip("n", "other", 300), pinned_clip("old", "same", 100, "Title", 4)};
    Clip incoming = clip("new", "same", 200);
    incoming.synced = synced;
    const AddResult result = add_clip(store, incoming);
    EXPECT_TRUE(result.added);
    EXPECT_TRUE(result.changed);
    // The new clip takes its place by its own time: 200 is below n at 300, so replacing an older
    // clip does not lift it to the top.
    ASSERT_EQ(ids(store.clips), (std::vector<std::string>{"n", "new"}));
    const Clip& c = store.clips[1];
    EXPECT_TRUE(c.pinned);
    EXPECT_EQ(c.title, "Title");
    EXPECT_EQ(c.pinOrder, 4);
    // The inherited pin is marked as a local edit only if the incoming clip already counts as
    // synced. An unsynced one stays unmarked.
    EXPECT_EQ(c.metaDirty, synced);
    EXPECT_EQ(c.synced, synced);
    EXPECT_EQ(c.createdAt, 200);
  }
}

// A copy from the server older than the clip here with its text (this PC's own,
// uploaded just before the text was copied again) leaves the newer clip where it
// is; a pin made elsewhere still reaches it, to be sent up as its own.
TEST(AddClip, ADownloadedCopyOlderThanTheClipHereWithItsTextIsNotAdded) {
  struct Case {
    const char* name;
    Clip incoming;
    bool localPinned;
    AddResult result;
    std::vector<std::string> ids;
    bool pinned;        // of the clip with the text afterwards
    const char* title;  // of the clip with the text afterwards
    std::int64_t pinOrder;
    bool metaDirty;
  };
  auto downloaded = [](Clip c) {
    c.synced = true;
    return c;
  };
  const Case cases[] = {
      {"unpinned",
       downloaded(clip("old", "same", 200)),
       false,
       {false, false},
       {"mine", "z"},
       false,
       "",
       0,
       false},
      {"pinned elsewhere: the clip here takes the pin",
       downloaded(pinned_clip("old", "same", 200, "From B", 4)),
       false,
       {false, true},
       {"mine", "z"},
       true,
       "From B",
       4,
       true},
      {"both pinned: the clip here keeps its own",
       downloaded(pinned_clip("old", "same", 200, "From B", 4)),
       true,
       {false, false},
       {"mine", "z"},
       true,
       "Mine",
       1,
       false},
      {"as old as the clip here: replaces it",
       downloaded(clip("old", "same", 300)),
       false,
       {true, true},
       {"old", "z"},
       false,
       "",
       0,
       false},
      {"a copy made here replaces it, whatever its time",
       clip("old", "same", 200),
       false,
       {true, true},
       {"old", "z"},
       false,
       "",
       0,
       false},
  };
  for (const Case& c : cases) {
    Store store;
    Clip mine =
        c.localPinned ? pinned_clip("mine", "same", 300, "Mine", 1) : clip("mine", "same", 300);
    store.clips = {mine, clip("z", "z", 100)};
    const AddResult result = add_clip(store, c.incoming);
    EXPECT_EQ(result.added, c.result.added) << c.name;
    EXPECT_EQ(result.changed, c.result.changed) << c.name;
    EXPECT_EQ(ids(store.clips), c.ids) << c.name;
    const Clip& same = store.clips[0];
    EXPECT_EQ(same.pinned, c.pinned) << c.name;
    EXPECT_EQ(same.title, c.title) << c.name;
    EXPECT_EQ(same.pinOrder, c.pinOrder) << c.name;
    EXPECT_EQ(same.metaDirty, c.metaDirty) << c.name;
  }
}

// Inheritance applies only to an unpinned newcomer. Here title New and order 9 win over Old and 4,
// and since nothing was inherited, metaDirty stays unset.
TEST(AddClip, PinnedNewClipKeepsItsOwnPinData) {
  Store store;
  store.clips = {pinned_clip("old", "same", 100, "Old", 4)};
  add_clip(store, pinned_clip("new", "same", 200, "New", 9));
  ASSERT_EQ(store.clips.size(), 1u);
  EXPECT_EQ(store.clips[0].title, "New");
  EXPECT_EQ(store.clips[0].pinOrder, 9);
  EXPECT_FALSE(store.clips[0].metaDirty);
}

// The old clip leaves the middle of the list and the new one, at 400, goes to the front. With no
// pin on the old clip there is nothing to inherit.
TEST(AddClip, SameTextUnpinnedMovesToItsOwnPlace) {
  Store store;
  store.clips = {clip("b", "b", 300), clip("a", "same", 200), clip("z", "z", 100)};
  add_clip(store, clip("new", "same", 400));
  EXPECT_EQ(ids(store.clips), (std::vector<std::string>{"new", "b", "z"}));
  EXPECT_FALSE(store.clips[0].pinned);
}

// One stored text differs in case and the other by a trailing space, so neither is taken for the
// same text and both remain.
TEST(AddClip, TextsAreComparedByteForByte) {
  Store store;
  store.clips = {clip("a", "Hello", 100), clip("b", "hello ", 90)};
  add_clip(store, clip("c", "hello", 200));
  EXPECT_EQ(ids(store.clips), (std::vector<std::string>{"c", "a", "b"}));
}

// The clip at 300 comes first in the list and is the one replaced. The second duplicate at 200
// stays, so existing duplicates are not cleaned up in one go.
TEST(AddClip, OnlyTheFirstClipWithTheSameTextGoes) {
  Store store;
  store.clips = {clip("a", "same", 300), clip("b", "same", 200)};
  add_clip(store, clip("c", "same", 400));
  EXPECT_EQ(ids(store.clips), (std::vector<std::string>{"c", "b"}));
}

// ------------------------------------------------------------ order and cap

TEST(AddClip, SortsNewestFirstAndEqualTimesKeepArrivalOrder) {
  Store store;
  store.clips = {clip("x", "x", 5), clip("m", "m", 50), clip("y", "y", 50)};  // unsorted file
  // This ties with m and y at 50 and must land below them, as appending followed by a stable
  // descending sort gives. The negative time added next must sort last, below x at 5.
  add_clip(store, clip("new", "new", 50));
  add_clip(store, clip("neg", "neg", -1));
  EXPECT_EQ(ids(store.clips), (std::vector<std::string>{"m", "y", "new", "x", "neg"}));
}

struct CapCase {
  const char* name;
  std::size_t pinnedBefore;   // the oldest clips of 200 are pinned
  std::int64_t newCreatedAt;  // existing clips have createdAt 1000 + index from the bottom
  bool newPinned;
  std::size_t expectSize;
  bool expectNewKept;
};

void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class AddClipCap : public testing::TestWithParam<CapCase> {};

TEST_P(AddClipCap, DropsTheOldestUnpinnedClip) {
  const CapCase& tc = GetParam();
  Store store;
  for (std::size_t i = 0; i < MAX_CLIPS; ++i) {
    // The list is filled newest first: c199 at time 1199 is on top and c0 at 1000 at the bottom.
    // Pinning every index below pinnedBefore therefore pins the oldest clips.
    const std::size_t from_bottom = MAX_CLIPS - 1 - i;
    store.clips.push_back(clip("c" + std::to_string(from_bottom), "t" + std::to_string(from_bottom),
                               1000 + static_cast<std::int64_t>(from_bottom),
                               from_bottom < tc.pinnedBefore));
  }
  // Added and changed are expected to be true in each case, even where the new clip is itself the
  // one dropped by the cap.
  const AddResult result = add_clip(store, clip("new", "new", tc.newCreatedAt, tc.newPinned));
  EXPECT_TRUE(result.added);
  EXPECT_TRUE(result.changed);
  EXPECT_EQ(store.clips.size(), tc.expectSize);
  const bool kept = std::any_of(store.clips.begin(), store.clips.end(),
                                [](const Clip& c) { return c.clientId == "new"; });
  EXPECT_EQ(kept, tc.expectNewKept);
  // The cap must not cost a pinned clip, so the pinned count may only grow, by one when the new
  // clip is pinned.
  EXPECT_EQ(
      std::count_if(store.clips.begin(), store.clips.end(), [](const Clip& c) { return c.pinned; }),
      static_cast<std::ptrdiff_t>(tc.pinnedBefore + (tc.newPinned ? 1 : 0)));
  // Only when the new unpinned clip stays must an older one have left. With 10 pinned, c0 to c9
  // are protected and c10 goes.
  if (tc.pinnedBefore < MAX_CLIPS && tc.expectNewKept && !tc.newPinned) {
    const std::string oldest_unpinned = "c" + std::to_string(tc.pinnedBefore);
    EXPECT_TRUE(std::none_of(store.clips.begin(), store.clips.end(),
                             [&](const Clip& c) { return c.clientId == oldest_unpinned; }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddClipCap,
    testing::Values(
        CapCase{"AllUnpinned", 0, 5000, false, MAX_CLIPS, true},
        CapCase{"OldestArePinned", 10, 5000, false, MAX_CLIPS, true},
        CapCase{"OldNewClipIsItselfDropped", 0, 1, false, MAX_CLIPS, false},
        CapCase{"SameTimeAsOldestLandsBelowIt", 0, 1000, false, MAX_CLIPS, false},
        CapCase{"AllPinnedDropsTheNewUnpinned", MAX_CLIPS, 5000, false, MAX_CLIPS, false},
        CapCase{"AllPinnedAndNewPinnedGrows", MAX_CLIPS, 5000, true, MAX_CLIPS + 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// One call removes the whole excess, not just one clip: of 301, the new clip and the 199 clips
// from 299 down to 101 remain.
TEST(AddClip, LongFileIsTrimmedToTheCapByTheNextAppend) {
  Store store;
  for (int i = 0; i < 300; ++i)
    store.clips.push_back(clip(std::to_string(i), std::to_string(i), i));
  add_clip(store, clip("new", "new", 1000));
  ASSERT_EQ(store.clips.size(), MAX_CLIPS);
  EXPECT_EQ(store.clips.front().clientId, "new");
  EXPECT_EQ(store.clips.back().clientId, "101");
}

// ------------------------------------------------------------ tiles and removals

TEST(SortTiles, PinnedFirstThenBySortOrderStably) {
  auto tile = [](std::string id, bool pinned, std::int64_t order) {
    Tile t;
    t.id = std::move(id);
    t.pinned = pinned;
    t.sortOrder = order;
    return t;
  };
  // Pinning outranks order, so neg stays behind p2 and p5 despite the smallest possible value.
  // That value also catches a comparison done by subtraction, which would overflow. u1 and u2 tie
  // and keep their order.
  std::vector<Tile> tiles = {tile("u1", false, 0), tile("p5", true, 5), tile("p2", true, 2),
                             tile("u2", false, 0), tile("neg", false, INT64_MIN)};
  sort_tiles(tiles);
  std::vector<std::string> order;
  for (const Tile& t : tiles) order.push_back(t.id);
  EXPECT_EQ(order, (std::vector<std::string>{"p2", "p5", "neg", "u1", "u2"}));
}

// Removing by id takes out both clips named a, and an unknown id leaves the list alone. Removing
// the unpinned clips ends with the same b and c because those two are pinned.
TEST(RemoveClips, ByIdAndUnpinned) {
  const std::vector<Clip> start = {clip("a", "1", 5), clip("b", "2", 4, true), clip("a", "3", 3),
                                   clip("c", "4", 2, true)};
  std::vector<Clip> clips = start;
  remove_clip(clips, "a");
  EXPECT_EQ(ids(clips), (std::vector<std::string>{"b", "c"}));
  remove_clip(clips, "none");
  EXPECT_EQ(ids(clips), (std::vector<std::string>{"b", "c"}));

  clips = start;
  remove_unpinned_clips(clips);
  EXPECT_EQ(ids(clips), (std::vector<std::string>{"b", "c"}));
  clips = {clip("x", "x", 1), clip("y", "y", 2)};
  remove_unpinned_clips(clips);
  EXPECT_TRUE(clips.empty());
}

// ------------------------------------------------------------ ids and time

constexpr std::string_view kAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

TEST(RandomString, GivesTheAskedLengthFromTheAlphabet) {
  for (std::size_t n : {0u, 8u, 20u, 24u, 1000u}) {
    const std::string s = random_string(n);
    EXPECT_EQ(s.size(), n);
    EXPECT_EQ(s.find_first_not_of(kAlphabet), std::string::npos) << s;
  }
  // Two draws of 20 characters from 62 coincide with a chance of 1 in 62 to the power of 20, so
  // this does not fail by luck.
  EXPECT_NE(random_string(20), random_string(20));
}

TEST(RandomString, EveryCharacterIsEquallyLikely) {
  // A modulo over bytes would favour the first eight characters by a quarter;
  // with 10,000 draws per character that shows far beyond chance.
  std::array<int, 62> counts{};
  const std::string s = random_string(62 * 10000);
  for (char c : s) ++counts[kAlphabet.find(c)];
  // 256 is 4 × 62 + 8, so under a plain modulo the first eight characters would have five source
  // bytes each and the others four, giving a ratio near 1.25.
  const double first8 = std::accumulate(counts.begin(), counts.begin() + 8, 0) / 8.0;
  const double rest = std::accumulate(counts.begin() + 8, counts.end(), 0) / 54.0;
  EXPECT_LT(std::abs(first8 / rest - 1.0), 0.05);
  // The spread of one count is about 100 around 10,000, so these bounds leave roughly ten standard
  // deviations on either side.
  for (int count : counts) {
    EXPECT_GT(count, 9000);
    EXPECT_LT(count, 11000);
  }
}

// Each thread writes only its own element, so no lock is needed, and joining comes before reading.
// Generators that started from the same state in each thread would repeat strings and shrink the
// set.
TEST(RandomString, ThreadsDrawIndependently) {
  std::array<std::string, 4> drawn;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < drawn.size(); ++i)
    threads.emplace_back([&drawn, i] { drawn[i] = random_string(24); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(drawn.begin(), drawn.end()).size(), drawn.size());
}

TEST(NowMs, WholeMillisecondsSince1970AndZeroBefore) {
  using std::chrono::system_clock;
  using namespace std::chrono_literals;
  const system_clock::time_point epoch{};
  EXPECT_EQ(ms_since_1970(epoch), 0);
  // Part milliseconds are cut off, not rounded: 1999 microseconds give 1. Times before the epoch
  // give 0 instead of a negative number.
  EXPECT_EQ(ms_since_1970(epoch + 1999us), 1);
  EXPECT_EQ(ms_since_1970(epoch - 1us), 0);
  EXPECT_EQ(ms_since_1970(epoch - 24h * 200), 0);  // 1969
  EXPECT_EQ(ms_since_1970(epoch + 1766275200123ms), 1766275200123);

  // now_ms() is held between two readings of the system clock, which avoids a fixed tolerance but
  // expects the clock not to be set back meanwhile.
  const std::int64_t before = ms_since_1970(system_clock::now());
  const std::int64_t now = now_ms();
  EXPECT_GE(now, before);
  EXPECT_LE(now, ms_since_1970(system_clock::now()));
}

}  // namespace
}  // namespace qb
