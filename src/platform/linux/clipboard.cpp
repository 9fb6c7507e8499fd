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

using platform::ClipboardText;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto REPLY_TIMEOUT = std::chrono::milliseconds(1000);
constexpr auto CHUNK_TIMEOUT = std::chrono::milliseconds(2000);
// One read, all its pieces together: an owner that drips its text is given up on.
constexpr auto READ_DEADLINE = std::chrono::milliseconds(3000);
// How soon a read notices that the clipboard changed owner and it is of no use any more.
constexpr auto SUPERSEDED_CHECK = std::chrono::milliseconds(50);
constexpr auto OWN_CHANGE_TIMEOUT = std::chrono::milliseconds(1000);
// How long the session's clipboard keeper is given to take our text at exit.
constexpr auto KEEP_TIMEOUT = std::chrono::milliseconds(1500);
// Far above the largest text the program keeps; a bound on memory, not a rule.
constexpr std::size_t MAX_READ_BYTES = std::size_t(256) << 20;
// What the privacy probes need of a target: a DWORD, or a short hint such as "secret".
constexpr std::size_t PROBE_BYTES = 4096;
constexpr std::size_t TARGETS_BYTES = 64 * 1024;
// Largest piece asked of the server at once, in 32-bit units.
constexpr long PROPERTY_PIECE = 1 << 18;
// The sequence value that marks "no write yet" above the seam.
constexpr std::uint32_t UNUSED_SEQ = 0xFFFFFFFFu;

// Waits for an event that match accepts, until the deadline or until stop says so.
bool wait_event(Display* d, XEvent& ev, Clock::time_point deadline,
                const std::function<bool(const XEvent&)>& match,
                const std::function<bool()>& stop) {
  for (;;) {
    while (XPending(d) > 0) {
      XNextEvent(d, &ev);
      if (match(ev)) return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || stop()) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min(left, SUPERSEDED_CHECK).count()));
  }
}

std::uint32_t le32(std::string_view b) {
  auto at = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[k]));
  };
  return at(0) | (at(1) << 8) | (at(2) << 16) | (at(3) << 24);
}

// A target's value as read: its bytes (format 32 items as 4 bytes each), no more than
// asked for, and the whole value's size.
struct Value {
  std::string bytes;
  std::uint64_t size = 0;
  Atom type = None;
};

// One read of a selection target on a private connection of its own: whatever becomes
// of an abandoned transfer (late pieces, the owner's property writes) ends with it.
struct Reader {
  Display* d = nullptr;
  Window win = 0;
  Atom clipboard = 0, prop = 0, incr = 0;
  Clock::time_point deadline = Clock::now() + READ_DEADLINE;
  std::function<bool()> superseded = [] { return false; };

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

  bool wait(XEvent& ev, std::chrono::milliseconds timeout,
            const std::function<bool(const XEvent&)>& match) {
    return wait_event(d, ev, std::min(deadline, Clock::now() + timeout), match, superseded);
  }

