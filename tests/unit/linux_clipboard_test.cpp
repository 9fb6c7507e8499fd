// The Linux clipboard against real X clients on a private X server: owners that send huge
// or dripping texts, requestors of what we own, and the session's clipboard keeper at exit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/linux/lx.h"
#include "support/private_display.h"

// After gtest and GTK: Xlib's macros (None, Bool) would break their headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace qb::lx {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<test::PrivateDisplay> xvfb;

int ignore_errors(Display*, XErrorEvent*) { return 0; }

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
bool next_event(Display* d, XEvent& ev) {
  if (XPending(d) == 0) {
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, 5);
    return false;
  }
  XNextEvent(d, &ev);
  return true;
}

// A window of its own that owns selection; won tells whether no other client took it since.
::Window claim(Display* d, const char* selection, std::atomic<bool>& won) {
  ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom atom = XInternAtom(d, selection, False);
  XSetSelectionOwner(d, atom, w, CurrentTime);
  XSync(d, False);
  won = XGetSelectionOwner(d, atom) == w;
  return w;
}

// The answer to a request, with the value in the property asked for.
XSelectionEvent reply_to(const XSelectionRequestEvent& r) {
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
// CLIPBOARD and its transfers are over, or until the test ends.
struct Owner {
  std::string head;
  std::size_t total = 0;
  bool incr = false;
  bool unknown_target = false;  // TARGETS also lists an atom the server never made
  long hint = 0;
  std::size_t piece = 65536;
  std::chrono::milliseconds pause{0};

  std::atomic<std::size_t> sent{0};
  std::atomic<bool> owning{false};
  ClientThread client;

  std::string bytes(std::size_t from, std::size_t n) const {
    std::string out;
    for (std::size_t i = from; i < from + n; ++i) out += i < head.size() ? head[i] : 'q';
    return out;
  }

  void start() {
    client.start([this] { serve(); }, owning);
  }

  void serve() {
    Display* d = XOpenDisplay(nullptr);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom incr_atom = XInternAtom(d, "INCR", False);
    claim(d, "CLIPBOARD", owning);
    struct Transfer {
      ::Window requestor;
      Atom property;
      std::size_t offset;
      Clock::time_point due;  // max(): waiting for the reader's deletion
    };
    std::vector<Transfer> transfers;
    while (!client.stop) {
      for (auto it = transfers.begin(); it != transfers.end();) {
        if (it->due > Clock::now()) {
          ++it;
          continue;
        }
        const std::size_t n = std::min(piece, total - it->offset);
        const std::string data = bytes(it->offset, n);
        XChangeProperty(d, it->requestor, it->property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(n));
        XFlush(d);
        it->offset += n;
        sent += n;
        it->due = Clock::time_point::max();
        it = n == 0 ? transfers.erase(it) : std::next(it);
      }
      if (!owning && transfers.empty()) break;
      XEvent ev;
      if (!next_event(d, ev)) continue;
      if (ev.type == SelectionClear) {
        owning = false;
      } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
        for (auto& t : transfers)
          if (t.requestor == ev.xproperty.window && t.property == ev.xproperty.atom)
            t.due = Clock::now() + pause;
      } else if (ev.type == DestroyNotify) {
        std::erase_if(transfers,
                      [&](const Transfer& t) { return t.requestor == ev.xdestroywindow.window; });
      } else if (ev.type == SelectionRequest) {
        const XSelectionRequestEvent& r = ev.xselectionrequest;
        XSelectionEvent n = reply_to(r);
        if (r.target == targets) {
          Atom list[3] = {targets, unknown_target ? Atom{0x1fffffff} : utf8, utf8};
          XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(list), 3);
        } else if (r.target == utf8 && incr) {
          XSelectInput(d, r.requestor, PropertyChangeMask | StructureNotifyMask);
          XChangeProperty(d, r.requestor, r.property, incr_atom, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(&hint), 1);
          transfers.push_back({r.requestor, r.property, 0, Clock::time_point::max()});
        } else if (r.target == utf8) {
          const std::string data = bytes(0, total);
          XChangeProperty(d, r.requestor, r.property, utf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
          sent += data.size();
        } else {
          n.property = None;
        }
        XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&n));
        XFlush(d);
      }
    }
    XCloseDisplay(d);
  }
};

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

class LinuxClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb = test::start_private_display("640x480x24");
    if (!xvfb) return;
    setenv("DISPLAY", xvfb->name.c_str(), 1);
    XInitThreads();
    XSetErrorHandler(ignore_errors);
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
  static LinuxClipboard* clipboard;
};
LinuxClipboard* LinuxClipboardTest::clipboard = nullptr;

constexpr std::size_t MAX = 65535;

TEST_F(LinuxClipboardTest, AHugeCopyIsReadNoFurtherThanAskedFor) {
  struct Case {
    const char* what;
    bool incr;
    long hint;
    std::size_t total;
    std::uint64_t size;  // the size the read tells
  } cases[] = {
      {"one property of 1 MB", false, 0, 1000000, 1000000},
      {"INCR announcing 300 MB", true, 300000000, 300000000, 300000000},
      {"INCR announcing too little", true, 1000, 1000000, 65536},
  };
  for (const auto& c : cases) {
    const std::uint32_t seen = clipboard->sequence_number();
    Owner owner;
    owner.head = "start of it ";
    owner.total = c.total;
    owner.incr = c.incr;
    owner.hint = c.hint;
    owner.start();
    ASSERT_TRUE(owner.owning) << c.what;
    wait_for_owner_change(seen);
    std::optional<platform::ClipboardText> read = clipboard->read_text_up_to(MAX);
    ASSERT_TRUE(read) << c.what;
    EXPECT_EQ(read->text.size(), MAX) << c.what;
    EXPECT_EQ(read->text.substr(0, 14), "start of it qq") << c.what;
    EXPECT_EQ(read->size, c.size) << c.what;
    // What an owner puts in one property stays with the server; pieces stop being asked for.
    if (c.incr) {
      EXPECT_LE(owner.sent.load(), 2 * owner.piece) << c.what;
    }
  }
}

TEST_F(LinuxClipboardTest, ACopyWithinTheLimitIsReadWhole) {
  struct Case {
    const char* what;
    bool incr;
    std::string head;
    std::size_t total;
    std::string text;
    bool unknown_target = false;
  } cases[] = {
      {"exactly the limit, in pieces", true, "", MAX, std::string(MAX, 'q')},
      {"a NUL within the start ends the text", false, std::string("abc\0", 4), 100000, "abc"},
      {"a NUL within the first piece ends the text", true, std::string("abc\0", 4), 300000, "abc"},
      {"an unknown atom among the targets", false, "plain", 5, "plain", true},
  };
  for (const auto& c : cases) {
    const std::uint32_t seen = clipboard->sequence_number();
    Owner owner;
    owner.head = c.head;
    owner.total = c.total;
    owner.incr = c.incr;
    owner.unknown_target = c.unknown_target;
    owner.hint = static_cast<long>(c.total);
    owner.piece = 4000;
    owner.start();
    wait_for_owner_change(seen);
    std::optional<platform::ClipboardText> read = clipboard->read_text_up_to(MAX);
    ASSERT_TRUE(read) << c.what;
    EXPECT_EQ(read->text, c.text) << c.what;
    EXPECT_EQ(read->size, c.text.size()) << c.what;
  }
}

TEST_F(LinuxClipboardTest, AnOwnerThatDripsItsTextIsGivenUpOn) {
  const std::uint32_t seen = clipboard->sequence_number();
  Owner drip;
  drip.total = 1000;
  drip.incr = true;
  drip.hint = 1000;
  drip.piece = 1;
  drip.pause = std::chrono::milliseconds(1500);
  drip.start();
  wait_for_owner_change(seen);
  // Each piece comes well within the time allowed for one: only the deadline ends it.
  EXPECT_FALSE(clipboard->read_text_up_to(MAX));
  EXPECT_LT(drip.sent.load(), 10u);

  const std::uint32_t after_drip = clipboard->sequence_number();
  Owner next;
  next.head = "next copy";
  next.total = 9;
  next.start();
  wait_for_owner_change(after_drip);
  std::optional<platform::ClipboardText> read = clipboard->read_text_up_to(MAX);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "next copy");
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

namespace qb::lx {
namespace {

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

}  // namespace
}  // namespace qb::lx
