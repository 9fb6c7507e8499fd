// Reading other programs' CLIPBOARD. Each read runs on the caller's thread over a
// connection of its own with time-outs, and gives up once the clipboard changed owner,
// so a slow or dead owner never blocks anything, and nothing of an abandoned transfer
// outlives it. The program's own text is answered from memory.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>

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
// Far above the largest text the program keeps; a bound on memory, not a rule.
constexpr std::size_t MAX_READ_BYTES = std::size_t(256) << 20;
// What the privacy probes need of a target: a DWORD, or a short hint such as "secret".
constexpr std::size_t PROBE_BYTES = 4096;
constexpr std::size_t TARGETS_BYTES = 64 * 1024;
// Largest piece asked of the server at once, in 32-bit units.
constexpr long PROPERTY_PIECE = 1 << 18;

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

}  // namespace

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

}  // namespace qb::lx
