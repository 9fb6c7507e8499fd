// The Linux host for real: each test runs the host in a child process on a
// private X server and reads what the child reports over a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>

#include "platform/host.h"
#include "support/private_display.h"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qb::platform {
namespace {

using nlohmann::json;

constexpr const char* CSP =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "script-src 'self'; connect-src ipc: http://ipc.localhost";

// The child's side: one line per report.
int report_fd = -1;
std::mutex report_mu;
void report(const std::string& line) {
  std::lock_guard<std::mutex> hold(report_mu);
  std::string l = line + "\n";
  [[maybe_unused]] ssize_t n = write(report_fd, l.data(), l.size());
}

struct Child {
  pid_t pid = -1;
  int fd = -1;
  std::string buffered;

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
  std::vector<std::string> lines_seen;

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

// A private X server for the suite, so the tests never touch the user's own session.
std::optional<test::PrivateDisplay> xvfb;

class LinuxHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb = test::start_private_display("800x600x24"); }
  static void TearDownTestSuite() { test::stop_private_display(xvfb); }

  void SetUp() override {
    if (!xvfb) GTEST_SKIP() << "needs Xvfb for a private X display";
    setenv("DISPLAY", xvfb->name.c_str(), 1);
    Display* probe = XOpenDisplay(nullptr);
    if (!probe) GTEST_SKIP() << "the private X display cannot be opened";
    XCloseDisplay(probe);
    home = std::filesystem::temp_directory_path() /
           ("qb-linux-host-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(home);
    identifier = "com.example.qbtest." + std::to_string(getpid()) + "." +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    if (!home.empty()) std::filesystem::remove_all(home);
  }

  HostConfig config() const {
    HostConfig c;
    c.identifier = identifier;
    c.product_name = "Host Test";
    c.version = "1.0.0";
    c.csp = CSP;
    return c;
  }

  // Runs the host in a child with hooks made there by make_hooks.
  void start(Child& child, std::function<HostHooks()> make_hooks,
             std::vector<std::string> args = {"host-test"}) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setpgid(0, 0);  // its web processes join the group and end with it
      close(fds[0]);
      report_fd = fds[1];
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
      setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
      setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
      setenv("NO_AT_BRIDGE", "1", 1);
      // No session bus: nothing outlives the test.
      setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      run_host(static_cast<int>(args.size()), argv.data(), config(), make_hooks());
    }
    setpgid(pid, pid);  // both sides, so the group exists whoever runs first
    close(fds[1]);
    child.pid = pid;
    child.fd = fds[0];
  }

  std::filesystem::path home;
  std::string identifier;
};

std::string command_output(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// Script run in the page through an event's payload: the bridge's API used as
// the page uses it, each outcome reported back through a command.
constexpr const char* PAGE_PROBE = R"JS((function () {
  var q = window.quill;
  q.listen('probe', function (p) {
    q.invoke('heard', { size: p.big.length, u: p.u });
  }).then(function (unlisten) {
    q.listen('gone', function () { q.invoke('gone_heard', {}); }).then(function (stop) {
      stop();
      q.invoke('listening', { unlisten: typeof unlisten });
    });
  });
  q.invoke('echo', { a: [1, 'x'], s: 'caf\u00e9' }).then(function (v) { q.invoke('echoed', { v: v }); });
  q.invoke('fail', {}).catch(function (e) { q.invoke('failed', { e: e, type: typeof e }); });
  // Long answers take another way to the page than short ones.
  q.invoke('echo', { big: 'y\u00e9'.repeat(100000) }).then(function (v) {
    q.invoke('echoed_long', { size: v.big.length, same: v.big === 'y\u00e9'.repeat(100000) });
  });
  q.invoke('fail_long', {}).catch(function (e) { q.invoke('failed_long', { size: e.length }); });
  q.invoke('bad_long', {}).then(function (v) {
    q.invoke('bad_long_done', { size: v.length, end: v.slice(-2) });
  });
  q.invoke('nosuch', {}).catch(function (e) { q.invoke('missing', { type: typeof e }); });
  q.invoke('late', {}).then(function (v) { q.invoke('late_done', { v: v }); });
  var s = document.createElement('script');
  s.textContent = "window.quill.invoke('inline_ran', {})";
  document.head.appendChild(s);
  setTimeout(function () { q.invoke('inline_checked', {}); }, 500);
  return null;
})())JS";

