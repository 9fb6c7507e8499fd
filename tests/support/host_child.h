// The Linux host for real, in a child process on a private X server: a test
// starts run_host there with hooks made in the child, and reads what the child
// reports over a pipe, one line per report.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "support/private_display.h"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>

namespace qb::test {

inline constexpr const char* HOST_TEST_CSP =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "script-src 'self'; connect-src ipc: http://ipc.localhost";

// The child's side: one line per report.
inline int report_fd = -1;
inline std::mutex report_mu;
inline void report(const std::string& line) {
  std::lock_guard<std::mutex> hold(report_mu);
  std::string l = line + "\n";
  [[maybe_unused]] ssize_t n = write(report_fd, l.data(), l.size());
}

struct Child {
  pid_t pid = -1;
  int fd = -1;
  std::string buffered;
  std::vector<std::string> lines_seen;

  // The next line reported, or empty after timeout.
  std::string next_line(int timeout_ms = 15000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      auto nl = buffered.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffered.substr(0, nl);
        buffered.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return "";
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[65536];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return "";
      buffered.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Skips lines until one starts with prefix; gives the rest of it, or none.
  std::optional<std::string> wait_for(const std::string& prefix, int timeout_ms = 15000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      std::string line = next_line(static_cast<int>(left));
      if (line.empty()) return std::nullopt;
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
      lines_seen.push_back(line);
    }
    return std::nullopt;
  }
  // Waits for the child to end; its status.
  int wait_end() {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    kill(-pid, SIGKILL);
    pid = -1;
    return status;
  }

  void stop() {
    if (pid > 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    if (fd >= 0) close(fd);
    fd = -1;
  }
  ~Child() { stop(); }
};

// A private X server for the suite, so the tests never touch the user's own
// session; each test has its own home and XDG folders and its own identifier.
class HostInChild : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb = start_private_display("800x600x24"); }
  static void TearDownTestSuite() { stop_private_display(xvfb); }

  void SetUp() override {
    if (!xvfb) GTEST_SKIP() << "needs Xvfb for a private X display";
    setenv("DISPLAY", xvfb->name.c_str(), 1);
    Display* probe = XOpenDisplay(nullptr);
    if (!probe) GTEST_SKIP() << "the private X display cannot be opened";
    XCloseDisplay(probe);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    home = std::filesystem::temp_directory_path() /
           ("qb-linux-host-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::create_directories(home);
    identifier = "com.example.qbtest." + std::to_string(getpid()) + "." + name;
  }
  void TearDown() override {
    if (!home.empty()) std::filesystem::remove_all(home);
  }

  platform::HostConfig config() const {
    platform::HostConfig c;
    c.identifier = identifier;
    c.product_name = "Host Test";
    c.version = "1.0.0";
    c.csp = HOST_TEST_CSP;
    return c;
  }

  // The child's environment: the test's folders, no session bus (nothing outlives the test).
  void enter_test_environment() const {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  }

  // Runs body in a child of its own process group (its web processes join the
  // group and end with it); body never returns.
  void start_child(Child& child, const std::function<void()>& body) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setpgid(0, 0);
      close(fds[0]);
      report_fd = fds[1];
      enter_test_environment();
      body();
      _exit(0);
    }
    setpgid(pid, pid);  // both sides, so the group exists whoever runs first
    close(fds[1]);
    child.pid = pid;
    child.fd = fds[0];
  }

  // Runs the host in a child with hooks made there by make_hooks.
  void start(Child& child, std::function<platform::HostHooks()> make_hooks,
             std::vector<std::string> args = {"host-test"}) {
    platform::HostConfig c = config();
    start_child(child, [&] {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      platform::run_host(static_cast<int>(args.size()), argv.data(), c, make_hooks());
    });
  }

  inline static std::optional<PrivateDisplay> xvfb;
  std::filesystem::path home;
  std::string identifier;
};

inline std::string command_output(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

}  // namespace qb::test