  // The property's value, no more than max bytes of it (the server keeps the rest), then
  // deletes it; a length of 0 tells the type and the whole size without any data.
  std::optional<Value> take_property(std::size_t max) {
    Value v;
    Atom t = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, win, prop, 0, 0, False, AnyPropertyType, &t, &format, &n, &after,
                           &data) != Success)
      return std::nullopt;
    if (data) XFree(data);
    v.type = t;
    v.size = after;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(after, max));
    long offset = 0;  // in 32-bit units
    while (v.bytes.size() < want) {
      const long length =
          std::min<long>(PROPERTY_PIECE, static_cast<long>((want - v.bytes.size() + 3) / 4));
      data = nullptr;
      if (XGetWindowProperty(d, win, prop, offset, length, False, AnyPropertyType, &t, &format, &n,
                             &after, &data) != Success)
        return std::nullopt;
      const std::size_t before = v.bytes.size();
      if (format == 32) {
        auto* longs = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = 0; i < n; ++i) {
          std::uint32_t x = static_cast<std::uint32_t>(longs[i]);
          char b[4] = {char(x & 0xFF), char((x >> 8) & 0xFF), char((x >> 16) & 0xFF),
                       char((x >> 24) & 0xFF)};
          v.bytes.append(b, 4);
        }
      } else if (format == 16) {
        v.bytes.append(reinterpret_cast<char*>(data), n * 2);
      } else if (data) {
        v.bytes.append(reinterpret_cast<char*>(data), n);
      }
      if (data) XFree(data);
      if (v.bytes.size() == before) break;
      offset += static_cast<long>((v.bytes.size() - before) / 4);
    }
    if (v.bytes.size() > want) v.bytes.resize(want);
    XDeleteProperty(d, win, prop);
    XFlush(d);
    return v;
  }

  // The target's value, no more than max bytes of it: a longer one is given up on as soon
  // as its size is known, with only its start read.
  std::optional<Value> read(Atom target, std::size_t max) {
    XConvertSelection(d, clipboard, target, prop, win, CurrentTime);
    XFlush(d);
    XEvent ev;
    bool got = wait(ev, REPLY_TIMEOUT, [&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == win;
    });
    if (!got || ev.xselection.property == None) return std::nullopt;
    std::optional<Value> first = take_property(max);
    if (!first || first->type != incr) return first;
    // INCR: the owner sends pieces, each after we delete the previous one (take_property
    // did); an empty piece ends the transfer. The first value is the size, a lower bound.
    const std::uint64_t hint = first->bytes.size() >= 4 ? le32(first->bytes) : 0;
    Value out;
    std::uint64_t received = 0;
    for (;;) {
      bool piece = wait(ev, CHUNK_TIMEOUT, [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == win && e.xproperty.atom == prop &&
               e.xproperty.state == PropertyNewValue;
      });
      if (!piece) {
        // Too slow, but already known to be too long: what came of its start is enough.
        if (hint <= max || superseded()) return std::nullopt;
        out.size = hint;
        return out;
      }
      std::optional<Value> part = take_property(max - out.bytes.size());
      if (!part) return std::nullopt;
      out.type = part->type;
      if (part->size == 0) {
        out.size = out.bytes.size();
        return out;
      }
      out.bytes += part->bytes;
      received += part->size;
      if (received > max) {
        out.size = std::max(hint, received);
        return out;
      }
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

struct LinuxClipboard::Owner {
  Display* d = nullptr;
  ::Window win = 0;
  int fixes_event = 0;
  std::size_t chunk = 0;  // the largest property written at once
  Atom clipboard, targets, multiple, timestamp, utf8, text_plain_utf8, string, text, incr,
      atom_type;
  Atom stamp;  // the property whose empty appends ask the server for the time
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
  o->multiple = XInternAtom(d, "MULTIPLE", False);
  o->timestamp = XInternAtom(d, "TIMESTAMP", False);
  o->stamp = XInternAtom(d, "QB_TIMESTAMP", False);
  o->utf8 = XInternAtom(d, "UTF8_STRING", False);
  o->text_plain_utf8 = XInternAtom(d, "text/plain;charset=utf-8", False);
  o->string = XA_STRING;
  o->text = XInternAtom(d, "TEXT", False);
  o->incr = XInternAtom(d, "INCR", False);
  o->atom_type = XA_ATOM;
  long max_request = XExtendedMaxRequestSize(d);
  if (max_request == 0) max_request = XMaxRequestSize(d);
  o->chunk = std::min<std::size_t>(static_cast<std::size_t>(max_request) * 4 - 256, 256 * 1024);
  XSelectInput(d, o->win, PropertyChangeMask);
  XFixesSelectSelectionInput(d, DefaultRootWindow(d), o->clipboard,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XFlush(d);
  owner_ = o;
  try {
    std::thread([this] { run_events(); }).detach();
  } catch (const std::exception& e) {
    fatal(std::string("cannot start the clipboard thread: ") + e.what());
  }
}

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
        last_owner_ = sel->subtype == XFixesSetSelectionOwnerNotify ? sel->owner : 0;
      }
      changed_.notify_all();
    } else if (ev.type == SelectionRequest) {
      serve_request(&ev.xselectionrequest);
    } else if (ev.type == PropertyNotify && ev.xproperty.window == owner_->win &&
               ev.xproperty.atom == owner_->stamp) {
      {
        std::lock_guard<std::mutex> hold(mu_);
        server_time_ = ev.xproperty.time;
        ++server_times_;
      }
      changed_.notify_all();
    } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
      continue_transfer(&ev.xproperty);
    } else if (ev.type == SelectionNotify) {
      // This connection converts nothing but SAVE_TARGETS: the keeper is done with it.
      {
        std::lock_guard<std::mutex> hold(mu_);
        kept_ = true;
      }
      changed_.notify_all();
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

// One target into the requestor's property; false when we have no such target.
bool LinuxClipboard::convert(unsigned long requestor, unsigned long target, unsigned long property,
                             const Owned& owned) {
  Owner& o = *owner_;
  if (target == o.targets) {
    Atom offered[] = {o.targets,         o.multiple, o.timestamp, o.utf8,
                      o.text_plain_utf8, o.string,   o.text};
    XChangeProperty(o.d, requestor, property, o.atom_type, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(offered), std::size(offered));
    return true;
  }
  if (target == o.timestamp) {
    long since = static_cast<long>(owned.since);
    XChangeProperty(o.d, requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&since), 1);
    return true;
  }
  const std::shared_ptr<const std::string>& text = owned.text;
  if (target != o.utf8 && target != o.text_plain_utf8 && target != o.text && target != o.string)
    return false;
  std::shared_ptr<const std::string> data =
      target == o.string ? std::make_shared<const std::string>(utf8_to_latin1(*text)) : text;
  Atom type = target == o.string ? o.string : target == o.text ? o.utf8 : target;
  if (data->size() > o.chunk) {
    // Too big for one request: the INCR protocol, one chunk per deletion.
    for (auto it = o.transfers.begin(); it != o.transfers.end();) {
      it = Clock::now() - it->second.started > std::chrono::seconds(30) ? o.transfers.erase(it)
                                                                        : std::next(it);
    }
    XSelectInput(o.d, requestor, PropertyChangeMask);
    long size = static_cast<long>(data->size());
    XChangeProperty(o.d, requestor, property, o.incr, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&size), 1);
    o.transfers[{requestor, property}] = Owner::Transfer{data, type, 0, Clock::now()};
  } else {
    XChangeProperty(o.d, requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data->data()),
                    static_cast<int>(data->size()));
  }
  return true;
}

