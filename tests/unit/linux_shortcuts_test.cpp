// The global shortcut for real, in a child on a private X server.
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

class LinuxShortcuts : public test::HostInChild {};

TEST_F(LinuxShortcuts, ShortcutHeldByAnotherClientIsRefused) {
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

}  // namespace
}  // namespace qb::platform
