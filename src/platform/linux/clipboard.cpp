// The X CLIPBOARD selection. A thread on a private connection counts owner
// changes (XFixes) and serves the program's own text while it owns the
// clipboard; reads happen on the caller's thread over a connection of their
// own with time-outs, so a slow or dead owner never blocks anything. Nothing
// here waits for the main thread: writers may hold locks the main thread wants.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <chrono>
#include <climits>

#include "board/fatal.h"
#include "platform/linux/lx.h"
#include "platform/linux/util.h"

namespace qb::lx {

namespace {

using Clock = std::chrono::steady_clock;

// The first limit covers the owner's first answer, the second each INCR chunk by itself, so a long
// transfer may run far beyond two seconds while its chunks keep coming. The third is how long
// write_text waits for the event thread to count its change.
constexpr auto REPLY_TIMEOUT = std::chrono::milliseconds(1000);
constexpr auto CHUNK_TIMEOUT = std::chrono::milliseconds(2000);
constexpr auto OWN_CHANGE_TIMEOUT = std::chrono::milliseconds(1000);
// Far above the largest text the program keeps; a bound on memory, not a rule.
constexpr std::size_t MAX_READ_BYTES = std::size_t(256) << 20;
// The sequence value that marks "no write yet" above the seam.
constexpr std::uint32_t UNUSED_SEQ = 0xFFFFFFFFu;

// Waits for an event that match accepts, until the deadline.
bool wait_event(Display* d, XEvent& ev, Clock::time_point deadline,
                const std::function<bool(const XEvent&)>& match) {
  // Xlib may already hold events in its own queue, and those no longer make the socket readable,
  // so the queue is emptied before poll sleeps. Events that match refuses are dropped. The result
  // of poll is not needed: each round looks at the queue and the clock again.
  for (;;) {
    while (XPending(d) > 0) {
      XNextEvent(d, &ev);
      if (match(ev)) return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
}

// One read of a selection target on a private connection.
struct Reader {
  // Null until open() has connected, which the destructor tests. Closing the connection also makes
  // the server destroy the window and its properties.
  Display* d = nullptr;
  Window win = 0;
  Atom clipboard = 0, prop = 0, incr = 0;

  // Must return true before read() is called. PropertyChangeMask is selected here, ahead of any
  // request, because INCR chunks are announced by PropertyNotify alone.
  bool open() {
    d = XOpenDisplay(nullptr);
    if (!d) return false;
    win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, win, PropertyChangeMask);
    clipboard = XInternAtom(d, "CLIPBOARD", False);
    prop = XInternAtom(d, "QB_CLIP", False);
    incr = XInternAtom(d, "INCR", False);
    return true;
  }
  ~Reader() {
    if (d) XCloseDisplay(d);
  }

  // The property's whole value; format 32 items come back as 4 bytes each.
  std::optional<std::string> take_property(Atom& type) {
    std::string out;
    // Counted in 4-byte units whatever the format, as XGetWindowProperty wants it. A slice is at
    // most 1 << 20 units, 4 MiB: a full slice of format 8 brings n = 4194304 and moves the offset
    // by 1048576.
    long offset = 0;
    for (;;) {
      Atom t = None;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, win, prop, offset, 1 << 20, False, AnyPropertyType, &t, &format, &n,
                             &after, &data) != Success)
        return std::nullopt;
      type = t;
      // Xlib hands out format 32 items as unsigned longs, 8 bytes each on 64-bit systems, so they
      // are narrowed and stored low byte first: 0x01020304 becomes 04 03 02 01. targets() puts its
      // atoms together in the same order.
      if (format == 32) {
        auto* longs = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = 0; i < n; ++i) {
          std::uint32_t v = static_cast<std::uint32_t>(longs[i]);
          char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
                       char((v >> 24) & 0xFF)};
          out.append(b, 4);
        }
        offset += static_cast<long>(n);
      } else if (format == 16) {
        out.append(reinterpret_cast<char*>(data), n * 2);
        offset += static_cast<long>(n / 2);
      } else if (data) {
        out.append(reinterpret_cast<char*>(data), n);
        offset += static_cast<long>(n / 4);
      }
      if (data) XFree(data);
      if (out.size() > MAX_READ_BYTES) return std::nullopt;
      // The n == 0 test ends the loop when a slice brings nothing. A property that does not exist
      // thus gives an empty string with type None, not nullopt.
      if (after == 0 || n == 0) break;
    }
    // The deletion is what asks an INCR owner for its next chunk, so it has to wait until the
    // whole value has been copied.
    XDeleteProperty(d, win, prop);
    XFlush(d);
    return out;
  }

  // Asks the owner to store the target's value in our property and waits for its SelectionNotify.
  // Type receives the type that was delivered. A refusal, or a clipboard without an owner, arrives
  // as property None and ends as nullopt.
  std::optional<std::string> read(Atom target, Atom& type) {
    XConvertSelection(d, clipboard, target, prop, win, CurrentTime);
    XFlush(d);
    XEvent ev;
    bool got = wait_event(d, ev, Clock::now() + REPLY_TIMEOUT, [&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == win;
    });
    if (!got || ev.xselection.property == None) return std::nullopt;
    std::optional<std::string> first = take_property(type);
    if (!first || type != incr) return first;
    // INCR: the owner sends chunks, each after we delete the previous one
    // (take_property did); a zero-length chunk ends the transfer.
    std::string out;
    for (;;) {
      // The owner's INCR mark raised a PropertyNewValue too, but that event came ahead of
      // SelectionNotify and the first wait dropped it. Our own deletions report PropertyDelete.
      // What matches here is therefore a new chunk.
      bool chunk = wait_event(d, ev, Clock::now() + CHUNK_TIMEOUT, [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == win && e.xproperty.atom == prop &&
               e.xproperty.state == PropertyNewValue;
      });
      // A transfer that stalls is given up whole: the part received so far is not returned, so cut
      // text cannot pass for complete text.
      if (!chunk) return std::nullopt;
      std::optional<std::string> part = take_property(type);
      if (!part) return std::nullopt;
      if (part->empty()) return out;
      out += *part;
      if (out.size() > MAX_READ_BYTES) return std::nullopt;
    }
  }
};

