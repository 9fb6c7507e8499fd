// The clipboard through the running host, in a child on a private X server: a
// write counted and read back, served to other programs, another owner's text and
// its privacy hint.
#include <gtest/gtest.h>

#include <atomic>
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

class LinuxClipboardHost : public test::HostInChild {};

TEST_F(LinuxClipboardHost, ClipboardWriteIsCountedAndReadBack) {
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
    EXPECT_EQ(test::command_output("xclip -o -selection clipboard -t UTF8_STRING"), written);
    EXPECT_EQ(test::command_output("xclip -o -selection clipboard -t STRING"),
              "written ? " + std::string(300000, 'y'));
    std::string targets = test::command_output("xclip -o -selection clipboard -t TARGETS");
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

}  // namespace
}  // namespace qb::platform