TEST_F(LinuxHost, PageBridgeAnswersCommandsAndDeliversEvents) {
  Child child;
  start(child, [] {
    HostHooks h;
    h.setup = [] {
      report("setup");
      return std::string();
    };
    h.command = [](PageCall& call) {
      static bool probed = false;
      Platform& p = host_platform();
      if (!probed) {
        probed = true;
        p.bridge.emit("probe-setup", PAGE_PROBE);
      }
      if (call.name == "echo") {
        call.reply.resolve(call.args_json);
        return true;
      }
      if (call.name == "fail") {
        call.reply.reject("nope \"quoted\"");
        return true;
      }
      if (call.name == "fail_long") {
        call.reply.reject(std::string(100000, 'e'));
        return true;
      }
      if (call.name == "bad_long") {
        // Not UTF-8 at its end (no command answers so): the bad byte shows as U+FFFD.
        call.reply.resolve("\"" + std::string(70000, 'z') + "\xff\"");
        return true;
      }
      if (call.name == "nosuch") return false;
      if (call.name == "late") {
        // Answered later from another thread, as asynchronous commands are.
        auto reply = std::make_shared<Reply>(std::move(call.reply));
        std::thread([reply] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          reply->resolve("{\"from\":\"worker\"}");
        }).detach();
        return true;
      }
      if (call.name == "listening") {
        std::string big(1 << 20, 'x');
        p.bridge.emit("gone", "null");
        // Emitted from a worker thread: the host carries it to the main thread.
        std::thread([&p, big] {
          p.bridge.emit("probe", "{\"big\":\"" + big + "\",\"u\":\"\u2028\xc3\xa9\"}");
        }).detach();
      }
      report(call.name + " " + call.args_json);
      call.reply.resolve("null");
      return true;
    };
    return h;
  });
  ASSERT_TRUE(child.wait_for("setup"));
  // Reports arrive in any order; collect every one until all are in.
  std::map<std::string, json> got;
  const std::vector<std::string> wanted = {
      "echoed", "failed",         "missing",     "listening",   "late_done",
      "heard",  "inline_checked", "echoed_long", "failed_long", "bad_long_done"};
  auto all_in = [&] {
    for (const auto& w : wanted)
      if (!got.count(w)) return false;
    return true;
  };
  while (!all_in()) {
    std::string line = child.next_line();
    ASSERT_FALSE(line.empty()) << "reports missing; got "
                               << ::testing::PrintToString(child.lines_seen);
    child.lines_seen.push_back(line);
    auto space = line.find(' ');
    got[line.substr(0, space)] = json::parse(line.substr(space + 1));
  }
  EXPECT_EQ(got["echoed"], json::parse(R"({"v":{"a":[1,"x"],"s":"café"}})"));
  EXPECT_EQ(got["failed"], json::parse(R"({"e":"nope \"quoted\"","type":"string"})"));
  EXPECT_EQ(got["echoed_long"], json::parse(R"({"size":200000,"same":true})"));
  EXPECT_EQ(got["failed_long"]["size"], 100000);
  EXPECT_EQ(got["bad_long_done"], json::parse(R"({"size":70001,"end":"z\ufffd"})"));
  EXPECT_EQ(got["missing"]["type"], "string");
  EXPECT_EQ(got["listening"]["unlisten"], "function");
  EXPECT_EQ(got["late_done"], json::parse(R"({"v":{"from":"worker"}})"));
  EXPECT_EQ(got["heard"]["size"], 1 << 20);
  EXPECT_EQ(got["heard"]["u"], "\u2028\xc3\xa9");
  // The policy blocks inline script; an unlistened event reaches no one.
  for (const auto& line : child.lines_seen) {
    EXPECT_NE(line.rfind("inline_ran", 0), 0u);
    EXPECT_NE(line.rfind("gone_heard", 0), 0u);
  }
}

// The page's listeners record every state they hear; "opened" reports them.
constexpr const char* STATE_PROBE = R"JS((function () {
  var q = window.quill;
  var heard = [];
  q.listen('state', function (p) { if (p && typeof p.n === 'number') heard.push(p.n); });
  q.listen('opened', function () {
    var increasing = heard.every(function (v, i) { return i === 0 || v > heard[i - 1]; });
    q.invoke('after_opened', { last: heard.length ? heard[heard.length - 1] : 0,
                               count: heard.length, increasing: increasing });
  }).then(function () { q.invoke('listening', {}); });
  return null;
})())JS";