// Steps over both 0 and UNUSED_SEQ on wrapping: 0xFFFFFFFE is followed by 1.
std::uint32_t next_seq(std::uint32_t s) {
  ++s;
  if (s == UNUSED_SEQ || s == 0) s = 1;
  return s;
}

}  // namespace

// What the event thread needs to follow and serve the clipboard. start() fills in the connection,
// window and atoms before the thread runs, and they stay fixed afterwards; the transfers map is
// used on the event thread and so has no lock.
struct LinuxClipboard::Owner {
  Display* d = nullptr;
  ::Window win = 0;
  // The server picks the number where the extension's events begin, so run_events adds
  // XFixesSelectionNotify to it.
  int fixes_event = 0;
  std::size_t chunk = 0;  // the largest property written at once
  Atom clipboard, targets, utf8, text_plain_utf8, string, text, incr, atom_type;
  struct Transfer {
    // Shared, so a transfer under way keeps its text even when write_text replaces own_text_ in
    // the middle of it.
    std::shared_ptr<const std::string> data;
    Atom type;
    std::size_t offset = 0;
    Clock::time_point started;
  };
  // INCR transfers in progress, by requestor window and property.
  std::map<std::pair<::Window, Atom>, Transfer> transfers;
};

void LinuxClipboard::start() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) fatal("cannot open the X display for the clipboard");
  int error_base = 0;
  auto* o = new Owner();
  o->d = d;
  if (!XFixesQueryExtension(d, &o->fixes_event, &error_base))
    fatal("the X server lacks the XFixes extension, needed to follow the clipboard");
  o->win = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  o->clipboard = XInternAtom(d, "CLIPBOARD", False);
  o->targets = XInternAtom(d, "TARGETS", False);
  o->utf8 = XInternAtom(d, "UTF8_STRING", False);
  o->text_plain_utf8 = XInternAtom(d, "text/plain;charset=utf-8", False);
  o->string = XA_STRING;
  o->text = XInternAtom(d, "TEXT", False);
  o->incr = XInternAtom(d, "INCR", False);
  o->atom_type = XA_ATOM;
  // The extended size is 0 when the server lacks big requests. Both sizes count 4-byte units, and
  // 256 bytes are left for the request's header. A maximum of 65535 units gives 65535 * 4 - 256 =
  // 261884 bytes; larger maxima are capped at 262144.
  long max_request = XExtendedMaxRequestSize(d);
  if (max_request == 0) max_request = XMaxRequestSize(d);
  o->chunk = std::min<std::size_t>(static_cast<std::size_t>(max_request) * 4 - 256, 256 * 1024);
  // The two extra masks report an owner whose window or connection went away without a successor,
  // so that case moves the sequence number as well.
  XFixesSelectSelectionInput(d, DefaultRootWindow(d), o->clipboard,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XFlush(d);
  // Has to be set before the thread starts, since run_events reads it at once.
  owner_ = o;
  try {
    std::thread([this] { run_events(); }).detach();
  } catch (const std::exception& e) {
    fatal(std::string("cannot start the clipboard thread: ") + e.what());
  }
}