// MULTIPLE: the requestor's property lists (target, property) pairs; each is converted,
// and a pair we cannot serve gets None as its property.
bool LinuxClipboard::convert_multiple(unsigned long requestor, unsigned long property,
                                      const Owned& owned) {
  Owner& o = *owner_;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(o.d, requestor, property, 0, 1024, False, AnyPropertyType, &type, &format,
                         &n, &after, &data) != Success ||
      !data || format != 32) {
    if (data) XFree(data);
    return false;
  }
  std::vector<Atom> pairs(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + n);
  XFree(data);
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (pairs[i + 1] == None || pairs[i] == o.multiple ||
        !convert(requestor, pairs[i], pairs[i + 1], owned))
      pairs[i + 1] = None;
  }
  XChangeProperty(o.d, requestor, property, type, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
  return true;
}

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
  Owned owned;
  {
    std::lock_guard<std::mutex> hold(mu_);
    owned = owned_;
  }
  bool served = false;
  if (owned.text && r.selection == o.clipboard) {
    // Clipboard keepers fetch what they keep with MULTIPLE.
    served = r.target == o.multiple
                 ? r.property != None && convert_multiple(r.requestor, n.property, owned)
                 : convert(r.requestor, r.target, n.property, owned);
  }
  if (!served) n.property = None;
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

