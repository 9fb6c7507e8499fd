// The Linux clipboard's tests: other X clients on threads of their own, and one clipboard
// of ours on a private X server (Xvfb) for a whole suite. Include after gtest and GTK:
// Xlib's macros (None, Bool) would break their headers.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "platform/linux/lx.h"
#include "support/private_display.h"

namespace qb::lx {

using Clock = std::chrono::steady_clock;

// A test's X client, served on a thread of its own until the test's object goes.
struct ClientThread {
  std::atomic<bool> stop{false};
  std::thread thread;

  // Returns once ready says so, or after 10 s.
  void start(std::function<void()> serve, const std::atomic<bool>& ready) {
    thread = std::thread(std::move(serve));
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!ready && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~ClientThread() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

// The next event, or false after a short wait without one, so that stop is seen.
inline bool next_event(Display* d, XEvent& ev) {
  if (XPending(d) == 0) {
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, 5);
    return false;
  }
  XNextEvent(d, &ev);
  return true;
}

// A window of its own that owns selection; won tells whether no other client took it since.
inline ::Window claim(Display* d, const char* selection, std::atomic<bool>& won) {
  ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom atom = XInternAtom(d, selection, False);
  XSetSelectionOwner(d, atom, w, CurrentTime);
  XSync(d, False);
  won = XGetSelectionOwner(d, atom) == w;
  return w;
}

// The answer to a request, with the value in the property asked for.
inline XSelectionEvent reply_to(const XSelectionRequestEvent& r) {
  XSelectionEvent n{};
  n.type = SelectionNotify;
  n.requestor = r.requestor;
  n.selection = r.selection;
  n.target = r.target;
  n.time = r.time;
  n.property = r.property;
  return n;
}

// Another application's copy: head, then 'q' up to total bytes; in one property, or in
// INCR pieces after a size hint, with a pause before each piece. Serves until it loses

// One clipboard of ours on a private X server for the whole suite.
class LinuxClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb = test::start_private_display("640x480x24");
    if (!xvfb) return;
    setenv("DISPLAY", xvfb->name.c_str(), 1);
    XInitThreads();
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    clipboard = new LinuxClipboard();  // its thread runs until the process ends
    clipboard->start();
  }
  static void TearDownTestSuite() {
    if (!xvfb) return;
    // The clipboard's thread lives on: it waits quietly for the end when its server goes.
    XSetIOErrorHandler([](Display*) -> int {
      for (;;) pause();
    });
    test::stop_private_display(xvfb);
  }
  void SetUp() override {
    if (!clipboard) GTEST_SKIP() << "needs Xvfb for a private X display";
  }
  // Waits until the clipboard has had a change since seen.
  static void wait_for_owner_change(std::uint32_t seen) {
    clipboard->wait_for_change(seen, 10000);
    ASSERT_NE(clipboard->sequence_number(), seen);
  }
  static inline LinuxClipboard* clipboard = nullptr;
  static inline std::optional<test::PrivateDisplay> xvfb;
};

}  // namespace qb::lx
