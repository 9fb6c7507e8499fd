/*
 * Exercises saving and loading of the state file on a real file system: what write_store_file
 * leaves on disk, when it skips a write, and how load_store repairs, rewrites or sets aside what
 * it finds. Tests share the StoreFiles fixture, which supplies paths in a temporary folder, and
 * judge results by comparing file bytes with to_json. Several put a marker file under the
 * temporary name state.tmp: a real save replaces and removes it, so a surviving marker proves that
 * nothing was written. Conditions that would spoil the test process, such as a size limit or
 * another user, are set in a forked child that answers through its exit code.
 */
#include "board/store.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// windows.h first: it needs its types.
#include <aclapi.h>
#else
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "board/clip_rules.h"
#include "board/json_write.h"
#include "board/shared.h"
#include "support/file_modes.h"
#include "support/store_samples.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

using test::clip;
using test::kClip;
using test::mode_of;
using test::put;
using test::reads;
using test::sample_store;
using test::set_mode;
using test::slurp;
using test::TempFolder;
using test::tile;
using test::to_json;
using test::WideUmask;

// ------------------------------------------------------------------ files

struct StoreFiles : testing::Test {
  // Must be declared before folder and state, whose initialisers read its path. The two levels
  // below it do not exist at first, so a test either creates them or leaves that to the code under
  // test.
  TempFolder temp;
  fs::path folder = temp.path / "app" / "data";
  fs::path state = folder / "state.json";

  // Lists the files that load_store moved out of the way. The folder must exist, or the iterator
  // throws. Directory order is unspecified, so the paths are sorted to make the result repeatable.
  std::vector<fs::path> set_aside_copies() const {
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(state.parent_path()))
      if (entry.path().filename().string().starts_with("state.json.unreadable-"))
        copies.push_back(entry.path());
    std::sort(copies.begin(), copies.end());
    return copies;
  }
};

// The leftover file is 0644 and has other content. Neither may survive into state.json: the result
// must hold the new bytes only, be 0600, and leave no temporary file behind.
TEST_F(StoreFiles, WritesOwnerOnlyThroughTheTemporaryFile) {
  const WideUmask wide;
  fs::create_directories(folder);
  put(folder / "state.tmp", "stale leftovers of a failed write");
  set_mode(folder / "state.tmp", 0644);
  write_store_file(sample_store(), state.string());
  EXPECT_EQ(slurp(state), to_json(sample_store()));
  EXPECT_EQ(mode_of(state), 0600u);
  EXPECT_FALSE(fs::exists(folder / "state.tmp"));
}

TEST_F(StoreFiles, CreatesMissingFoldersOwnerOnly) {
  {
    // The wide umask covers only the save, so the 0700 modes checked below must come from the save
    // and not from a strict umask.
    const WideUmask wide;
    write_store_file(sample_store(), state.string());
  }
  EXPECT_EQ(slurp(state), to_json(sample_store()));
  EXPECT_EQ(mode_of(folder), 0700u);
  // The parent is checked as well, because both levels were missing and a save could narrow just
  // the last one.
  EXPECT_EQ(mode_of(folder.parent_path()), 0700u);
}

// Paths are UTF-8 on every system (Windows takes them as UTF-16, not in the
// ANSI code page).
TEST_F(StoreFiles, WritesAndLoadsUnderANonAsciiFolder) {
  // The name mixes letters of two, three and four UTF-8 bytes; the last one needs a surrogate pair
  // in UTF-16.
  const fs::path named = temp.path / fs::path(u8"Zo\u00eb \u5199 \U0001f4cb") / "state.json";
  const std::u8string utf8 = named.u8string();
  // Copies byte by byte because u8string() yields char8_t, while the store functions take a path
  // of plain char.
  const std::string path(utf8.begin(), utf8.end());
  ASSERT_TRUE(write_store_file(sample_store(), path));
  EXPECT_EQ(slurp(named), to_json(sample_store()));
  EXPECT_EQ(mode_of(named), 0600u);
  const Loaded loaded = load_store(path);
  EXPECT_EQ(loaded.store.clips, sample_store().clips);
  EXPECT_EQ(loaded.store.token, "tok");
}