bool LinuxClipboard::we_own_it() {
  std::lock_guard<std::mutex> hold(mu_);
  return owned_.text && last_owner_ == owner_->win;
}

// Every read gives up as soon as the clipboard has a new owner: its answer would be
// thrown away, and the change that superseded it is waiting to be read.
std::function<bool()> LinuxClipboard::superseded_from_now() {
  const std::uint32_t seq = sequence_number();
  return [this, seq] { return sequence_number() != seq; };
}

std::optional<std::vector<std::string>> LinuxClipboard::targets() {
  std::uint32_t seq = sequence_number();
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (targets_seq_ == seq && targets_) return targets_;
  }
  std::optional<std::vector<std::string>> out;
  Reader r;
  r.superseded = superseded_from_now();
  if (r.open()) {
    std::optional<Value> raw = r.read(XInternAtom(r.d, "TARGETS", False), TARGETS_BYTES);
    if (raw && raw->type == XA_ATOM) {
      std::vector<Atom> atoms;
      for (std::size_t i = 0; i + 4 <= raw->bytes.size(); i += 4)
        atoms.push_back(le32(std::string_view(raw->bytes).substr(i, 4)));
      std::vector<std::string> names;
      std::vector<char*> got(atoms.size(), nullptr);
      // One atom the server does not know fails the call, yet every other name is given
      // (and must be freed): an owner's odd entry must not hide the text it offers.
      if (!atoms.empty())
        XGetAtomNames(r.d, atoms.data(), static_cast<int>(atoms.size()), got.data());
      for (char* n : got) {
        if (n) {
          names.emplace_back(n);
          XFree(n);
        }
      }
      out = std::move(names);
    }
  }
  std::lock_guard<std::mutex> hold(mu_);
  targets_seq_ = seq;
  targets_ = out;
  return out;
}

std::optional<LinuxClipboard::TargetValue> LinuxClipboard::read_target(const std::string& target,
                                                                       std::size_t max_bytes) {
  Reader r;
  r.superseded = superseded_from_now();
  if (!r.open()) return std::nullopt;
  std::optional<Value> v = r.read(XInternAtom(r.d, target.c_str(), False), max_bytes);
  if (!v) return std::nullopt;
  TargetValue out{std::move(v->bytes), v->size, ""};
  char* n = v->type != None ? XGetAtomName(r.d, v->type) : nullptr;
  if (n) {
    out.type = n;
    XFree(n);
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
  std::optional<TargetValue> data = read_target(name, 4);
  if (!data || data->bytes.size() < 4) return std::nullopt;
  return le32(data->bytes);
}

std::optional<std::string> LinuxClipboard::format_text(const std::string& name) {
  if (!format_available(name)) return std::nullopt;
  std::optional<TargetValue> data = read_target(name, PROBE_BYTES);
  if (!data || data->size > data->bytes.size()) return std::nullopt;
  return clipboard_text_from_bytes(data->bytes);
}

std::optional<std::string> LinuxClipboard::read_text() {
  std::optional<ClipboardText> read = read_text_up_to(MAX_READ_BYTES);
  if (!read || read->size > read->text.size()) return std::nullopt;
  return std::move(read->text);
}

std::optional<ClipboardText> LinuxClipboard::read_text_up_to(std::size_t max_bytes) {
  if (we_own_it()) {
    std::lock_guard<std::mutex> hold(mu_);
    if (owned_.text) return ClipboardText{owned_.text->substr(0, max_bytes), owned_.text->size()};
  }
  // The owner's best text form; an owner that cannot list its targets may still give UTF-8.
  std::vector<std::string> order = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING",
                                    "text/plain"};
  auto offered = targets();
  for (const auto& target : order) {
    if (offered && std::find(offered->begin(), offered->end(), target) == offered->end()) continue;
    std::optional<TargetValue> data = read_target(target, max_bytes);
    if (!data) {
      if (offered) return std::nullopt;  // offered but unreadable: a failed read
      continue;
    }
    const bool cut = data->size > data->bytes.size();
    std::string text = clipboard_text_from_bytes(
        data->type == "STRING" ? latin1_to_utf8(data->bytes) : data->bytes);
    // A NUL within the start ends the text there: then it is whole after all.
    const bool ended = data->bytes.find('\0') != std::string::npos;
    // A cut text stays longer than what was read of it, whatever its conversion made of it.
    const std::uint64_t size =
        cut && !ended ? std::max<std::uint64_t>(data->size, text.size() + 1) : text.size();
    return ClipboardText{std::move(text), size};
  }
  return std::nullopt;
}

