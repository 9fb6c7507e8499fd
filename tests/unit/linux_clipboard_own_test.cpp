// Owning the clipboard on a private X server: what other programs are told when they ask
// us, and the session's clipboard keeper at exit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/lx.h"
#include "support/x_clients.h"

namespace qb::lx {
namespace {

// The session's clipboard keeper: on SAVE_TARGETS fetches the UTF-8 text (alone, or with
// MULTIPLE beside a target we lack, as desktop keepers do), owns CLIPBOARD with it and
// answers; a silent one never answers.
struct Keeper {
  bool silent = false;
  bool multiple = false;
  bool unknown_refused = false;  // MULTIPLE: the pair we cannot serve came back with None
  std::atomic<bool> ready{false}, asked{false};
  std::mutex mu;
  std::string kept;
  std::vector<std::string> targets_asked;
  ClientThread client;

  void start() {
    client.start([this] { serve(); }, ready);
  }

  void serve() {
    Display* d = XOpenDisplay(nullptr);
    const Atom save = XInternAtom(d, "SAVE_TARGETS", False);
    const Atom clip = XInternAtom(d, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom mine = XInternAtom(d, "KEEPER_DATA", False);
    const ::Window w = claim(d, "CLIPBOARD_MANAGER", ready);
    while (!client.stop) {
      XEvent ev;
      if (!next_event(d, ev)) continue;
      if (ev.type != SelectionRequest || ev.xselectionrequest.target != save) continue;
      const XSelectionRequestEvent r = ev.xselectionrequest;
      Atom type;
      int format;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      std::vector<std::string> names;
      if (XGetWindowProperty(d, r.requestor, r.property, 0, 64, False, XA_ATOM, &type, &format, &n,
                             &after, &data) == Success &&
          data) {
        for (unsigned long i = 0; i < n; ++i) {
          char* name = XGetAtomName(d, reinterpret_cast<Atom*>(data)[i]);
          names.emplace_back(name ? name : "");
          if (name) XFree(name);
        }
        XFree(data);
      }
      {
        std::lock_guard<std::mutex> hold(mu);
        targets_asked = names;
      }
      asked = true;
      if (silent) continue;
      const Atom png = XInternAtom(d, "image/png", False);
      const Atom png_prop = XInternAtom(d, "KEEPER_PNG", False);
      const Atom multiple_atom = XInternAtom(d, "MULTIPLE", False);
      const Atom pairs_prop = XInternAtom(d, "KEEPER_PAIRS", False);
      if (multiple) {
        Atom pairs[4] = {utf8, mine, png, png_prop};
        XChangeProperty(d, w, pairs_prop, XInternAtom(d, "ATOM_PAIR", False), 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(pairs), 4);
        XConvertSelection(d, clip, multiple_atom, pairs_prop, w, CurrentTime);
      } else {
        XConvertSelection(d, clip, utf8, mine, w, CurrentTime);
      }
      XEvent got;
      do XNextEvent(d, &got);
      while (got.type != SelectionNotify);
      XSelectionEvent answer = reply_to(r);
      answer.property = None;
      if (multiple && got.xselection.property == pairs_prop &&
          XGetWindowProperty(d, w, pairs_prop, 0, 64, True, AnyPropertyType, &type, &format, &n,
                             &after, &data) == Success &&
          data) {
        unknown_refused = n == 4 && reinterpret_cast<Atom*>(data)[3] == None;
        XFree(data);
      }
      if (got.xselection.property != None &&
          XGetWindowProperty(d, w, mine, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n,
                             &after, &data) == Success &&
          data) {
        {
          std::lock_guard<std::mutex> hold(mu);
          kept.assign(reinterpret_cast<char*>(data), n);
        }
        XFree(data);
        XSetSelectionOwner(d, clip, w, CurrentTime);
        answer.property = r.property;
      }
      XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&answer));
      XFlush(d);
    }
    XCloseDisplay(d);
  }
};

// Another application asking the owner of CLIPBOARD for targets, on a connection of its own.
struct Requestor {
  Display* d = XOpenDisplay(nullptr);
  ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  ~Requestor() { XCloseDisplay(d); }
  Atom atom(const char* name) const { return XInternAtom(d, name, False); }
  std::string name(Atom a) const {
    char* n = XGetAtomName(d, a);
    std::string out = n ? n : "";
    if (n) XFree(n);
    return out;
  }

  struct Value {
    bool served = false;
    std::string type;
    std::vector<unsigned long> items;  // format 32
    std::string bytes;                 // format 8
  };
  // The property's value as it is, without deleting it.
  Value property(Atom prop) const {
    Value v;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1 << 16, False, AnyPropertyType, &type, &format, &n,
                           &after, &data) != Success ||
        type == None)
      return v;
    v.served = true;
    v.type = name(type);
    if (format == 32)
      v.items.assign(reinterpret_cast<unsigned long*>(data),
                     reinterpret_cast<unsigned long*>(data) + n);
    if (format == 8) v.bytes.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    return v;
  }
  // Converts CLIPBOARD to target into prop; false when the owner refused or did not answer.
  bool convert(Atom target, Atom prop) {
    XConvertSelection(d, atom("CLIPBOARD"), target, prop, w, CurrentTime);
    XFlush(d);
    const auto until = Clock::now() + std::chrono::seconds(5);
    XEvent ev;
    while (Clock::now() < until) {
      if (next_event(d, ev) && ev.type == SelectionNotify) return ev.xselection.property == prop;
    }
    return false;
  }
  Value get(const char* target) {
    const Atom prop = atom("QB_TEST_VALUE");
    if (!convert(atom(target), prop)) return {};
    return property(prop);
  }
};