// A failed save must report false, be remembered by last_write_failed, and keep the old bytes. The
// next good save clears that memory, so it reflects the latest attempt and does not stick after
// the first failure.
TEST_F(StoreFiles, FailedWriteLeavesTheStateFileUntouched) {
  ASSERT_TRUE(write_store_file(sample_store(), state.string()));
  Store changed = sample_store();
  changed.token = "other";

  // A folder with something in it under the temporary name cannot be cleared away.
  fs::create_directories(folder / "state.tmp" / "keep");
  EXPECT_FALSE(write_store_file(changed, state.string()));
  EXPECT_TRUE(last_write_failed(state.string()));
  EXPECT_EQ(slurp(state), to_json(sample_store()));
  // The save may clear away an empty folder or a plain file, but it must not delete a folder's
  // contents to make room for itself.
  EXPECT_TRUE(fs::is_directory(folder / "state.tmp" / "keep"));
  // Once it is gone, the next save writes the whole store.
  fs::remove_all(folder / "state.tmp");
  EXPECT_TRUE(write_store_file(changed, state.string()));
  EXPECT_FALSE(last_write_failed(state.string()));
  EXPECT_EQ(slurp(state), to_json(changed));

  // A folder that cannot be made: a file stands where it would go.
  put(temp.path / "file", "x");
  // The parent of this path is a plain file, so creating the folder has to fail. That file must
  // come through unchanged.
  const fs::path beneath = temp.path / "file" / "state.json";
  EXPECT_FALSE(write_store_file(changed, beneath.string()));
  EXPECT_TRUE(last_write_failed(beneath.string()));
  EXPECT_EQ(slurp(temp.path / "file"), "x");
}

// An entry under the temporary name that is not a plain file of ours: the save
// must neither write into what it points to nor give up.
struct TempEntry {
  // make places the obstacle at temp_file. The victim is a file outside the data folder that some
  // obstacles point to, and it must never change.
  const char* name;
  std::function<void(const fs::path& temp_file, const fs::path& victim)> make;
};
void PrintTo(const TempEntry& c, std::ostream* os) { *os << c.name; }

// Takes WithParamInterface and not TestWithParam, since the latter would bring in a second
// testing::Test base beside the one from StoreFiles.
struct StoreTempEntry : StoreFiles, testing::WithParamInterface<TempEntry> {};

// A save that opened the temporary name as it stands would write through a link, or block on a
// FIFO with no reader. It must remove the entry and create its own file instead.
TEST_P(StoreTempEntry, IsReplacedNeverFollowed) {
  fs::create_directories(folder);
  const fs::path victim = temp.path / "victim";
  put(victim, "victim");
  set_mode(victim, 0644);
  const fs::path temp_file = folder / "state.tmp";
  GetParam().make(temp_file, victim);

  // The token differs in each round so that the second save has something new to write and cannot
  // be skipped as identical.
  for (const char* token : {"first", "second"}) {
    Store store = sample_store();
    store.token = token;
    ASSERT_TRUE(write_store_file(store, state.string())) << token;
    // symlink_status looks at the entry itself. Plain status would follow a link and report a
    // regular file even if state.json had become a link to one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state))) << token;
    EXPECT_EQ(slurp(state), to_json(store)) << token;
    EXPECT_EQ(mode_of(state), 0600u) << token;
    // Asks about the entry itself again: fs::exists on the bare path follows links and would call
    // a dangling one absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp_file))) << token;
    // Leave the entry for the second save too: it must not stop saving for good.
    GetParam().make(temp_file, victim);
  }
  // Checked after both rounds. With the hard link the victim shares its data and mode with the
  // temporary name, so cutting that file or changing its mode in place would show here.
  EXPECT_EQ(slurp(victim), "victim");
  EXPECT_EQ(mode_of(victim), 0644u);
  // This is the target of the dangling link. A save that followed the link while creating its file
  // would have brought it into being.
  EXPECT_FALSE(fs::exists(temp.path / "absent"));
}

#ifdef _WIN32
// Links need a privilege on Windows, and there are no FIFOs in the file system.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreTempEntry,
    testing::Values(TempEntry{"HardLink", [](const fs::path& t,
                                             const fs::path& v) { fs::create_hard_link(v, t); }},
                    TempEntry{"EmptyFolder",
                              [](const fs::path& t, const fs::path&) { fs::create_directory(t); }}),
    [](const testing::TestParamInfo<TempEntry>& info) { return std::string(info.param.name); });
