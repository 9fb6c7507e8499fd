// Reading other programs' clipboard on a private X server: owners that send huge or
// dripping texts.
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

// Another application's copy: head, then 'q' up to total bytes; in one property, or in
// INCR pieces after a size hint, with a pause before each piece. Serves until it loses
// CLIPBOARD and its transfers are over, or until the test ends.
struct Owner {
  std::string head;
  std::size_t total = 0;
  bool incr = false;
  bool unknown_target = false;  // TARGETS also lists an atom the server never made
  // The size announced in the INCR property, which need not match total. It is a long because Xlib
  // takes format 32 data as an array of longs.
  long hint = 0;
  std::size_t piece = 65536;
  std::chrono::milliseconds pause{0};

  // Counts bytes put into properties, whether or not the reader fetched them. Atomic because the
  // test reads it while the serving thread adds to it.
  std::atomic<std::size_t> sent{0};
  std::atomic<bool> owning{false};
  // Declared last, so destroyed first: its destructor joins the thread while the fields that
  // serve() uses still exist.
  ClientThread client;

  // Works out the content from the position, so a 300 MB copy sent in pieces is never built whole.
  // With the head "start of it ", bytes(10, 4) gives "t qq".
  std::string bytes(std::size_t from, std::size_t n) const {
    std::string out;
    for (std::size_t i = from; i < from + n; ++i) out += i < head.size() ? head[i] : 'q';
    return out;
  }

  void start() {
    client.start([this] { serve(); }, owning);
  }

  // Each turn of the loop first writes the pieces that are due, then handles at most one event.
  // next_event waits only briefly, so pauses run out and stop is seen even when no events come.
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
        // Once offset reaches total, n is 0, and the empty property tells the reader that the
        // transfer is over. For 65535 bytes in pieces of 4000 that makes sixteen full pieces, one
        // of 1535 and the empty one.
        const std::size_t n = std::min(piece, total - it->offset);
        const std::string data = bytes(it->offset, n);
        XChangeProperty(d, it->requestor, it->property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(n));
        XFlush(d);
        it->offset += n;
        sent += n;
        // Parks the transfer until the reader deletes the property, so no piece overwrites one not
        // yet fetched.
        it->due = Clock::time_point::max();
        it = n == 0 ? transfers.erase(it) : std::next(it);
      }
      // A reader may still be fetching the old copy after another client takes the clipboard, so
      // losing it does not end the loop by itself.
      if (!owning && transfers.empty()) break;
      XEvent ev;
      if (!next_event(d, ev)) continue;
      if (ev.type == SelectionClear) {
        owning = false;
      } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
        // Deleting the size hint counts as well, and brings the first piece. The deletion of the
        // final empty piece matches nothing, as its transfer is already erased.
        for (auto& t : transfers)
          if (t.requestor == ev.xproperty.window && t.property == ev.xproperty.atom)
            t.due = Clock::now() + pause;
      } else if (ev.type == DestroyNotify) {
        // A destroyed window deletes no more properties, so its parked transfer would otherwise
        // keep the loop going until stop.
        std::erase_if(transfers,
                      [&](const Transfer& t) { return t.requestor == ev.xdestroywindow.window; });
      } else if (ev.type == SelectionRequest) {
        const XSelectionRequestEvent& r = ev.xselectionrequest;
        XSelectionEvent n = reply_to(r);
        if (r.target == targets) {
          // UTF8_STRING comes again after the unknown atom, so a reader that gives up on the whole
          // list at that atom misses a text it could have had.
          Atom list[3] = {targets, unknown_target ? Atom{0x1fffffff} : utf8, utf8};
          XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(list), 3);
        } else if (r.target == utf8 && incr) {
          // Selected before the hint is written and the answer sent; otherwise the reader could
          // delete the hint unnoticed and the transfer would never begin.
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
        // Sent after the property is written, so the value is there when the reader hears of it.
        XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&n));
        XFlush(d);
      }
    }
    XCloseDisplay(d);
  }
};

constexpr std::size_t MAX = 65535;

TEST_F(LinuxClipboardTest, AHugeCopyIsReadNoFurtherThanAskedFor) {
  struct Case {
    const char* what;
    bool incr;
    long hint;
    std::size_t total;
    // In the last case the first piece of 65536 bytes already passes both the limit of 65535 and
    // the hint of 1000, so the size told is what had arrived.
    std::uint64_t size;  // the size the read tells
  } cases[] = {
      {"one property of 1 MB", false, 0, 1000000, 1000000},
      {"INCR announcing 300 MB", true, 300000000, 300000000, 300000000},
      {"INCR announcing too little", true, 1000, 1000000, 65536},
  };
  for (const auto& c : cases) {
    // Taken before the owner starts; taken later it could already include the change, and the wait
    // below would run out.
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
      // The first piece passes the limit; the second allows for one more write set off by the
      // reader deleting the first.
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
    // The size follows the text up to the NUL: 3 for "abc", not the 100000 or 300000 bytes
    // offered.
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
  // At 1.5 s a byte the 1000 bytes would take 25 minutes. Fewer than ten sent means the read ended
  // within about 15 s.
  drip.pause = std::chrono::milliseconds(1500);
  drip.start();
  wait_for_owner_change(seen);
  // Each piece comes well within the time allowed for one: only the deadline ends it.
  EXPECT_FALSE(clipboard->read_text_up_to(MAX));
  EXPECT_LT(drip.sent.load(), 10u);

  // The abandoned transfer must not spoil the following read: nothing of the old text may turn up
  // in the new one.
  const std::uint32_t after_drip = clipboard->sequence_number();
  Owner next;
  next.head = "next copy";
  // Nine characters, the same as total, so no 'q' is added.
  next.total = 9;
  next.start();
  wait_for_owner_change(after_drip);
  std::optional<platform::ClipboardText> read = clipboard->read_text_up_to(MAX);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "next copy");
}

}  // namespace
}  // namespace qb::lx
