// One copy per state folder: the names, the mutex, the pipe and the hand-over between
// two processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "windows/support.h"

namespace qb::win {
namespace {

using Clock = std::chrono::steady_clock;
using wintest::Helper;

std::string temp_folder(const std::string& name) {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  std::filesystem::path p =
      std::filesystem::path(base) / ("qb-" + name + "-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(p);
  return narrow(p.wstring());
}

std::string read_file(const std::string& path) {
  std::ifstream f(std::filesystem::path(widen(path)));
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::wstring unique_pipe(const std::string& what) {
  return L"\\\\.\\pipe\\qb-test-" + widen(what) + L"-" + std::to_wstring(GetCurrentProcessId());
}

TEST(WinHandover, FramesRoundTripAndMalformedOnesAreRefused) {
  Handover h{{"C:\\Q\\Quillboard.exe", "--hidden", "a \"quoted\" arg", ""}, "C:\\Users\\ana"};
  auto back = parse_handover(frame_handover(h));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, h.args);
  EXPECT_EQ(back->cwd, h.cwd);
  for (std::string m : {std::string(), std::string("no end"), std::string("cwd\0arg", 7)})
    EXPECT_FALSE(parse_handover(m)) << m.size();
  // Only a working folder: no arguments.
  auto bare = parse_handover(std::string("C:\\\0", 4));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->args.empty());
}

TEST(WinHandover, AStartThatWouldNotFitDropsItsTrailingArguments) {
  std::vector<std::string> args = {"Q.exe", "--hidden", std::string(HANDOVER_MAX_BYTES, 'x')};
  auto kept = parse_handover(handover_message(args, "C:\\"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->args, (std::vector<std::string>{"Q.exe", "--hidden"}));
  EXPECT_LE(handover_message({}, std::string(HANDOVER_MAX_BYTES * 2, 'c')).size(),
            HANDOVER_MAX_BYTES);
}

TEST(WinInstanceNames, OneFolderOneNameWhateverItsSpelling) {
  auto a = instance_names("qb.test", "C:\\Users\\Ana\\AppData\\Roaming\\qb.test");
  auto b = instance_names("qb.test", "c:/users/ana/appdata/roaming/QB.TEST\\");
  auto other = instance_names("qb.test", "C:\\Users\\Ana\\AppData\\Roaming\\other");
  ASSERT_TRUE(a && b && other);
  EXPECT_EQ(a->mutex, b->mutex);
  EXPECT_EQ(a->pipe, b->pipe);
  EXPECT_NE(a->mutex, other->mutex);
  EXPECT_NE(a->pipe, other->pipe);
  EXPECT_EQ(a->mutex.rfind(L"Global\\qb.test-instance-", 0), 0u);
  EXPECT_EQ(a->pipe.rfind(L"\\\\.\\pipe\\qb.test-instance-", 0), 0u);
  // Neither the user nor the folder can be read from them.
  EXPECT_EQ(a->pipe.find(L"S-1-"), std::wstring::npos);
  EXPECT_EQ(a->pipe.find(L"Roaming"), std::wstring::npos);
}

TEST(WinInstanceLock, HeldWhileItsThreadLivesTakenOnceItIsGone) {
  const std::wstring name = L"Global\\qb-test-lock-" + std::to_wstring(GetCurrentProcessId());
  InstanceLock first = InstanceLock::unavailable;
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE took = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    first = take_instance_lock(name);
    SetEvent(took);
    WaitForSingleObject(release, INFINITE);
  });
  WaitForSingleObject(took, INFINITE);
  EXPECT_EQ(first, InstanceLock::taken);
  EXPECT_EQ(take_instance_lock(name), InstanceLock::held);
  SetEvent(release);
  holder.join();
  // Its owner ended without letting go (as a killed copy does): the next start takes it.
  EXPECT_EQ(take_instance_lock(name), InstanceLock::taken);
  CloseHandle(release);
  CloseHandle(took);
}

TEST(WinInstancePipe, TheFirstInstanceIsRefusedWhenTheNameIsTaken) {
  const std::wstring ours = unique_pipe("first");
  HANDLE first = listen_for_handovers(ours);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(listen_for_handovers(ours), INVALID_HANDLE_VALUE);
  CloseHandle(first);

  // Someone who made the name first, with a pipe of their own making.
  const std::wstring squatted = unique_pipe("squatted");
  HANDLE squatter = CreateNamedPipeW(squatted.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE,
                                     PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
  EXPECT_EQ(listen_for_handovers(squatted), INVALID_HANDLE_VALUE);
  CloseHandle(squatter);
}

TEST(WinInstancePipe, BothEndsSeeTheSameUser) {
  const std::wstring name = unique_pipe("peers");
  HANDLE server = listen_for_handovers(name);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(pipe_peer_is_us(server, true));
  EXPECT_TRUE(pipe_peer_is_us(client, false));
  // Not a pipe: nobody to check, never taken for us.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(pipe_peer_is_us(event, true));
  CloseHandle(event);
  CloseHandle(client);
  CloseHandle(server);
}

struct Served {
  std::mutex mu;
  std::vector<Handover> got;
  std::size_t count() {
    std::lock_guard<std::mutex> hold(mu);
    return got.size();
  }
};

// The running copy's side: serves the pipe into `served`, which must outlive the process's
// serving thread (a static of the test).
void serve_into(Served& served, const std::wstring& name) {
  HANDLE first = listen_for_handovers(name);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  serve_handovers(first, name, [&served](Handover h) {
    std::lock_guard<std::mutex> hold(served.mu);
    served.got.push_back(std::move(h));
  });
}

TEST(WinInstancePipe, HandOversAreServedOneDeadlineEach) {
  const std::wstring name = unique_pipe("serve");
  static Served served;  // the serving thread lives for the process
  ASSERT_NO_FATAL_FAILURE(serve_into(served, name));
  const auto soon = [] { return Clock::now() + std::chrono::seconds(10); };

  // The answer goes back before the delivery runs on the serving thread: wait for it.
  const auto served_reaches = [](std::size_t n) {
    return wintest::pump_until([n] { return served.count() >= n; }, 10000);
  };
  ASSERT_TRUE(hand_over(name, handover_message({"Q.exe", "--hidden"}, "C:\\"), soon()));
  ASSERT_TRUE(served_reaches(1));
  ASSERT_EQ(served.count(), 1u);
  EXPECT_EQ(served.got[0].args, (std::vector<std::string>{"Q.exe", "--hidden"}));

  // A client that connects and says nothing holds the pipe for its deadline only.
  HANDLE silent = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(silent, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(hand_over(name, handover_message({"after the silent one"}, "C:\\"), soon()));
  CloseHandle(silent);
  EXPECT_TRUE(served_reaches(2));

  // Too long, or not a hand-over: refused, and nothing delivered.
  EXPECT_FALSE(hand_over(name, std::string(HANDOVER_MAX_BYTES + 1, 'x') + '\0', soon()));
  EXPECT_FALSE(hand_over(name, "no terminator", soon()));
  EXPECT_EQ(served.count(), 2u);
  // Nobody serving that name: false at once.
  EXPECT_FALSE(hand_over(unique_pipe("nobody"), handover_message({"x"}, ""), soon()));
}

TEST(WinInstancePipe, AStartThatReadsItsAnswerLateStillGetsIt) {
  const std::wstring name = unique_pipe("late");
  static Served served;  // the serving thread lives for the process
  ASSERT_NO_FATAL_FAILURE(serve_into(served, name));

  // A start that is slow to be scheduled again after it wrote: the running copy must not
  // hang up first, or the answer is lost and the start hands over a second time.
  HANDLE start = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
  ASSERT_NE(start, INVALID_HANDLE_VALUE);
  DWORD mode = PIPE_READMODE_MESSAGE;
  ASSERT_TRUE(SetNamedPipeHandleState(start, &mode, nullptr, nullptr));
  const std::string message = handover_message({"Q.exe"}, "C:\\");
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(start, message.data(), static_cast<DWORD>(message.size()), &n, nullptr));
  ASSERT_TRUE(wintest::pump_until([] { return served.count() == 1; }, 10000));
  Sleep(200);
  char answer[16] = {};
  EXPECT_TRUE(ReadFile(start, answer, sizeof answer, &n, nullptr)) << GetLastError();
  EXPECT_EQ(std::string(answer, n), "ok");
  CloseHandle(start);

  // The copy serves the next start as usual.
  const auto soon = Clock::now() + std::chrono::seconds(10);
  EXPECT_TRUE(hand_over(name, handover_message({"next"}, "C:\\"), soon));
  EXPECT_TRUE(wintest::pump_until([] { return served.count() >= 2; }, 10000));
  std::lock_guard<std::mutex> hold(served.mu);
  ASSERT_EQ(served.got.size(), 2u);
  EXPECT_EQ(served.got[1].args, std::vector<std::string>{"next"});
}

TEST(WinSingleInstance, ASecondStartHandsOverAndEndsWithCodeZero) {
  const std::string folder = temp_folder("instance");
  const std::string out = folder + "\\handed-over.txt";
  Helper first({"instance", folder, out});
  ASSERT_EQ(first.line(), "first");

  {
    Helper second({"instance", folder, out, "--hidden", "two words"});
    EXPECT_EQ(second.wait_exit(20000), std::optional<DWORD>(0));
    EXPECT_EQ(second.line(1000), "");  // it never took the first copy's part
  }
  EXPECT_TRUE(wintest::pump_until([&] { return !read_file(out).empty(); }, 10000));
  EXPECT_EQ(read_file(out), "instance|" + folder + "|" + out + "|--hidden|two words cwd=given\n");

  // Another state folder is another copy.
  const std::string elsewhere = temp_folder("instance-other");
  Helper other({"instance", elsewhere, elsewhere + "\\out.txt"});
  EXPECT_EQ(other.line(), "first");
}

TEST(WinSingleInstance, AfterTheFirstCopyIsKilledTheNextStartIsFirst) {
  const std::string folder = temp_folder("killed");
  const std::string out = folder + "\\out.txt";
  {
    Helper first({"instance", folder, out});
    ASSERT_EQ(first.line(), "first");
  }  // ended by TerminateProcess: the mutex is abandoned, the pipe gone
  Helper next({"instance", folder, out});
  EXPECT_EQ(next.line(), "first");
}

}  // namespace
}  // namespace qb::win