TEST_F(LinuxHost, StatesSentFasterThanThePageTakesThemKeepOnlyTheNewest) {
  Child child;
  start(child, [] {
    HostHooks h;
    h.command = [](PageCall& call) {
      static bool probed = false;
      Platform& p = host_platform();
      if (!probed) {
        probed = true;
        p.bridge.emit("probe-setup", STATE_PROBE);
      }
      if (call.name == "listening") {
        // A burst from a worker thread, as the clipboard watcher sends them, then "opened".
        std::thread([&p] {
          const std::string pad(512 * 1024, 'x');
          for (int n = 1; n <= 50; ++n)
            p.bridge.emit("state", "{\"n\":" + std::to_string(n) + ",\"pad\":\"" + pad + "\"}");
          p.bridge.emit("opened", "null");
        }).detach();
      }
      if (call.name == "after_opened") report("after_opened " + call.args_json);
      call.reply.resolve("null");
      return true;
    };
    return h;
  });
  auto heard = child.wait_for("after_opened ", 30000);
  ASSERT_TRUE(heard);
  json j = json::parse(*heard);
  // The page ends on the newest state, heard before "opened", in order; the burst was
  // sent in far less time than 50 evaluations take, so most states were replaced.
  EXPECT_EQ(j["last"], 50);
  EXPECT_EQ(j["increasing"], true);
  EXPECT_LT(j["count"].get<int>(), 50);
}

TEST_F(LinuxHost, BoardWindowDestroyedByAnotherClientIsBuiltAgain) {
  const std::string log = (home / "stderr.txt").string();
  Child child;
  start(child, [log] {
    // GTK's and GLib's complaints go to the log the test reads.
    if (!std::freopen(log.c_str(), "w", stderr)) std::abort();
    HostHooks h;
    h.command = [](PageCall& call) {
      static int loads = 0;
      Platform& p = host_platform();
      if (call.name == "get_state") {
        // Each load of the page: shown, and reported once the page has drawn a frame
        // in the shown window, so the window is on screen when it goes.
        ++loads;
        std::thread([&p] {
          p.window.set_position(0, 0);
          p.window.set_size(300, 200);
          p.window.show();
          p.bridge.emit("probe", R"JS((function () {
            requestAnimationFrame(function () {
              requestAnimationFrame(function () { window.quill.invoke('drawn', {}); });
            });
            return null;
          })())JS");
        }).detach();
      }
      if (call.name == "drawn") {
        std::thread([&p] {
          report("loaded " + json({{"load", loads},
                                   {"handle", p.window.native_handle().value_or(0)},
                                   {"visible", p.window.is_visible().value_or(false)}})
                                 .dump());
        }).detach();
      }
      call.reply.resolve("null");
      return true;
    };
    return h;
  });
  auto first = child.wait_for("loaded ", 30000);
  ASSERT_TRUE(first);
  const auto old_handle = json::parse(*first)["handle"].get<unsigned long>();
  ASSERT_NE(old_handle, 0u);

  Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(other);
  XDestroyWindow(other, old_handle);
  XSync(other, False);
  XCloseDisplay(other);

  // A new window with a new page, which answers; the process lives on.
  auto second = child.wait_for("loaded ", 30000);
  auto log_text = [&log] {
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  ASSERT_TRUE(second) << "the page was not loaded again; the host wrote:\n" << log_text();
  json j = json::parse(*second);
  EXPECT_EQ(j["load"], 2);
  EXPECT_NE(j["handle"].get<unsigned long>(), old_handle);
  EXPECT_EQ(j["visible"], true);
  EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0) << "the host ended";
  const std::string text = log_text();
  EXPECT_EQ(text.find("CRITICAL"), std::string::npos) << text;
  EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;
}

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

TEST_F(LinuxHost, SecondStartHandsOverAndExitsZero) {
  Child first;
  auto hooks = [] {
    HostHooks h;
    h.setup = [] {
      report("setup");
      return std::string();
    };
    h.second_instance = [](const std::vector<std::string>& args, const std::string& cwd) {
      report("second " + json({{"args", args}, {"cwd", cwd}}).dump());
    };
    return h;
  };
  start(first, hooks);
  ASSERT_TRUE(first.wait_for("setup"));

  Child second;
  start(second, hooks, {"host-test", "--hidden", "two words"});
  int status = 0;
  ASSERT_EQ(waitpid(second.pid, &status, 0), second.pid);
  kill(-second.pid, SIGKILL);
  second.pid = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(second.wait_for("setup", 200)) << "the second start ran its set-up";

  auto handed = first.wait_for("second ");
  ASSERT_TRUE(handed);
  json j = json::parse(*handed);
  EXPECT_EQ(j["args"], json::parse(R"(["host-test","--hidden","two words"])"));
  EXPECT_EQ(j["cwd"], std::filesystem::current_path().string());
}