// The event thread's endless loop. It counts owner changes, answers requests for our text and
// moves INCR transfers on. It takes mu_ for short copies and updates, not around X requests.
void LinuxClipboard::run_events() {
  Display* d = owner_->d;
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == owner_->fixes_event + XFixesSelectionNotify) {
      auto* sel = reinterpret_cast<XFixesSelectionNotifyEvent*>(&ev);
      {
        std::lock_guard<std::mutex> hold(mu_);
        seq_ = next_seq(seq_);
        // Zero when the owner's window or client is gone, which makes we_own_it() false.
        last_owner_ = sel->subtype == XFixesSetSelectionOwnerNotify ? sel->owner : 0;
      }
      // Wakes callers of wait_for_change and also write_text, which waits for its own change to be
      // counted.
      changed_.notify_all();
    } else if (ev.type == SelectionRequest) {
      serve_request(&ev.xselectionrequest);
    } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
      continue_transfer(&ev.xproperty);
    }
  }
}

namespace {

// Characters up to U+00FF become one byte: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. Others become a
// single '?' each; for the three bytes E2 82 AC the loop skips both continuation bytes after
// writing it.
std::string utf8_to_latin1(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < s.size()) {
      unsigned c = ((b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      out += c < 0x100 ? static_cast<char>(c) : '?';
      i += 2;
    } else {
      out += '?';
      ++i;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

}  // namespace

// Answers one request for the clipboard. A SelectionNotify goes out in every case, with property
// None as the refusal, so the requestor need not wait for a time-out.
void LinuxClipboard::serve_request(const void* request) {
  const auto& r = *static_cast<const XSelectionRequestEvent*>(request);
  Owner& o = *owner_;
  XSelectionEvent n{};
  n.type = SelectionNotify;
  n.requestor = r.requestor;
  n.selection = r.selection;
  n.target = r.target;
  n.time = r.time;
  // Obsolete clients name no property: the target is the property then.
  n.property = r.property == None ? r.target : r.property;
  // Takes a reference under the lock and works without it, so a writer can replace the text while
  // this one is being sent.
  std::shared_ptr<const std::string> text;
  {
    std::lock_guard<std::mutex> hold(mu_);
    text = own_text_;
  }
  if (!text || r.selection != o.clipboard) {
    n.property = None;
  } else if (r.target == o.targets) {
    Atom offered[] = {o.targets, o.utf8, o.text_plain_utf8, o.string, o.text};
    XChangeProperty(o.d, r.requestor, n.property, o.atom_type, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(offered), 5);
  } else if (r.target == o.utf8 || r.target == o.text_plain_utf8 || r.target == o.text ||
             r.target == o.string) {
    std::shared_ptr<const std::string> data =
        r.target == o.string ? std::make_shared<const std::string>(utf8_to_latin1(*text)) : text;
    // TEXT lets the owner choose the encoding, so the reply names UTF8_STRING as the type. STRING
    // is Latin-1 by convention, hence the conversion above.
    Atom type = r.target == o.string ? o.string : r.target == o.text ? o.utf8 : r.target;
    if (data->size() > o.chunk) {
      // Too big for one request: the INCR protocol, one chunk per deletion.
      for (auto it = o.transfers.begin(); it != o.transfers.end();) {
        it = Clock::now() - it->second.started > std::chrono::seconds(30) ? o.transfers.erase(it)
                                                                          : std::next(it);
      }
      // Selected on the requestor's window before the property is written, or its first deletion
      // could go unnoticed and the transfer would stand still.
      XSelectInput(o.d, r.requestor, PropertyChangeMask);
      // The INCR property carries the total size in place of text. It is a long because Xlib
      // expects format 32 data in longs.
      long size = static_cast<long>(data->size());
      XChangeProperty(o.d, r.requestor, n.property, o.incr, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&size), 1);
      // No text is sent yet: the first chunk follows when the requestor deletes the INCR property.
      // A repeated request for the same window and property starts again at offset 0.
      o.transfers[{r.requestor, n.property}] = Owner::Transfer{data, type, 0, Clock::now()};
    } else {
      XChangeProperty(o.d, r.requestor, n.property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data->data()),
                      static_cast<int>(data->size()));
    }
  } else {
    n.property = None;
  }
  XSendEvent(o.d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&n));
  XFlush(o.d);
}