// The selection conventions: ownership is taken at a time the server gave, which the
// owner then tells as TIMESTAMP. An empty append to a property of our own window makes
// the server send a PropertyNotify stamped with its time (to the event thread).
std::optional<unsigned long> LinuxClipboard::server_time() {
  Owner& o = *owner_;
  std::uint64_t before = 0;
  {
    std::lock_guard<std::mutex> hold(mu_);
    before = server_times_;
  }
  XChangeProperty(o.d, o.win, o.stamp, o.stamp, 8, PropModeAppend, nullptr, 0);
  XFlush(o.d);
  std::unique_lock<std::mutex> hold(mu_);
  if (!changed_.wait_for(hold, OWN_CHANGE_TIMEOUT, [&] { return server_times_ != before; }))
    return std::nullopt;
  return server_time_;
}

std::optional<std::uint32_t> LinuxClipboard::write_text(const std::string& text) {
  std::lock_guard<std::mutex> one_writer(write_mu_);
  Owner& o = *owner_;
  const std::optional<unsigned long> now = server_time();
  if (!now) return std::nullopt;
  std::uint32_t before = 0;
  {
    std::lock_guard<std::mutex> hold(mu_);
    owned_ = Owned{std::make_shared<const std::string>(text), *now};
    before = seq_;
  }
  XSetSelectionOwner(o.d, o.clipboard, o.win, *now);
  // A round trip: the server has now made the change (and told the event thread).
  if (XGetSelectionOwner(o.d, o.clipboard) != o.win) return std::nullopt;
  std::unique_lock<std::mutex> hold(mu_);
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

// The freedesktop clipboard manager protocol: the keeper owns CLIPBOARD_MANAGER; asked
// to convert it to SAVE_TARGETS it fetches the listed targets from us (served by the
// event thread meanwhile), takes CLIPBOARD itself and then answers.
void LinuxClipboard::keep_after_exit() {
  if (!owner_ || !we_own_it()) return;
  Owner& o = *owner_;
  const Atom manager = XInternAtom(o.d, "CLIPBOARD_MANAGER", False);
  if (XGetSelectionOwner(o.d, manager) == None) return;  // no keeper in this session
  const Atom prop = XInternAtom(o.d, "QB_SAVE_TARGETS", False);
  Atom kept[] = {o.utf8, o.text_plain_utf8, o.string, o.text};
  XChangeProperty(o.d, o.win, prop, o.atom_type, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(kept), 4);
  {
    std::lock_guard<std::mutex> hold(mu_);
    kept_ = false;
  }
  XConvertSelection(o.d, manager, XInternAtom(o.d, "SAVE_TARGETS", False), prop, o.win,
                    CurrentTime);
  XFlush(o.d);
  std::unique_lock<std::mutex> hold(mu_);
  changed_.wait_for(hold, KEEP_TIMEOUT, [&] { return kept_; });
}

}  // namespace qb::lx