TEST_F(LinuxHost, ClipboardWriteIsCountedAndReadBack) {
  Child child;
  start(child, [] {
    HostHooks h;
    h.setup = [] {
      std::thread([] {
        Clipboard& c = host_platform().clipboard;
        std::uint32_t before = c.sequence_number();
        std::string text =
            "written \xe2\x82\xac " + std::string(300000, 'y');  // larger than one X request
        auto seq = c.write_text(text);
        report("wrote " + json({{"ok", seq.has_value()},
                                {"new", seq && *seq != before},
                                {"current", seq && *seq == c.sequence_number()}})
                              .dump());
        report("read " +
               json({{"same", c.read_text() == std::optional<std::string>(text)}}).dump());
        // Another client takes the clipboard: the watcher wakes and reads it.
        std::uint32_t seen = c.sequence_number();
        report("waiting");
        c.wait_for_change(seen, 10000);
        bool changed = c.sequence_number() != seen;
        auto other = c.read_text();
        report(
            "other " +
            json({{"changed", changed},
                  {"text", other.value_or("<none>")},
                  {"utf8", c.format_available("UTF8_STRING")},
                  {"absent", c.format_available("Clipboard Viewer Ignore")},
                  {"hint", c.format_text("x-kde-passwordManagerHint").value_or("")},
                  {"private", c.format_available("ExcludeClipboardContentFromMonitorProcessing")}})
                .dump());
      }).detach();
      return std::string();
    };
    return h;
  });
  auto wrote = child.wait_for("wrote ");
  ASSERT_TRUE(wrote);
  EXPECT_EQ(json::parse(*wrote), json::parse(R"({"ok":true,"new":true,"current":true})"));
  auto read = child.wait_for("read ");
  ASSERT_TRUE(read);
  EXPECT_EQ(json::parse(*read)["same"], true);
  ASSERT_TRUE(child.wait_for("waiting"));

  // Another application pastes: the text comes whole (in several parts, it is
  // larger than one request), in each text form offered.
  if (std::system("command -v xclip >/dev/null 2>&1") == 0) {
    const std::string written = "written \xe2\x82\xac " + std::string(300000, 'y');
    EXPECT_EQ(command_output("xclip -o -selection clipboard -t UTF8_STRING"), written);
    EXPECT_EQ(command_output("xclip -o -selection clipboard -t STRING"),
              "written ? " + std::string(300000, 'y'));
    std::string targets = command_output("xclip -o -selection clipboard -t TARGETS");
    for (const char* t : {"UTF8_STRING", "STRING", "text/plain;charset=utf-8"})
      EXPECT_NE(targets.find(t), std::string::npos) << targets;
  }

  // The other client, a password manager: takes CLIPBOARD and serves its text
  // and its privacy hint until the child has looked.
  std::atomic<bool> done{false};
  std::thread owner([&done] {
    Display* d = XOpenDisplay(nullptr);
    ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom clip = XInternAtom(d, "CLIPBOARD", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom targets = XInternAtom(d, "TARGETS", False);
    Atom hint = XInternAtom(d, "x-kde-passwordManagerHint", False);
    XSetSelectionOwner(d, clip, w, CurrentTime);
    XFlush(d);
    const std::string text = "from another client";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      if (XPending(d) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != SelectionRequest) continue;
      XSelectionRequestEvent* r = &ev.xselectionrequest;
      XSelectionEvent n{};
      n.type = SelectionNotify;
      n.requestor = r->requestor;
      n.selection = r->selection;
      n.target = r->target;
      n.time = r->time;
      n.property = r->property;
      if (r->target == targets) {
        Atom t[3] = {targets, utf8, hint};
        XChangeProperty(d, r->requestor, r->property, XInternAtom(d, "ATOM", False), 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(t), 3);
      } else if (r->target == hint) {
        XChangeProperty(d, r->requestor, r->property, XInternAtom(d, "STRING", False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>("secret"), 6);
      } else if (r->target == utf8) {
        XChangeProperty(d, r->requestor, r->property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
      } else {
        n.property = None;
      }
      XSendEvent(d, r->requestor, False, 0, reinterpret_cast<XEvent*>(&n));
      XFlush(d);
    }
    XCloseDisplay(d);
  });
  auto other = child.wait_for("other ");
  done = true;
  owner.join();
  ASSERT_TRUE(other);
  EXPECT_EQ(
      json::parse(*other),
      json::parse(
          R"({"changed":true,"text":"from another client","utf8":true,"absent":false,"hint":"secret","private":true})"));
}

TEST_F(LinuxHost, ShortcutHeldByAnotherClientIsRefused) {
  // Another client grabs Ctrl+Alt+F11 first.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(other);
  KeyCode f11 = XKeysymToKeycode(other, XStringToKeysym("F11"));
  XGrabKey(other, f11, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);

  Child child;
  start(child, [] {
    HostHooks h;
    h.setup = [] {
      Shortcuts& s = host_platform().shortcuts;
      Hotkey held{true, true, false, false, "F11"};
      Hotkey free_one{true, true, false, false, "F12"};
      std::string held_error = s.register_hotkey(held);
      std::string free_error = s.register_hotkey(free_one);
      std::string unknown = s.register_hotkey(Hotkey{true, false, false, false, "NoSuchKey"});
      std::string unregister = s.unregister_hotkey(free_one);
      std::string again = s.register_hotkey(free_one);
      report("result " + json({{"held", !held_error.empty()},
                               {"free", free_error},
                               {"unknown", !unknown.empty()},
                               {"unregister", unregister},
                               {"again", again}})
                             .dump());
      return std::string();
    };
    return h;
  });
  auto result = child.wait_for("result ");
  XCloseDisplay(other);
  ASSERT_TRUE(result);
  EXPECT_EQ(json::parse(*result),
            json::parse(R"({"held":true,"free":"","unknown":true,"unregister":"","again":""})"));
}

TEST_F(LinuxHost, SetUpErrorIsFatal) {
  Child child;
  start(child, [] {
    HostHooks h;
    h.setup = [] { return std::string("the tray cannot be made"); };
    return h;
  });
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  kill(-child.pid, SIGKILL);
  child.pid = -1;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
}

TEST_F(LinuxHost, WithoutACompositorThePageGetsTheScreenBehind) {
  // The private X server has no compositing manager, so nothing shows through.
  Child child;
  start(child, [] {
    HostHooks h;
    h.command = [](PageCall& call) {
      static bool shown = false;
      Platform& p = host_platform();
      if (!shown) {
        shown = true;
        p.window.set_position(0, 0);
        p.window.set_size(300, 200);
        p.window.show();
        p.bridge.emit("probe", R"JS((function () {
          var bg = document.documentElement.style.backgroundImage;
          window.quill.invoke('background', { start: bg.slice(0, 28) });
          return null;
        })())JS");
      }
      if (call.name == "background") report("background " + call.args_json);
      call.reply.resolve("null");
      return true;
    };
    return h;
  });
  auto bg = child.wait_for("background ");
  ASSERT_TRUE(bg);
  EXPECT_EQ(json::parse(*bg)["start"], "url(\"data:image/jpeg;base64,");
}

