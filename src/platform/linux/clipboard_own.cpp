// Owning CLIPBOARD. A thread on a private connection counts owner changes (XFixes) and
// serves the program's own text while it owns the clipboard: the conventions' TARGETS,
// MULTIPLE and TIMESTAMP, INCR for long texts, and the hand-over to the session's keeper
// at exit. Nothing here waits for the main thread: writers may hold locks it wants.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <chrono>

#include "base/fatal.h"
#include "platform/linux/lx.h"

namespace qb::lx {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto OWN_CHANGE_TIMEOUT = std::chrono::milliseconds(1000);
// How long the session's clipboard keeper is given to take our text at exit.
constexpr auto KEEP_TIMEOUT = std::chrono::milliseconds(1500);
// The sequence value that marks "no write yet" above the seam.
constexpr std::uint32_t UNUSED_SEQ = 0xFFFFFFFFu;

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

void LinuxClipboard::continue_transfer(const void* property_event) {
  const auto& p = *static_cast<const XPropertyEvent*>(property_event);
  Owner& o = *owner_;
  auto it = o.transfers.find({p.window, p.atom});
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

void LinuxClipboard::wait_for_change(std::uint32_t seen, int timeout_ms) {
  std::unique_lock<std::mutex> hold(mu_);
  changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return seq_ != seen; });
}

bool LinuxClipboard::we_own_it() {
  std::lock_guard<std::mutex> hold(mu_);
  return owned_.text && last_owner_ == owner_->win;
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