#else
// LinkToAFolder points at the folder that holds the victim, so removing the entry must take the
// link alone and never descend into its target.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreTempEntry,
    testing::Values(TempEntry{"LinkToAFile", [](const fs::path& t,
                                                const fs::path& v) { fs::create_symlink(v, t); }},
                    TempEntry{"DanglingLink",
                              [](const fs::path& t, const fs::path& v) {
                                fs::create_symlink(v.parent_path() / "absent", t);
                              }},
                    TempEntry{"LinkToAFolder",
                              [](const fs::path& t, const fs::path& v) {
                                fs::create_symlink(v.parent_path(), t);
                              }},
                    TempEntry{"HardLink", [](const fs::path& t,
                                             const fs::path& v) { fs::create_hard_link(v, t); }},
                    TempEntry{"Fifo",
                              [](const fs::path& t, const fs::path&) {
                                ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0);
                              }},
                    TempEntry{"EmptyFolder",
                              [](const fs::path& t, const fs::path&) { fs::create_directory(t); }}),
    [](const testing::TestParamInfo<TempEntry>& info) { return std::string(info.param.name); });
#endif

#ifndef _WIN32
// Conditions a test cannot set in its own process (a file-size limit, a mount,
// another user) are set in a child, which reports through its exit code: 0
// passed, kSkipped could not set its condition up, anything else failed. The
// child says on stderr what failed; a hang ends it by its alarm.
constexpr int kSkipped = 77;

