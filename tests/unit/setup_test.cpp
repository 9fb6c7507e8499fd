/*
 * Runs setup_app as a whole program start over a fake platform and a temporary data folder, then
 * checks the resulting window, tray, shortcut, lock and state file. The fixture owns one folder
 * per test and hands out starts that point at it, so a second start reads the state.json the first
 * one wrote. Tests that need an unusual stored state build on this: start once, edit the file as
 * text, start again. The remaining tests cover the device name and the host configuration without
 * a start.
 */
#include "app/setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "board/app.h"
#include "board/store.h"
#include "desktop/app_config.h"
#include "support/fake_platform.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::FakePlatform;
using test::hotkey_text;

// One program start over the fake platform. Set-up starts a watcher thread
// that never ends, so a start is never destroyed: it lives as long as the test binary.
struct Start {
  // Must stay above app: members are built in declaration order, and app is initialised from
  // fake.platform().
  FakePlatform fake;
  App app{fake.platform()};
  std::string run(const std::vector<std::string>& args) { return setup_app(app, args); }
  // Returns a copy made under the store lock, because the watcher thread can add clips while the
  // test reads.
  Store store() {
    std::lock_guard<std::mutex> hold(app.shared().storeLock);
    return app.shared().store;
  }
};

struct SetupApp : ::testing::Test {
  void SetUp() override {
    std::random_device rd;
    // Two random numbers keep test processes that run side by side out of each other's folders.
    dir = fs::temp_directory_path() / ("qb-setup-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  Start& start() {
    // Not deleted, as the watcher thread goes on using it. The empty host name keeps the machine's
    // own name out of the results.
    auto* s = new Start();
    s->fake.appDataDir = dir.string();
    s->fake.hostName = "";
    return *s;
  }
  // A missing file gives an empty string, so a search in it fails the expectation without an error
  // of its own.
  std::string state_file() {
    std::ifstream in(dir / "com.norvexa.quillboard.desktop" / "state.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir;
};

// The computer part comes from COMPUTERNAME, then the host name, then "PC"; the user part from
// USERNAME, then the login name, else it is left out. A variable that is set but empty still
// counts as set: an empty USERNAME does not bring in the login "l". Invalid UTF-8 also skips the
// second source: the computer becomes "PC", not "h".
TEST(DeviceName, JoinsComputerAndUser) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* host;
    const char* login;
    const char* name;
  } cases[] = {
      {{{"COMPUTERNAME", "DESKTOP-7"}, {"USERNAME", "ana"}}, "h", "l", "DESKTOP-7 \u00b7 ana"},
      {{{"USERNAME", "ana"}}, "", "l", "PC \u00b7 ana"},
      {{{"USERNAME", "ana"}}, "box", "l", "box \u00b7 ana"},
      {{{"COMPUTERNAME", "DESKTOP-7"}, {"USERNAME", ""}}, "h", "l", "DESKTOP-7"},
      {{{"COMPUTERNAME", ""}, {"USERNAME", "ana"}}, "h", "l", " \u00b7 ana"},
      {{{"COMPUTERNAME", "\xff\xfe"}, {"USERNAME", "ana"}}, "h", "l", "PC \u00b7 ana"},
      {{{"COMPUTERNAME", "DESKTOP-7"}, {"USERNAME", "\xc0\xaf"}}, "h", "l", "DESKTOP-7"},
      {{}, "box", "tester", "box \u00b7 tester"},
      {{}, "", "", "PC"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.envVars = c.env;
    fake.hostName = c.host;
    fake.loginName = c.login;
    EXPECT_EQ(device_name(fake), c.name);
  }
}

TEST(DeviceName, IsCutAt80Characters) {
  FakePlatform fake;
  fake.envVars = {{"COMPUTERNAME", std::string(40, 'c')}, {"USERNAME", std::string(47, 'u')}};
  // The separator counts as three characters, so 40 + 3 + 47 makes 90, and the cut at 80 leaves 37
  // of the user's 47.
  EXPECT_EQ(device_name(fake), std::string(40, 'c') + " \u00b7 " + std::string(37, 'u'));
  // Characters, not bytes: 85 two-byte letters keep 80 of them.
  std::string wide;
  for (int i = 0; i < 85; ++i) wide += "\u00e9";
  fake.envVars = {{"COMPUTERNAME", wide}};
  fake.hostName = "";
  fake.loginName = "";
  // 80 letters of two bytes are 160 bytes; a cut at 80 bytes would leave 40 letters.
  EXPECT_EQ(device_name(fake), wide.substr(0, 160));
}

TEST_F(SetupApp, FirstStartShowsTheBoardAndWritesTheStateFile) {
  Start& s = start();
  // An empty string means success. --hidden is passed on purpose: the first run shows the board in
  // spite of it.
  ASSERT_EQ(s.run({"Quillboard", "--hidden"}), "");
  EXPECT_NE(state_file().find("\"firstRunDone\":true"), std::string::npos);
  EXPECT_TRUE(s.fake.visible);
  EXPECT_EQ(s.fake.autostartEnabled, true);
  EXPECT_FALSE(s.app.shared().locked.load());
  ASSERT_EQ(s.fake.registered.size(), 1u);
  EXPECT_EQ(hotkey_text(s.fake.registered[0]), "Ctrl+Shift+Z");
  EXPECT_EQ(s.fake.trayTooltip, "Quillboard Desktop (Ctrl+Shift+Z)\nNot signed in");
  EXPECT_TRUE(s.fake.windowEvents.close_requested);
  EXPECT_TRUE(s.fake.hotkeyHandler == nullptr);  // installed by run, not by set-up
}

TEST_F(SetupApp, HiddenOnlyAfterTheFirstRunAndOnlyForTheExactArgument) {
  // Uses up the first run. Without it the "--hidden" row would show the board as well.
  ASSERT_EQ(start().run({"Quillboard"}), "");
  struct Case {
    const char* arg;
    bool shown;
  } cases[] = {{"--hidden", false}, {"--Hidden", true}, {"--hidden=1", true}, {" --hidden", true}};
  for (const auto& c : cases) {
    Start& s = start();
    ASSERT_EQ(s.run({"Quillboard", c.arg}), "");
    EXPECT_EQ(s.fake.visible, c.shown) << c.arg;
    // Later starts leave the log-on entry alone; the tray and the shortcut are there either way.
    EXPECT_FALSE(s.fake.autostartEnabled) << c.arg;
    EXPECT_EQ(s.fake.registered.size(), 1u) << c.arg;
    EXPECT_FALSE(s.fake.trayTooltip.empty()) << c.arg;
  }
}

TEST_F(SetupApp, AHeldShortcutFallsBackToTheFirstFreeOfferedOne) {
  Start& s = start();
  // The first two offered shortcuts are taken, so the third is chosen, and it must reach the
  // settings, the file and the tooltip alike.
  s.fake.heldHotkeys = {"Ctrl+Shift+Z", "Ctrl+Alt+V"};
  ASSERT_EQ(s.run({}), "");
  EXPECT_EQ(s.store().settings.hotkey, "Ctrl+Shift+Space");
  EXPECT_NE(state_file().find("\"hotkey\":\"Ctrl+Shift+Space\""), std::string::npos);
  EXPECT_EQ(s.fake.trayTooltip, "Quillboard Desktop (Ctrl+Shift+Space)\nNot signed in");
}

TEST_F(SetupApp, WithNoFreeShortcutTheSettingStays) {
  Start& s = start();
  // With all five offered shortcuts held the start still succeeds, and the stored one is kept
  // although it is not registered.
  s.fake.heldHotkeys = {"Ctrl+Shift+Z", "Ctrl+Alt+V", "Ctrl+Shift+Space", "Alt+V", "Ctrl+Shift+V"};
  ASSERT_EQ(s.run({}), "");
  EXPECT_TRUE(s.fake.registered.empty());
  EXPECT_EQ(s.store().settings.hotkey, "Ctrl+Shift+Z");
  std::vector<std::string> tried;
  // The match must begin at position 0, so "unregister ..." entries are left out; 9 is the length
  // of "register " with its space.
  for (const auto& call : s.fake.calls())
    if (call.rfind("register ", 0) == 0) tried.push_back(call.substr(9));
  // The stored one first, then the other four, each once.
  EXPECT_EQ(tried, (std::vector<std::string>{"Ctrl+Shift+Z", "Ctrl+Alt+V", "Ctrl+Shift+Space",
                                             "Alt+V", "Ctrl+Shift+V"}));
}

TEST_F(SetupApp, AHandEditedShortcutTriesAllFiveOffered) {
  ASSERT_EQ(start().run({}), "");
  std::string file = state_file();
  const std::string from = "\"hotkey\":\"Ctrl+Shift+Z\"";
  // Relies on the file being compact JSON with exactly this text; if it were absent, replace would
  // throw.
  file.replace(file.find(from), from.size(), "\"hotkey\":\"Ctrl+Q\"");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next start reads it.
  std::ofstream(dir / "com.norvexa.quillboard.desktop" / "state.json") << file;
  Start& s = start();
  // Ctrl+Q is not among the offered five, so after it fails all five are still candidates, and the
  // last is the one left free.
  s.fake.heldHotkeys = {"Ctrl+Q", "Ctrl+Shift+Z", "Ctrl+Alt+V", "Ctrl+Shift+Space", "Alt+V"};
  ASSERT_EQ(s.run({}), "");
  EXPECT_EQ(s.store().settings.hotkey, "Ctrl+Shift+V");
}

TEST_F(SetupApp, AStoredPinStartsLocked) {
  ASSERT_EQ(start().run({}), "");
  std::string file = state_file();
  // The lock is decided when a start loads the store, so the PIN is switched on in the file
  // between two starts.
  for (auto [from, to] :
       {std::pair<std::string, std::string>{"\"pinEnabled\":false", "\"pinEnabled\":true"},
        {"\"pinHash\":\"\"", "\"pinHash\":\"" + std::string(64, 'a') + "\""}})
    file.replace(file.find(from), from.size(), to);
  std::ofstream(dir / "com.norvexa.quillboard.desktop" / "state.json") << file;
  Start& s = start();
  ASSERT_EQ(s.run({}), "");
  EXPECT_TRUE(s.app.shared().locked.load());
}

TEST_F(SetupApp, ATrayThatCannotBeMadeFailsTheSetUp) {
  Start& s = start();
  s.fake.trayCreatable = false;
  // Any non-empty text means failure; the wording is left open.
  EXPECT_NE(s.run({}), "");
}

TEST_F(SetupApp, TheWatcherRecordsCopiesAfterStart) {
  Start& s = start();
  // Text already on the clipboard must not be recorded; the check for the "copy " prefix below
  // would catch it.
  s.fake.clipboardText = "before start";
  ASSERT_EQ(s.run({}), "");
  // The thread may take a moment to start; until then a copy counts as already there.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Each round copies a different text, so once the watcher runs the next round is a real change
  // for it to record. Which number gets recorded depends on timing, hence the check of the prefix
  // alone.
  for (int i = 0; s.store().clips.empty() && std::chrono::steady_clock::now() < until; ++i) {
    s.fake.copy_from_outside("copy " + std::to_string(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(s.store().clips.empty());
  EXPECT_EQ(s.store().clips[0].text.rfind("copy ", 0), 0u);
  EXPECT_EQ(s.store().clips[0].deviceName, s.app.shared().deviceName);
}

TEST_F(SetupApp, ASecondStartShowsTheBoard) {
  Start& s = start();
  ASSERT_EQ(s.run({}), "");
  // The first run has already shown the board, so it is hidden by hand to make the second
  // instance's effect visible. The --hidden it passes has no influence.
  s.fake.visible = false;
  on_second_instance(s.app, {"Quillboard", "--hidden"}, "/");
  EXPECT_TRUE(s.fake.visible);
}

// The origin is scheme, host and a port if given, without the path. The window is configured as
// hidden because set-up decides whether to show it, and the autostart argument is the exact one
// set-up looks for.
TEST(AppConfig, PolicyEndsWithTheServerOrigin) {
  EXPECT_EQ(url_origin("https://api.example.com/api/quillboard"), "https://api.example.com");
  EXPECT_EQ(url_origin("http://127.0.0.1:8123/api/quillboard"), "http://127.0.0.1:8123");
  EXPECT_EQ(url_origin("https://a.example"), "https://a.example");
  const std::string csp = content_security_policy();
  EXPECT_EQ(csp.rfind("default-src 'self'; ", 0), 0u);
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  auto config = host_config();
  EXPECT_EQ(config.identifier, "com.norvexa.quillboard.desktop");
  EXPECT_EQ(config.window.label, "main");
  EXPECT_FALSE(config.window.visible);
  EXPECT_EQ(config.autostart_args, std::vector<std::string>{"--hidden"});
}

}  // namespace
}  // namespace qb