// What the selection conventions ask of every owner: it lists MULTIPLE and TIMESTAMP, and
// answers TIMESTAMP with the server time it took the selection at (the one the server
// recorded, so never the "current time" placeholder).
TEST_F(LinuxClipboardTest, OurClipboardTellsTheServerTimeItWasTakenAt) {
  Requestor req;
  // The time the server recorded for our ownership, as any client can learn it.
  XFixesSelectSelectionInput(req.d, DefaultRootWindow(req.d), req.atom("CLIPBOARD"),
                             XFixesSetSelectionOwnerNotifyMask);
  int fixes_event = 0, fixes_error = 0;
  ASSERT_TRUE(XFixesQueryExtension(req.d, &fixes_event, &fixes_error));
  XSync(req.d, False);
  ASSERT_TRUE(clipboard->write_text("owned \xe2\x82\xac"));
  unsigned long recorded = 0;
  const auto until = Clock::now() + std::chrono::seconds(5);
  XEvent ev;
  while (!recorded && Clock::now() < until) {
    if (next_event(req.d, ev) && ev.type == fixes_event + XFixesSelectionNotify)
      recorded = reinterpret_cast<XFixesSelectionNotifyEvent*>(&ev)->selection_timestamp;
  }
  ASSERT_NE(recorded, 0u);

  Requestor::Value targets = req.get("TARGETS");
  ASSERT_TRUE(targets.served);
  EXPECT_EQ(targets.type, "ATOM");
  std::vector<std::string> names;
  for (unsigned long a : targets.items) names.push_back(req.name(a));
  EXPECT_THAT(names, ::testing::IsSupersetOf({"TARGETS", "MULTIPLE", "TIMESTAMP", "UTF8_STRING",
                                              "text/plain;charset=utf-8", "STRING", "TEXT"}));

  Requestor::Value stamp = req.get("TIMESTAMP");
  ASSERT_TRUE(stamp.served);
  EXPECT_EQ(stamp.type, "INTEGER");
  EXPECT_EQ(stamp.items, std::vector<unsigned long>{recorded});

  // Asked for together, as keepers do: each pair gets its value.
  const Atom time_prop = req.atom("QB_TEST_TIME"), text_prop = req.atom("QB_TEST_TEXT");
  Atom pairs[4] = {req.atom("TIMESTAMP"), time_prop, req.atom("UTF8_STRING"), text_prop};
  const Atom pairs_prop = req.atom("QB_TEST_PAIRS");
  XChangeProperty(req.d, req.w, pairs_prop, req.atom("ATOM_PAIR"), 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(pairs), 4);
  ASSERT_TRUE(req.convert(req.atom("MULTIPLE"), pairs_prop));
  EXPECT_EQ(req.property(pairs_prop).items,
            (std::vector<unsigned long>{pairs[0], time_prop, pairs[2], text_prop}));
  EXPECT_EQ(req.property(time_prop).items, std::vector<unsigned long>{recorded});
  EXPECT_EQ(req.property(text_prop).bytes, "owned \xe2\x82\xac");
}

TEST_F(LinuxClipboardTest, AtExitTheKeeperGetsOurText) {
  for (bool multiple : {false, true}) {
    Keeper keeper;
    keeper.multiple = multiple;
    keeper.start();
    ASSERT_TRUE(keeper.ready);
    ASSERT_TRUE(clipboard->write_text("kept after the end \xe2\x82\xac"));
    clipboard->keep_after_exit();
    // It waited for the keeper's answer, which comes after the keeper has the text.
    std::lock_guard<std::mutex> hold(keeper.mu);
    EXPECT_EQ(keeper.kept, "kept after the end \xe2\x82\xac") << "MULTIPLE " << multiple;
    EXPECT_NE(std::find(keeper.targets_asked.begin(), keeper.targets_asked.end(), "UTF8_STRING"),
              keeper.targets_asked.end());
    if (multiple) {
      EXPECT_TRUE(keeper.unknown_refused);
    }
  }
}

TEST_F(LinuxClipboardTest, AtExitASilentKeeperIsNotWaitedForLong) {
  Keeper keeper;
  keeper.silent = true;
  keeper.start();
  ASSERT_TRUE(keeper.ready);
  ASSERT_TRUE(clipboard->write_text("nobody keeps this"));
  clipboard->keep_after_exit();  // returns: without a bound it would wait for ever
  EXPECT_TRUE(keeper.asked);
}

}  // namespace
}  // namespace qb::lx
