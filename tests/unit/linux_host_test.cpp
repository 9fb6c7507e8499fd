// The host entry for real, in a child on a private X server: set-up, a second
// start, the end of the display.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/host_child.h"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qb::platform {
namespace {

using nlohmann::json;
using test::Child;
using test::report;

class LinuxHost : public test::HostInChild {};

TEST_F(LinuxHost, LostDisplayRunsTheHookAndEndsWithItsExitCode) {
  // A server of its own: this one is stopped under the host.
  std::optional<test::PrivateDisplay> server = test::start_private_display("800x600x24");
  ASSERT_TRUE(server);
  struct Stop {
    std::optional<test::PrivateDisplay>& display;
    ~Stop() { test::stop_private_display(display); }
  } stop_server{server};
  setenv("DISPLAY", server->name.c_str(), 1);
  Child child;
  start(child, [] {
    HostHooks h;
    h.setup = [] {
      // Once set-up has returned: only then is the hook called.
      host_platform().loop.post([] { report("setup"); });
      return std::string();
    };
    h.display_lost = [] {
      report("lost");
      // The hook may wait (for a save to finish): the process ends after it.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      report("lost-done");
    };
    return h;
  });
  setenv("DISPLAY", xvfb->name.c_str(), 1);
  ASSERT_TRUE(child.wait_for("setup", 30000));
  kill(server->pid, SIGTERM);
  waitpid(server->pid, nullptr, 0);
  server.reset();
  EXPECT_TRUE(child.wait_for("lost"));
  EXPECT_TRUE(child.wait_for("lost-done"));
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  kill(-child.pid, SIGKILL);
  child.pid = -1;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), DISPLAY_LOST_EXIT);
}

// Both children get the same hooks and identifier; the second must pass on its arguments and
// folder and leave, while the first keeps running.
TEST_F(LinuxHost, SecondStartHandsOverAndExitsZero) {
  Child first;
  auto hooks = [] {
    HostHooks h;
    h.setup = [] {
      report("setup");
      return std::string();
    };
    h.second_instance = [](const std::vector<std::string>& args, const std::string& cwd) {
      // dump() escapes line breaks inside strings, so the report stays on one line whatever the
      // arguments hold.
      report("second " + json({{"args", args}, {"cwd", cwd}}).dump());
    };
    return h;
  };
  start(first, hooks);
  ASSERT_TRUE(first.wait_for("setup"));

  Child second;
  start(second, hooks, {"host-test", "--hidden", "two words"});
  int status = 0;
  // Waits directly because the exit status is needed, which stop() discards. The leader is reaped
  // then, so the group is cleared of leftovers and pid reset to keep stop() from signalling an old
  // number.
  ASSERT_EQ(waitpid(second.pid, &status, 0), second.pid);
  kill(-second.pid, SIGKILL);
  second.pid = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The process has ended, so its whole output is already in the pipe and a short wait is enough.
  EXPECT_FALSE(second.wait_for("setup", 200)) << "the second start ran its set-up";

  auto handed = first.wait_for("second ");
  ASSERT_TRUE(handed);
  json j = json::parse(*handed);
  EXPECT_EQ(j["args"], json::parse(R"(["host-test","--hidden","two words"])"));
  // The child inherits the parent's working directory across the fork.
  EXPECT_EQ(j["cwd"], std::filesystem::current_path().string());
}

TEST_F(LinuxHost, SetUpErrorIsFatal) {
  Child child;
  start(child, [] {
    HostHooks h;
    // A non-empty string from setup is the error; the empty string returned in the other tests
    // means success.
    h.setup = [] { return std::string("the tray cannot be made"); };
    return h;
  });
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  kill(-child.pid, SIGKILL);
  child.pid = -1;
  // The process must die by abort, not exit with a code.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
}

}  // namespace
}  // namespace qb::platform
