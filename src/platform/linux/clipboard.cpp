// The X CLIPBOARD selection. A thread on a private connection counts owner
// changes (XFixes); reads happen on the caller's thread over a connection of
// their own with time-outs, so a slow or dead owner never blocks the main loop.
// Writes make the program the owner through GTK, which serves the text on the
// main thread.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>
#include <poll.h>

#include <chrono>
#include <climits>

#include "board/fatal.h"
#include "platform/linux/lx.h"
#include "platform/linux/util.h"

namespace qb::lx {

namespace {

using Clock = std::chrono::steady_clock;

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
  Display* d = nullptr;
  Window win = 0;
  Atom clipboard = 0, prop = 0, incr = 0;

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
      if (after == 0 || n == 0) break;
    }
    XDeleteProperty(d, win, prop);
    XFlush(d);
    return out;
  }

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
      bool chunk = wait_event(d, ev, Clock::now() + CHUNK_TIMEOUT, [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == win && e.xproperty.atom == prop &&
               e.xproperty.state == PropertyNewValue;
      });
      if (!chunk) return std::nullopt;
      std::optional<std::string> part = take_property(type);
      if (!part) return std::nullopt;
      if (part->empty()) return out;
      out += *part;
      if (out.size() > MAX_READ_BYTES) return std::nullopt;
    }
  }
};

std::uint32_t next_seq(std::uint32_t s) {
  ++s;
  if (s == UNUSED_SEQ || s == 0) s = 1;
  return s;
}

}  // namespace

void LinuxClipboard::start() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) fatal("cannot open the X display for the clipboard");
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(d, &event_base, &error_base))
    fatal("the X server lacks the XFixes extension, needed to follow the clipboard");
  XFixesSelectSelectionInput(d, DefaultRootWindow(d), XInternAtom(d, "CLIPBOARD", False),
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XFlush(d);
  try {
    std::thread([this, d] { watch_owner_changes(d); }).detach();
  } catch (const std::exception& e) {
    fatal(std::string("cannot start the clipboard thread: ") + e.what());
  }
}

void LinuxClipboard::watch_owner_changes(Display* d) {
  int event_base = 0, error_base = 0;
  XFixesQueryExtension(d, &event_base, &error_base);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type != event_base + XFixesSelectionNotify) continue;
    auto* sel = reinterpret_cast<XFixesSelectionNotifyEvent*>(&ev);
    {
      std::lock_guard<std::mutex> hold(mu_);
      seq_ = next_seq(seq_);
      last_owner_ = sel->subtype == XFixesSetSelectionOwnerNotify ? sel->owner : 0;
    }
    changed_.notify_all();
  }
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
  return own_window_ != 0 && last_owner_ == own_window_;
}

std::optional<std::vector<std::string>> LinuxClipboard::targets() {
  std::uint32_t seq = sequence_number();
  {
    std::lock_guard<std::mutex> hold(mu_);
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
      out = std::move(names);
    }
  }
  std::lock_guard<std::mutex> hold(mu_);
  targets_seq_ = seq;
  targets_ = out;
  return out;
}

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
    return own_text_;
  }
  // The owner's best text form; an owner that cannot list its targets may still give UTF-8.
  std::vector<std::string> order = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING",
                                    "text/plain"};
  auto offered = targets();
  for (const auto& target : order) {
    if (offered && std::find(offered->begin(), offered->end(), target) == offered->end()) continue;
    std::string type;
    std::optional<std::string> data = read_target(target, &type);
    if (!data) {
      if (offered) return std::nullopt;  // offered but unreadable: a failed read
      continue;
    }
    if (type == "STRING") return clipboard_text_from_bytes(latin1_to_utf8(*data));
    return clipboard_text_from_bytes(*data);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> LinuxClipboard::write_text(const std::string& text) {
  // GTK serves the text from the main thread while the program owns the clipboard.
  return on_main<std::optional<std::uint32_t>>(loop_, [&]() -> std::optional<std::uint32_t> {
    GdkDisplay* gd = gdk_display_get_default();
    if (!gd) return std::nullopt;
    std::uint32_t before = sequence_number();
    GtkClipboard* clip = gtk_clipboard_get_for_display(gd, GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clip, text.data(), static_cast<gint>(text.size()));
    Display* xd = GDK_DISPLAY_XDISPLAY(gd);
    // A round trip: the server has now made the change (and told the watcher thread).
    Window owner = XGetSelectionOwner(xd, XInternAtom(xd, "CLIPBOARD", False));
    if (owner == None) return std::nullopt;
    std::unique_lock<std::mutex> hold(mu_);
    own_text_ = text;
    own_window_ = owner;
    bool seen = changed_.wait_for(hold, OWN_CHANGE_TIMEOUT,
                                  [&] { return seq_ != before && last_owner_ == owner; });
    if (!seen) {
      // No owner-change event came (no XFixes notice): count the change ourselves.
      seq_ = next_seq(seq_);
      last_owner_ = owner;
      changed_.notify_all();
    }
    return seq_;
  });
}

}  // namespace qb::lx