// Runs body in a forked copy of the process and returns its exit code, 128 plus the signal number
// if a signal ended it, or -1 if fork or waitpid failed. On Linux a hang ends by SIGALRM, number
// 14, and so gives 142.
int in_child(const std::function<int()>& body) {
  // Output still buffered at the fork would exist in both processes and could be printed twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    // _Exit skips static destructors and exit handlers, so the child does not clean up or report
    // on behalf of the parent's test run.
    std::_Exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Returns the failure code so that a check in the child can report and leave in one return
// statement.
int child_failed(const char* what) {
  std::fprintf(stderr, "child: %s\n", what);
  return 1;
}

// Reads errno, so call it straight after the system call that failed, before anything else can
// change the value.
int child_skipped(const char* why) {
  std::fprintf(stderr, "child cannot set up: %s (%s)\n", why, std::strerror(errno));
  return kSkipped;
}

// A store too large for the condition: one clip of 64 KB.
Store large_store() {
  Store store = sample_store();
  // 64 KB exceeds both the 16 KB size limit and the 32 KB file system used below, whereas the
  // sample store has to fit in each.
  store.clips[0].text.assign(64 * 1024, 'x');
  return store;
}

struct SaveObstacle {
  // One condition that makes a large save fail after a small one has worked. set_up returns 0 when
  // the condition holds; any other value becomes the child's exit code at once.
  const char* name;
  // Runs in the child: writes the small store to state and sets the condition up.
  std::function<int(const fs::path& folder, const fs::path& state)> set_up;
};
void PrintTo(const SaveObstacle& c, std::ostream* os) { *os << c.name; }

struct StoreSaveObstacle : StoreFiles, testing::WithParamInterface<SaveObstacle> {};

// The save must fail cleanly: return false, remember the failure, keep the old file and remove its
// temporary one. The process must also outlive it.
TEST_P(StoreSaveObstacle, FailsTheSaveNotTheProgramAndLeavesTheFile) {
  fs::create_directories(folder);
  const fs::path folder_path = folder;
  const fs::path state_path = state;
  // GoogleTest assertions made in the child would be recorded in its own copy of memory and lost.
  // The body therefore prints the reason and returns a code, and only the parent asserts.
  const int code = in_child([&]() -> int {
    if (const int set_up = GetParam().set_up(folder_path, state_path); set_up != 0) return set_up;
    if (write_store_file(large_store(), state_path.string()))
      return child_failed("the save reported success");
    if (!last_write_failed(state_path.string())) return child_failed("the failure was not kept");
    // The small store was saved during set_up, so its exact bytes are what must still be on disk.
    if (slurp(state_path) != to_json(sample_store())) return child_failed("state.json changed");
    if (fs::exists(fs::symlink_status(folder_path / "state.tmp")))
      return child_failed("the temporary file was left");
    return 0;
  });
  // A missing privilege is no fault of the store, so the test is skipped. A child that died or
  // failed a check still fails the test.
  if (code == kSkipped) GTEST_SKIP() << "the child could not set its condition up (see stderr)";
  EXPECT_EQ(code, 0) << "128 + n: the child died of signal n";
}

// Each set_up makes its small save successfully before the large one is tried, so every case
// starts from a known state.json.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreSaveObstacle,
    testing::Values(SaveObstacle{"FileSizeLimit",
                                 [](const fs::path&, const fs::path& state) {
                                   if (!write_store_file(sample_store(), state.string()))
                                     return child_failed("the small save failed");
                                   // Writing past this limit raises SIGXFSZ, which by default
                                   // kills the process. The save must get an ordinary write error
                                   // instead; on most Linux systems a death here would show as 128
                                   // + 25 = 153. Lowering the hard limit as well cannot be undone
                                   // without privilege, which is harmless in a child.
                                   const rlimit limit{16 * 1024, 16 * 1024};
                                   if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                                     return child_skipped("setrlimit");
                                   return 0;
                                 }},
                    SaveObstacle{"FullDisk",
                                 [](const fs::path& folder, const fs::path& state) {
                                   // A mount namespace of its own makes the mounts below vanish
                                   // with the child. This needs privilege, so an ordinary user
                                   // normally sees the case skipped.
                                   if (::unshare(CLONE_NEWNS) != 0) return child_skipped("unshare");
                                   // Mounts are often shared between namespaces. Without this step
                                   // the small file system could also appear in the parent's
                                   // namespace and stay there after the child has gone.
                                   if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE,
                                               nullptr) != 0)
                                     return child_skipped("private mounts");
                                   // Mounted over the data folder itself, so state.json and its
                                   // temporary file compete for the same 32 KB.
                                   if (::mount("tmpfs", folder.c_str(), "tmpfs", 0,
                                               "size=32k,mode=0700") != 0)
                                     return child_skipped("a small tmpfs");
                                   if (!write_store_file(sample_store(), state.string()))
                                     return child_failed("the small save failed");
                                   return 0;
                                 }},
                    SaveObstacle{"UnwritableFolder",
                                 [](const fs::path& folder, const fs::path& state) {
                                   // Has to come before the modes change, since the folder accepts
                                   // no new files afterwards.
                                   if (!write_store_file(sample_store(), state.string()))
                                     return child_failed("the small save failed");
                                   // The other user must reach and read it; only the folder is
                                   // closed.
                                   ::chmod(folder.parent_path().c_str(), 0755);
                                   ::chmod(folder.parent_path().parent_path().c_str(), 0755);
                                   ::chmod(state.c_str(), 0644);
                                   ::chmod(folder.c_str(), 0555);
                                   // Root writes through 0555: the save is made as another user.
                                   if (::geteuid() == 0) {
                                     const gid_t nobody = 65534;
                                     // The order matters: groups go first, then the group id, and
                                     // the user id last, because after giving up root the process
                                     // may no longer change the others. Setting the real,
                                     // effective and saved ids together leaves no root id to fall
                                     // back on.
                                     if (::setgroups(0, nullptr) != 0 ||
                                         ::setresgid(nobody, nobody, nobody) != 0 ||
                                         ::setresuid(nobody, nobody, nobody) != 0)
                                       return child_skipped("another user");
                                   }
                                   return 0;
                                 }}),
    [](const testing::TestParamInfo<SaveObstacle>& info) { return std::string(info.param.name); });
#endif

