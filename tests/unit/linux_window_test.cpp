// The board window for real, in a child on a private X server: built again
// after another client destroys it, the screen behind it without a compositor.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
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

class LinuxWindow : public test::HostInChild {};

TEST_F(LinuxWindow, BoardWindowDestroyedByAnotherClientIsBuiltAgain) {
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

TEST_F(LinuxWindow, WithoutACompositorThePageGetsTheScreenBehind) {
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

}  // namespace
}  // namespace qb::platform