// Sends the next chunk after a deletion. With a chunk of 262144, a text of 600000 bytes goes out
// as 262144, 262144, 75712 and then 0 bytes.
void LinuxClipboard::continue_transfer(const void* property_event) {
  const auto& p = *static_cast<const XPropertyEvent*>(property_event);
  Owner& o = *owner_;
  auto it = o.transfers.find({p.window, p.atom});
  // Deletions that belong to no transfer under way end here.
  if (it == o.transfers.end()) return;
  Owner::Transfer& t = it->second;
  std::size_t n = std::min(o.chunk, t.data->size() - t.offset);
  // The last chunk is empty: it tells the requestor the transfer is complete.
  XChangeProperty(o.d, p.window, p.atom, t.type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(t.data->data() + t.offset),
                  static_cast<int>(n));
  t.offset += n;
  if (n == 0) {
    XSelectInput(o.d, p.window, NoEventMask);
    o.transfers.erase(it);
  }
  XFlush(o.d);
}

std::uint32_t LinuxClipboard::sequence_number() {
  std::lock_guard<std::mutex> hold(mu_);
  return seq_;
}

// Returns at once when the number already differs from seen, so a change made between reading the
// number and calling this is not missed. Nothing tells a time-out from a change: the caller
// compares sequence_number() itself.
void LinuxClipboard::wait_for_change(std::uint32_t seen, int timeout_ms) {
  std::unique_lock<std::mutex> hold(mu_);
  changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return seq_ != seen; });
}

// own_text_ stays set after another program takes the clipboard, so the last reported owner has to
// agree as well.
bool LinuxClipboard::we_own_it() {
  std::lock_guard<std::mutex> hold(mu_);
  return own_text_ && last_owner_ == owner_->win;
}

std::optional<std::vector<std::string>> LinuxClipboard::targets() {
  // Read before asking the owner. If the clipboard changes during the read, the result is filed
  // under the older number and the next call asks again.
  std::uint32_t seq = sequence_number();
  {
    std::lock_guard<std::mutex> hold(mu_);
    // A failed read leaves targets_ empty, so failures are not served from here but tried again.
    if (targets_seq_ == seq && targets_) return targets_;
  }
  std::optional<std::vector<std::string>> out;
  Reader r;
  if (r.open()) {
    Atom type = None;
    std::optional<std::string> raw = r.read(XInternAtom(r.d, "TARGETS", False), type);
    if (raw && type == XA_ATOM) {
      std::vector<Atom> atoms;
      for (std::size_t i = 0; i + 4 <= raw->size(); i += 4) {
        auto b = [&](std::size_t k) { return static_cast<unsigned char>((*raw)[i + k]); };
        atoms.push_back(b(0) | (b(1) << 8) | (b(2) << 16) | (static_cast<Atom>(b(3)) << 24));
      }
      std::vector<std::string> names;
      std::vector<char*> got(atoms.size(), nullptr);
      if (!atoms.empty() &&
          XGetAtomNames(r.d, atoms.data(), static_cast<int>(atoms.size()), got.data())) {
        for (char* n : got) {
          if (n) {
            names.emplace_back(n);
            XFree(n);
          }
        }
      }
      // An empty list means the owner answered but no names came out; nullopt means there was no
      // usable answer. read_text treats the two differently.
      out = std::move(names);
    }
  }
  // Locked again just to store the result: holding mu_ during the X round trips would stall the
  // event thread and writers.
  std::lock_guard<std::mutex> hold(mu_);
  targets_seq_ = seq;
  targets_ = out;
  return out;
}