#ifdef _WIN32
// A scanner that opens state.json for a moment (no delete sharing) makes the replace fail
// with a sharing error; the write waits it out instead of losing the change. A holder that
// never lets go still fails the write.
TEST_F(StoreFiles, ReplaceWaitsOutAnotherProgramHoldingTheFileBriefly) {
  ASSERT_TRUE(write_store_file(sample_store(), state.string()));
  Store changed = sample_store();
  changed.token = "other";
  auto hold = [&] {
    // The share mode allows other readers and writers but leaves out FILE_SHARE_DELETE, which is
    // what blocks replacing the file while this handle is open.
    return CreateFileW(state.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE briefly = hold();
  ASSERT_NE(briefly, INVALID_HANDLE_VALUE);
  // The handle is released from a second thread because the save blocks this one. The save
  // therefore has to keep trying for longer than the 250 ms sleep.
  std::thread release([briefly] {
    Sleep(250);
    CloseHandle(briefly);
  });
  EXPECT_TRUE(write_store_file(changed, state.string()));
  release.join();
  EXPECT_EQ(slurp(state), to_json(changed));

  // Held until after the save returns, so the retries must come to an end and report failure
  // instead of waiting on.
  HANDLE forever = hold();
  ASSERT_NE(forever, INVALID_HANDLE_VALUE);
  // A third token makes this a real write; with the same content the save could be skipped and
  // would prove nothing.
  changed.token = "third";
  EXPECT_FALSE(write_store_file(changed, state.string()));
  CloseHandle(forever);
  EXPECT_NE(slurp(state), to_json(changed));
}
#endif

// A save may be skipped only when the content matches the last one and state.json is still the
// file that save produced. Each step below changes one of the two and expects a write.
TEST_F(StoreFiles, IdenticalSaveLeavesTheDiskAloneWhileTheFileIsOurs) {
  const Store store = sample_store();
  write_store_file(store, state.string());
  // A write would cut and then rename this marker; a skipped save leaves it.
  put(folder / "state.tmp", "marker");
  write_store_file(store, state.string());
  EXPECT_EQ(slurp(folder / "state.tmp"), "marker");

  Store changed = store;
  changed.clips[0].text = "changed";
  write_store_file(changed, state.string());
  EXPECT_FALSE(fs::exists(folder / "state.tmp"));
  EXPECT_EQ(slurp(state), to_json(changed));
  // A change that keeps the file's size is written too.
  Store same_size = changed;
  // The text keeps its seven letters and only one changes case, so comparing sizes alone would
  // miss the change.
  same_size.clips[0].text = "chAnged";
  write_store_file(same_size, state.string());
  EXPECT_EQ(slurp(state), to_json(same_size));
  write_store_file(changed, state.string());
  EXPECT_EQ(slurp(state), to_json(changed));

  // Gone, or replaced behind our back: the same bytes are written again.
  fs::remove(state);
  // The content is the same as in the last save, so only a look at the disk can tell that the file
  // has gone.
  write_store_file(changed, state.string());
  EXPECT_EQ(slurp(state), to_json(changed));
  // The foreign file has exactly the size of ours and arrives by rename. A check based on
  // existence and size would take it for our own and leave blanks in place of the store.
  const std::string foreign(to_json(changed).size(), ' ');
  put(folder / "other", foreign);
  fs::rename(folder / "other", state);
  write_store_file(changed, state.string());
  EXPECT_EQ(slurp(state), to_json(changed));
}

// firstRun describes the start just made, while firstRunDone is stored in the file. That is why
// the first load returns true for both and the second load no longer reports a first run.
TEST_F(StoreFiles, FirstStartMakesANewStoreAndLaterStartsKeepIt) {
  const Loaded first = load_store(state.string());
  EXPECT_TRUE(first.firstRun);
  const std::string& id = first.store.deviceId;
  // Five characters of "desk-" and twenty letters or digits make 25.
  ASSERT_EQ(id.size(), 25u);
  EXPECT_TRUE(id.starts_with("desk-"));
  EXPECT_TRUE(std::all_of(id.begin() + 5, id.end(), [](char c) { return std::isalnum(c); }));
  EXPECT_TRUE(first.store.firstRunDone);
  EXPECT_EQ(first.store.settings, default_settings());
  // The new store is already on disk when load_store returns, so the device id survives even if
  // nothing is saved later.
  EXPECT_EQ(slurp(state), to_json(first.store));
  EXPECT_TRUE(set_aside_copies().empty());

  const Loaded second = load_store(state.string());
  EXPECT_FALSE(second.firstRun);
  EXPECT_EQ(second.store, first.store);
}

TEST_F(StoreFiles, LoadLeavesAnOwnerOnlyFileInTheCurrentFormAlone) {
  Store current = sample_store();
  // The highest lock time that loading accepts. A value above it would be capped, and that change
  // alone would force a rewrite.
  current.settings.pinLockMinutes = 1440;
  fs::create_directories(folder);
  put(state, to_json(current));
  // The mode has to be set by hand: anything wider makes the load rewrite the file, and the marker
  // would be gone.
  set_mode(state, 0600);
  put(folder / "state.tmp", "marker");
  EXPECT_EQ(load_store(state.string()).store, current);
  EXPECT_EQ(slurp(folder / "state.tmp"), "marker");

  // One byte more than the current form is enough to rewrite it.
  put(state, to_json(current) + "\n");
  // A newline after the value is valid, so the store reads the same and nothing is set aside; only
  // the bytes on disk differ from the writer's form.
  EXPECT_EQ(load_store(state.string()).store, current);
  EXPECT_FALSE(fs::exists(folder / "state.tmp"));
  EXPECT_EQ(slurp(state), to_json(current));

  // A wider mode is narrowed by the write.
  set_mode(state, 0644);
  // The content already matches here, so the mode by itself must be enough to trigger the write.
  EXPECT_EQ(load_store(state.string()).store, current);
  EXPECT_EQ(mode_of(state), 0600u);
  EXPECT_EQ(slurp(state), to_json(current));
}

TEST_F(StoreFiles, LoadRewritesTheFileInTableOrderWithoutUnknownKeys) {
  fs::create_directories(folder);
  // settingsRev is 2 so that the hotkey is not reset by the migration. The keys zz, old and gone
  // are unknown at three different levels and must all be dropped.
  put(state, R"({"zz":[1,{"a":2}],"settings":{"settingsRev":2,"hotkey":"Alt+V","old":1},)"
             R"("clips":[{"text":"t","createdAt":3,"clientId":"c","gone":true}],"deviceId":"d"})");
  const Loaded loaded = load_store(state.string());
  // The file has no firstRunDone key, so this counts as a first run even though a readable store
  // was there.
  EXPECT_TRUE(loaded.firstRun);
  EXPECT_EQ(loaded.store.deviceId, "d");
  ASSERT_EQ(loaded.store.clips.size(), 1u);
  EXPECT_EQ(loaded.store.clips[0].text, "t");
  EXPECT_EQ(loaded.store.settings.hotkey, "Alt+V");
  const std::string written = slurp(state);
  EXPECT_EQ(written, to_json(loaded.store));
  EXPECT_EQ(written.find("gone"), std::string::npos);
  EXPECT_EQ(written.find("zz"), std::string::npos);
}

TEST_F(StoreFiles, LoadKeepsEveryClipOfALongUnsortedFile) {
  Store many;
  many.deviceId = "d";
  for (int i = 0; i < 300; ++i) many.clips.push_back(clip(std::to_string(i), "t", i));
  // Loading sets this flag when it is missing, which would change the file and remove the marker
  // that the test relies on.
  many.firstRunDone = true;
  fs::create_directories(folder);
  put(state, to_json(many));
  set_mode(state, 0600);
  put(folder / "state.tmp", "marker");
  // Comparing the whole vector checks the order of the clips as well as their number: loading
  // neither trims nor sorts them.
  EXPECT_EQ(load_store(state.string()).store.clips, many.clips);
  EXPECT_EQ(slurp(folder / "state.tmp"), "marker");  // already in the current form

  // One clip far down the file in another order of keys: read alike, rewritten.
  std::string moved = to_json(many);
  // Depends on the writer putting clientId before text, without spaces. If that form changes, find
  // returns npos and replace throws, so the test cannot pass by leaving the text as it was.
  const std::string in_order = R"({"clientId":"250","text":"t")";
  moved.replace(moved.find(in_order), in_order.size(), R"({"text":"t","clientId":"250")");
  put(state, moved);
  EXPECT_EQ(load_store(state.string()).store.clips, many.clips);
  // The swapped keys sit in clip 250 of 300, so the check for the current form has to reach far
  // down the file and not stop after a first stretch.
  EXPECT_EQ(slurp(state), to_json(many));
}

struct Normalised {
  const char* name;
  // Pasted directly after the deviceId value, so a case that adds members must begin with a comma,
  // and an empty string adds none.
  std::string storeFields;  // members after "deviceId"
  void (*check)(const Store&);
};

void PrintTo(const Normalised& c, std::ostream* os) { *os << c.name; }

class StoreLoadNormalises : public StoreFiles, public testing::WithParamInterface<Normalised> {};

// The last check makes sure that corrected values also reach the disk. A correction made only in
// memory would leave the old value in the file.
TEST_P(StoreLoadNormalises, Settings) {
  fs::create_directories(folder);
  put(state, R"({"deviceId":"desk-keep")" + GetParam().storeFields + "}");
  const Loaded loaded = load_store(state.string());
  EXPECT_EQ(loaded.store.deviceId, "desk-keep");
  GetParam().check(loaded.store);
  EXPECT_EQ(slurp(state), to_json(loaded.store));
}

// Each case gives the raw settings and checks what loading makes of them. A value outside its
// allowed set or range is put right on its own; it does not cause the file to be refused or the
// other settings to be lost.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreLoadNormalises,
    testing::Values(
        Normalised{"NoSettingsKey", "",
                   [](const Store& s) { EXPECT_EQ(s.settings, default_settings()); }},
        Normalised{"MissingRevisionResetsTheHotkeyOnly",
                   R"(,"settings":{"hotkey":"Alt+V","language":"tl","syncEnabled":false})",
                   [](const Store& s) {
                     // An absent revision reads as 0. Being below 2, it has the hotkey replaced
                     // and the revision raised to 2, while the language and sync choices stay as
                     // the user had them.
                     EXPECT_EQ(s.settings.hotkey, "Ctrl+Shift+Z");
                     EXPECT_EQ(s.settings.settingsRev, 2u);
                     EXPECT_EQ(s.settings.language, "tl");
                     EXPECT_FALSE(s.settings.syncEnabled);
                   }},
        Normalised{"RevisionOneMigrates", R"(,"settings":{"hotkey":"Alt+V","settingsRev":1})",
                   [](const Store& s) {
                     // Revision 1 is still below 2, so it goes the same way as a missing one.
                     EXPECT_EQ(s.settings.hotkey, "Ctrl+Shift+Z");
                     EXPECT_EQ(s.settings.settingsRev, 2u);
                   }},
        Normalised{"LaterRevisionKeepsTheHotkey",
                   R"(,"settings":{"hotkey":"Alt+V","settingsRev":7})",
                   [](const Store& s) {
                     // A revision above 2 is neither migrated nor lowered, so a file with revision
                     // 7 keeps both its number and its hotkey.
                     EXPECT_EQ(s.settings.hotkey, "Alt+V");
                     EXPECT_EQ(s.settings.settingsRev, 7u);
                   }},
        Normalised{"ChoicesAreCaseSensitive",
                   R"(,"settings":{"settingsRev":2,"language":"TL","tilesView":"List",)"
                   R"("openTab":"Clips","background":"Strong"})",
                   [](const Store& s) {
                     // TL, List, Clips and Strong differ from known choices at least by their
                     // capitals, so each falls back to its default instead of being lowercased.
                     EXPECT_EQ(s.settings.language, "en");
                     EXPECT_EQ(s.settings.tilesView, "tiles");
                     EXPECT_EQ(s.settings.openTab, "tiles");
                     EXPECT_EQ(s.settings.background, "light");
                   }},
        Normalised{"ValidChoicesStay",
                   R"(,"settings":{"settingsRev":2,"language":"tl","tilesView":"list",)"
                   R"("openTab":"clips","background":"clear","pinLockMinutes":1440})",
                   [](const Store& s) {
                     EXPECT_EQ(s.settings.language, "tl");
                     EXPECT_EQ(s.settings.tilesView, "list");
                     EXPECT_EQ(s.settings.openTab, "clips");
                     EXPECT_EQ(s.settings.background, "clear");
                     // 1440 is itself allowed. The next case shows the other side of the limit,
                     // where 5000 comes back as 1440.
                     EXPECT_EQ(s.settings.pinLockMinutes, 1440u);
                   }},
        Normalised{"LockMinutesCapped", R"(,"settings":{"pinLockMinutes":5000})",
                   [](const Store& s) { EXPECT_EQ(s.settings.pinLockMinutes, 1440u); }},
        Normalised{"PinEnabledNeedsAHash", R"(,"settings":{"pinEnabled":true})",
                   [](const Store& s) { EXPECT_FALSE(s.settings.pinEnabled); }},
        Normalised{"PinEnabledWithAHashStays", R"(,"pinHash":"ab","settings":{"pinEnabled":true})",
                   [](const Store& s) { EXPECT_TRUE(s.settings.pinEnabled); }}),
    [](const testing::TestParamInfo<Normalised>& info) { return std::string(info.param.name); });

// An empty id is valid JSON text, so the reader accepts the file and the load fills in a new id of
// 25 characters. Unlike a missing deviceId, which makes the file unreadable, this keeps the token
// and clips.
TEST_F(StoreFiles, EmptyDeviceIdIsMadeAndTheRestKept) {
  fs::create_directories(folder);
  put(state, R"({"deviceId":"","token":"tok","firstRunDone":true,"clips":[)" + kClip + "]}");
  const Loaded loaded = load_store(state.string());
  EXPECT_FALSE(loaded.firstRun);
  EXPECT_EQ(loaded.store.deviceId.size(), 25u);
  EXPECT_EQ(loaded.store.token, "tok");
  EXPECT_EQ(loaded.store.clips.size(), 1u);
}

TEST_F(StoreFiles, UnreadableFileIsSetAsideAndANewStoreTaken) {
  fs::create_directories(folder);
  // The clip lacks text and createdAt, which refuses the whole file. Nothing from it may leak into
  // the new store, not even the valid deviceId or token before the fault.
  const std::string bad = R"({"deviceId":"d","token":"secret","clips":[{"clientId":"c"}]})";
  put(state, bad);
  set_mode(state, 0644);
  const Loaded loaded = load_store(state.string());
  EXPECT_TRUE(loaded.firstRun);
  EXPECT_NE(loaded.store.deviceId, "d");
  EXPECT_TRUE(loaded.store.token.empty());
  EXPECT_EQ(slurp(state), to_json(loaded.store));
  const auto copies = set_aside_copies();
  ASSERT_EQ(copies.size(), 1u);
  // The copy keeps the bad bytes exactly, so they can still be recovered by hand. Its mode is
  // narrowed from 0644 to 0600 because it still contains the token.
  EXPECT_EQ(slurp(copies[0]), bad);
  EXPECT_EQ(mode_of(copies[0]), 0600u);
}

#ifndef _WIN32
// The link itself is renamed and its target left alone. A chmod on the copy would follow the link
// and narrow the victim from 0644, which the mode check would catch.
TEST_F(StoreFiles, UnreadableLinkIsSetAsideWithoutChangingWhatItPointsTo) {
  fs::create_directories(folder);
  const fs::path victim = temp.path / "victim";
  put(victim, "not a store");
  fs::permissions(victim, fs::perms(0644));
  fs::create_symlink(victim, state);
  const Loaded loaded = load_store(state.string());
  EXPECT_TRUE(loaded.firstRun);
  EXPECT_EQ(slurp(victim), "not a store");
  EXPECT_EQ(mode_of(victim), 0644u);
  const auto copies = set_aside_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(fs::is_symlink(copies[0]));
  EXPECT_EQ(fs::read_symlink(copies[0]), victim);
  // The new store must be a file of its own; writing through the old link would have overwritten
  // the victim.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state)));
  EXPECT_EQ(slurp(state), to_json(loaded.store));
}

// Opening a FIFO for reading normally blocks until a writer appears, and here none ever does. The
// load has to notice that it is no regular file and move it aside.
TEST_F(StoreFiles, FifoIsSetAsideWithoutHoldingUpTheStart) {
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo(state.c_str(), 0644), 0);
  const fs::path state_path = state;
  // In a child: a start that blocks in open() ends by the child's alarm.
  const int code = in_child([&] {
    const Loaded loaded = load_store(state_path.string());
    // Only an exit code comes back from the child, so the loaded store is judged here and the
    // parent examines the files left on disk.
    return loaded.firstRun && loaded.store.deviceId.size() == 25 ? 0 : 1;
  });
  ASSERT_EQ(code, 0) << "128 + n: the child died of signal n";
  const auto copies = set_aside_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(copies[0])));
  // The parent never saw the generated device id, so it cannot compare exact bytes and reads the
  // file back instead.
  Store written;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state)));
  ASSERT_TRUE(reads(slurp(state), &written));
  EXPECT_TRUE(written.firstRunDone);
}
#endif

// Five broken files are loaded one after another, each replacing the good store that the load
// before it wrote. There is no pause between them, so the copies need distinct names and a
// reliable order even when made almost at the same moment.
TEST_F(StoreFiles, KeepsOnlyTheNewestThreeSetAsideCopies) {
  fs::create_directories(folder);
  for (int i = 0; i < 5; ++i) {
    put(state, "broken " + std::to_string(i));
    load_store(state.string());
  }
  const auto copies = set_aside_copies();
  ASSERT_EQ(copies.size(), 3u);
  std::vector<std::string> kept;
  for (const auto& copy : copies) kept.push_back(slurp(copy));
  // Sorted by content, because the test does not assume that the names of the copies sort by age.
  // Rounds 0 and 1 are the oldest and must be the ones removed.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"broken 2", "broken 3", "broken 4"}));
}

}  // namespace
}  // namespace qb