// Windows of another client, seen through the Desktop operations.
struct OtherClient {
  Display* d = XOpenDisplay(nullptr);
  ::Window main = 0, dialog = 0;

  OtherClient() {
    if (!d) return;
    int screen = DefaultScreen(d);
    unsigned long red = 0xFF0000;  // the 24-bit TrueColor visual of Xvfb
    main = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 90, 60, 0, 0, red);
    dialog =
        XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 0, 30, 30, 0, 0, BlackPixel(d, screen));
    XSetTransientForHint(d, dialog, main);
    long pid = 4242;
    XChangeProperty(d, main, XInternAtom(d, "_NET_WM_PID", False),
                    XInternAtom(d, "CARDINAL", False), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XSelectInput(d, main, KeyPressMask | KeyReleaseMask | ExposureMask);
    XMapWindow(d, main);
    XMapWindow(d, dialog);
    XSync(d, False);
    XSetInputFocus(d, main, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  ~OtherClient() {
    if (d) XCloseDisplay(d);
  }
  // The key events main received, as "down/up keysym state" texts.
  std::vector<std::string> keys(int wanted, int timeout_ms) {
    std::vector<std::string> out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (static_cast<int>(out.size()) < wanted && std::chrono::steady_clock::now() < deadline) {
      if (XPending(d) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != KeyPress && ev.type != KeyRelease) continue;
      KeySym sym = XLookupKeysym(&ev.xkey, 0);
      out.push_back(std::string(ev.type == KeyPress ? "down " : "up ") + XKeysymToString(sym) +
                    ((ev.xkey.state & ControlMask) ? " ctrl" : ""));
    }
    return out;
  }
};

TEST_F(LinuxHost, DesktopSeesOtherWindowsTypesThePasteAndTakesThePicture) {
  OtherClient other;
  ASSERT_TRUE(other.d);
  setenv("QB_TEST_MAIN", std::to_string(other.main).c_str(), 1);
  setenv("QB_TEST_DIALOG", std::to_string(other.dialog).c_str(), 1);
  Child child;
  start(child, [] {
    HostHooks h;
    h.setup = [] {
      std::thread([] {
        Desktop& desk = host_platform().desktop;
        WindowHandle main = std::stoul(std::getenv("QB_TEST_MAIN"));
        WindowHandle dialog = std::stoul(std::getenv("QB_TEST_DIALOG"));
        auto capture = desk.capture_screen_third(Rect{0, 0, 90, 60});
        bool red = capture && capture->width == 30 && capture->height == 20;
        if (red) {
          for (std::size_t i = 0; i < capture->bgra.size(); i += 4) {
            const auto* px = &capture->bgra[i];
            red = red && px[0] == 0 && px[1] == 0 && px[2] == 255 && px[3] == 255;
          }
        }
        report("desktop " + json({{"foreground", desk.foreground_window() == main},
                                  {"is_window", desk.is_window(main)},
                                  {"gone", desk.is_window(0x7FFFFFF)},
                                  {"root_owner", desk.root_owner(dialog) == main},
                                  {"own_root", desk.root_owner(main) == main},
                                  {"pid", desk.window_process(main)},
                                  {"red", red},
                                  {"off_screen",
                                   desk.capture_screen_third(Rect{5000, 5000, 30, 30}).has_value()},
                                  {"cursor", desk.cursor_position().has_value()}})
                                .dump());
        report("paste " + json(desk.send_paste_keys()).dump());
      }).detach();
      return std::string();
    };
    return h;
  });
  auto d = child.wait_for("desktop ");
  ASSERT_TRUE(d);
  EXPECT_EQ(json::parse(*d), json::parse(R"({"foreground":true,"is_window":true,"gone":false,
      "root_owner":true,"own_root":true,"pid":4242,"red":true,"off_screen":false,"cursor":true})"));
  ASSERT_EQ(child.wait_for("paste "), std::optional<std::string>("true"));
  EXPECT_EQ(other.keys(4, 5000), (std::vector<std::string>{"down Control_L", "down v ctrl",
                                                           "up v ctrl", "up Control_L ctrl"}));
}

// Under a layout without a Latin V the paste waits (up to a second) for the window in
// front to read its keys; the board's other calls on the desktop must not wait with it.
TEST_F(LinuxHost, APasteWaitingForItsWindowHoldsUpNoOtherDesktopCall) {
  if (std::system("command -v setxkbmap >/dev/null") != 0) GTEST_SKIP() << "needs setxkbmap";
  OtherClient other;
  ASSERT_TRUE(other.d);
  // It says it answers pings, and never does.
  Atom ping = XInternAtom(other.d, "_NET_WM_PING", False);
  XSetWMProtocols(other.d, other.main, &ping, 1);
  XChangeProperty(other.d, DefaultRootWindow(other.d),
                  XInternAtom(other.d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&other.main), 1);
  XSync(other.d, False);
  ASSERT_EQ(std::system(("setxkbmap -display " + xvfb->name + " ru").c_str()), 0);
  Child child;
  start(child, [] {
    HostHooks h;
    h.setup = [] {
      std::thread([] {
        Desktop& desk = host_platform().desktop;
        auto pasted = std::make_shared<std::atomic<bool>>(false);
        std::thread paster([pasted, &desk] {
          desk.send_paste_keys();
          *pasted = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        desk.foreground_window();
        report("asked " + json(pasted->load()).dump());
        paster.join();
        report("pasted " + json(pasted->load()).dump());
      }).detach();
      return std::string();
    };
    return h;
  });
  auto asked = child.wait_for("asked ");
  auto pasted = child.wait_for("pasted ");
  std::system(("setxkbmap -display " + xvfb->name + " us").c_str());
  ASSERT_TRUE(asked);
  EXPECT_EQ(*asked, "false") << "the call waited for the paste to end";
  EXPECT_EQ(pasted, std::optional<std::string>("true"));
}

}  // namespace
}  // namespace qb::platform