// Opens a connection of its own for each call. type_out gets the name of the type delivered, which
// may differ from the target asked for, and is left untouched when the read fails.
std::optional<std::string> LinuxClipboard::read_target(const std::string& target,
                                                       std::string* type_out) {
  Reader r;
  if (!r.open()) return std::nullopt;
  Atom type = None;
  std::optional<std::string> out = r.read(XInternAtom(r.d, target.c_str(), False), type);
  if (out && type_out) {
    char* n = type != None ? XGetAtomName(r.d, type) : nullptr;
    *type_out = n ? n : "";
    if (n) XFree(n);
  }
  return out;
}

// The exclusion format may call format_text, which comes back here with the hint's name. That name
// does not take the special branch, so the recursion ends after one step.
bool LinuxClipboard::format_available(const std::string& name) {
  if (we_own_it()) return false;  // the program's own text carries no marks
  auto t = targets();
  if (!t) return false;
  if (std::find(t->begin(), t->end(), name) != t->end()) return true;
  // Linux password managers mark a private copy with this hint: it means what
  // the exclusion format means to a clipboard history elsewhere.
  if (name == "ExcludeClipboardContentFromMonitorProcessing")
    return format_text("x-kde-passwordManagerHint") == std::optional<std::string>("secret");
  return false;
}

std::optional<std::uint32_t> LinuxClipboard::format_dword(const std::string& name) {
  if (!format_available(name)) return std::nullopt;
  std::optional<std::string> data = read_target(name, nullptr);
  // The first four bytes are taken low byte first, so 01 00 00 00 reads as 1. Shorter data counts
  // as unreadable, and bytes after the fourth are ignored.
  if (!data || data->size() < 4) return std::nullopt;
  auto b = [&](int k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>((*data)[k]));
  };
  return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

std::optional<std::string> LinuxClipboard::format_text(const std::string& name) {
  if (!format_available(name)) return std::nullopt;
  std::optional<std::string> data = read_target(name, nullptr);
  if (!data) return std::nullopt;
  return clipboard_text_from_bytes(*data);
}

std::optional<std::string> LinuxClipboard::read_text() {
  if (we_own_it()) {
    std::lock_guard<std::mutex> hold(mu_);
    if (own_text_) return *own_text_;
  }
  // The owner's best text form; an owner that cannot list its targets may still give UTF-8.
  std::vector<std::string> order = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING",
                                    "text/plain"};
  auto offered = targets();
  for (const auto& target : order) {
    // With a list of targets, those not on it are skipped without a request. Without one, each is
    // tried in turn, and a silent owner can cost up to REPLY_TIMEOUT per try.
    if (offered && std::find(offered->begin(), offered->end(), target) == offered->end()) continue;
    std::string type;
    std::optional<std::string> data = read_target(target, &type);
    if (!data) {
      if (offered) return std::nullopt;  // offered but unreadable: a failed read
      continue;
    }
    // The delivered type decides the decoding, not the target asked for: text/plain answered with
    // type STRING is still converted from Latin-1.
    if (type == "STRING") return clipboard_text_from_bytes(latin1_to_utf8(*data));
    return clipboard_text_from_bytes(*data);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> LinuxClipboard::write_text(const std::string& text) {
  // Keeps writers apart for the whole call. mu_ cannot serve for that: the event thread needs it
  // to count the very change this call waits for.
  std::lock_guard<std::mutex> one_writer(write_mu_);
  Owner& o = *owner_;
  std::uint32_t before = 0;
  {
    std::lock_guard<std::mutex> hold(mu_);
    // Stored before the ownership is claimed, because a request may arrive as soon as the server
    // has made the change.
    own_text_ = std::make_shared<const std::string>(text);
    before = seq_;
  }
  XSetSelectionOwner(o.d, o.clipboard, o.win, CurrentTime);
  // A round trip: the server has now made the change (and told the event thread).
  if (XGetSelectionOwner(o.d, o.clipboard) != o.win) return std::nullopt;
  std::unique_lock<std::mutex> hold(mu_);
  // Waits until the event thread has counted this write, so the number returned already includes
  // it and the caller can tell its own change from later ones.
  bool seen = changed_.wait_for(hold, OWN_CHANGE_TIMEOUT,
                                [&] { return seq_ != before && last_owner_ == o.win; });
  if (!seen) {
    // No owner-change notice came: count the change here.
    seq_ = next_seq(seq_);
    last_owner_ = o.win;
    changed_.notify_all();
  }
  return seq_;
}

}  // namespace qb::lx
