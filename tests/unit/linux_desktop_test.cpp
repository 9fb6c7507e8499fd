// The desktop operations for real, in a child on a private X server: other
// clients' windows, the paste keys, the screen picture.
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

// Plays a foreign X client in the test process while a child runs the real host on the same
// private server, so the Desktop calls are checked across two connections. The foreign windows are
// set up and synced before the child starts. Inside the child a detached thread makes the calls
// and reports lines of text, which the test picks out by their prefix and compares. The first test
// then also reads the pasted keys from its own window.
class LinuxDesktop : public test::HostInChild {};

// Windows of another client, seen through the Desktop operations.
struct OtherClient {
  // Null if no display opens; the constructor then leaves both windows 0, so the tests assert on
  // it first.
  Display* d = XOpenDisplay(nullptr);
  ::Window main = 0, dialog = 0;

  OtherClient() {
    if (!d) return;
    int screen = DefaultScreen(d);
    unsigned long red = 0xFF0000;  // the 24-bit TrueColor visual of Xvfb
    // At the origin and without a border, so the captured 90 by 60 is red throughout and a third
    // of it is exactly 30 by 20.
    main = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 90, 60, 0, 0, red);
    dialog =
        XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 0, 30, 30, 0, 0, BlackPixel(d, screen));
    // Both windows are children of the root, so only this hint ties the dialog to main for
    // root_owner.
    XSetTransientForHint(d, dialog, main);
    // A long on purpose: Xlib takes format 32 data as longs, 8 bytes each on 64-bit Linux, and
    // would read past the end of an int.
    long pid = 4242;
    XChangeProperty(d, main, XInternAtom(d, "_NET_WM_PID", False),
                    XInternAtom(d, "CARDINAL", False), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XSelectInput(d, main, KeyPressMask | KeyReleaseMask | ExposureMask);
    // Mapped before it gets the focus: the server answers BadMatch for a window that is not
    // viewable.
    XMapWindow(d, main);
    XMapWindow(d, dialog);
    XSync(d, False);
    XSetInputFocus(d, main, RevertToParent, CurrentTime);
    // The child asks over another connection, so the focus must have reached the server before the
    // constructor ends.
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
      // XNextEvent blocks on an empty queue and would overrun the deadline, hence the check and
      // the short sleep.
      if (XPending(d) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != KeyPress && ev.type != KeyRelease) continue;
      KeySym sym = XLookupKeysym(&ev.xkey, 0);
      // The state is the one just before the event: Control's own press has no ctrl yet, its
      // release still has it.
      out.push_back(std::string(ev.type == KeyPress ? "down " : "up ") + XKeysymToString(sym) +
                    ((ev.xkey.state & ControlMask) ? " ctrl" : ""));
    }
    return out;
  }
};

TEST_F(LinuxDesktop, DesktopSeesOtherWindowsTypesThePasteAndTakesThePicture) {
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
          // Four bytes a pixel, blue first, so 0xFF0000 comes back as 0, 0, 255; alpha must be 255
          // although the visual has none.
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
TEST_F(LinuxDesktop, APasteWaitingForItsWindowHoldsUpNoOtherDesktopCall) {
  if (std::system("command -v setxkbmap >/dev/null") != 0) GTEST_SKIP() << "needs setxkbmap";
  OtherClient other;
  ASSERT_TRUE(other.d);
  // It says it answers pings, and never does.
  Atom ping = XInternAtom(other.d, "_NET_WM_PING", False);
  // Nothing reads this client's events in the test, so a ping would stay unanswered in its queue.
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
        // 150 ms lets the paste begin and ends well inside its wait of up to a second. A
        // foreground_window that waited for the paste would return with the flag already true.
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
  // Put back before the assertions: a failed ASSERT leaves the test at once, and the server would
  // keep the layout.
  std::system(("setxkbmap -display " + xvfb->name + " us").c_str());
  ASSERT_TRUE(asked);
  EXPECT_EQ(*asked, "false") << "the call waited for the paste to end";
  EXPECT_EQ(pasted, std::optional<std::string>("true"));
}

}  // namespace
}  // namespace qb::platform
