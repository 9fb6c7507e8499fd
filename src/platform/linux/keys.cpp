// Keycodes from keysyms under the layout loaded now, and the paste keys typed
// with them. A layout may lack the key altogether (Russian alone has no Latin V)
// or hold it only in another group (us,ru while Russian is on).
#include "platform/linux/keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/linux/lx.h"

namespace qb::lx {

int key_group(const KeyDef& key, int group) {
  int n = static_cast<int>(key.groups.size());
  if (n == 0) return 0;
  if (group >= 0 && group < n) return group;
  switch (key.outOfRange) {
    case KeyDef::OutOfRange::Clamp:
      return group < 0 ? 0 : n - 1;
    case KeyDef::OutOfRange::Redirect:
      return key.redirectGroup >= 0 && key.redirectGroup < n ? key.redirectGroup : 0;
    case KeyDef::OutOfRange::Wrap:
      break;
  }
  return ((group % n) + n) % n;
}

namespace {

unsigned long level_one(const KeyDef& key, int group) {
  if (key.groups.empty()) return 0;
  const std::vector<unsigned long>& levels = key.groups[static_cast<std::size_t>(group)];
  return levels.empty() ? 0 : levels[0];
}

bool has_symbols(const KeyDef& key) {
  for (const auto& levels : key.groups)
    for (unsigned long s : levels)
      if (s != 0) return true;
  return false;
}

std::size_t group_count(const KeyMap& map) {
  std::size_t n = 0;
  for (const KeyDef& k : map.keys) n = std::max(n, k.groups.size());
  return n;
}

}  // namespace

std::optional<int> keycode_for(const KeyMap& map, unsigned long sym) {
  if (sym == 0) return std::nullopt;
  std::size_t groups = group_count(map);
  for (std::size_t g = 0; g < groups; ++g) {
    std::size_t width = 0;
    for (const KeyDef& k : map.keys)
      if (g < k.groups.size()) width = std::max(width, k.groups[g].size());
    for (std::size_t level = 0; level < width; ++level)
      for (std::size_t i = 0; i < map.keys.size(); ++i) {
        const KeyDef& k = map.keys[i];
        if (g < k.groups.size() && level < k.groups[g].size() && k.groups[g][level] == sym)
          return map.minCode + static_cast<int>(i);
      }
  }
  return std::nullopt;
}

TypingKey typing_key_for(const KeyMap& map, int current_group, unsigned long sym) {
  if (sym == 0) return {};
  for (std::size_t i = 0; i < map.keys.size(); ++i) {
    const KeyDef& k = map.keys[i];
    if (level_one(k, key_group(k, current_group)) == sym)
      return {TypingKey::Way::Direct, map.minCode + static_cast<int>(i), 0};
  }
  // A group of the layout itself: every key of the keyboard is read in it, so it
  // must be one the keyboard has (a group only this key has would wrap away).
  std::size_t groups = group_count(map);
  for (std::size_t g = 0; g < groups; ++g)
    for (std::size_t i = 0; i < map.keys.size(); ++i) {
      const KeyDef& k = map.keys[i];
      if (g < k.groups.size() && level_one(k, static_cast<int>(g)) == sym)
        return {TypingKey::Way::Group, map.minCode + static_cast<int>(i), static_cast<int>(g)};
    }
  // From the top: the low codes without symbols are more often real keys.
  for (std::size_t i = map.keys.size(); i-- > 0;)
    if (!has_symbols(map.keys[i]))
      return {TypingKey::Way::Remap, map.minCode + static_cast<int>(i), 0};
  return {};
}

KeyMap read_keymap(Display* d) {
  KeyMap map;
  XkbDescPtr x = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (!x) return map;  // no XKB: every X server of this century has it
  map.minCode = x->min_key_code;
  for (int c = x->min_key_code; c <= x->max_key_code; ++c) {
    KeyDef k;
    int groups = XkbKeyNumGroups(x, c);
    for (int g = 0; g < groups; ++g) {
      std::vector<unsigned long> levels;
      for (int l = 0; l < XkbKeyGroupWidth(x, c, g); ++l)
        levels.push_back(XkbKeySymEntry(x, c, l, g));
      k.groups.push_back(levels);
    }
    unsigned char info = XkbKeyGroupInfo(x, c);
    if (XkbOutOfRangeGroupAction(info) == XkbClampIntoRange)
      k.outOfRange = KeyDef::OutOfRange::Clamp;
    else if (XkbOutOfRangeGroupAction(info) == XkbRedirectIntoRange)
      k.outOfRange = KeyDef::OutOfRange::Redirect;
    k.redirectGroup = XkbOutOfRangeGroupNumber(info);
    map.keys.push_back(k);
  }
  XkbFreeKeyboard(x, 0, True);
  return map;
}

namespace {

constexpr auto PING_TIMEOUT = std::chrono::milliseconds(1000);
// A window that cannot be pinged gets this long to read the keymap.
constexpr auto KEYMAP_GRACE = std::chrono::milliseconds(250);

void set_key(Display* d, int code, KeySym sym) {
  KeySym syms[2] = {sym, sym == NoSymbol ? KeySym{NoSymbol} : KeySym{XK_V}};
  XChangeKeyboardMapping(d, code, sym == NoSymbol ? 1 : 2, syms, 1);
  XSync(d, False);
}

bool answers_ping(Display* d, Window w) {
  Atom ping = XInternAtom(d, "_NET_WM_PING", False);
  Atom* protocols = nullptr;
  int n = 0;
  bool yes = false;
  if (XGetWMProtocols(d, w, &protocols, &n)) {
    yes = std::find(protocols, protocols + n, ping) != protocols + n;
    XFree(protocols);
  }
  return yes;
}

// A client looks the keymap up again when it reaches our keys, not when they are
// sent: the temporary key must stay until the window in front has read them. Its
// answer to a ping sent after the keys says so (a client reads its events in order).
void wait_until_keys_read(Display* d, Window front) {
  if (front == 0 || !answers_ping(d, front)) {
    std::this_thread::sleep_for(KEYMAP_GRACE);
    return;
  }
  Window root = DefaultRootWindow(d);
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom ping = XInternAtom(d, "_NET_WM_PING", False);
  XSelectInput(d, root, SubstructureNotifyMask);
  static long stamp = 1;
  long mine = ++stamp;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = front;
  ev.xclient.message_type = protocols;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(ping);
  ev.xclient.data.l[1] = mine;
  ev.xclient.data.l[2] = static_cast<long>(front);
  XSendEvent(d, front, False, NoEventMask, &ev);
  XFlush(d);
  auto deadline = std::chrono::steady_clock::now() + PING_TIMEOUT;
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    while (!answered && XPending(d) > 0) {
      XEvent got;
      XNextEvent(d, &got);
      answered = got.type == ClientMessage && got.xclient.message_type == protocols &&
                 got.xclient.data.l[0] == static_cast<long>(ping) &&
                 got.xclient.data.l[1] == mine && got.xclient.data.l[2] == static_cast<long>(front);
    }
    if (answered) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::max<long>(1, left.count())));
  }
  XSelectInput(d, root, NoEventMask);
  XSync(d, True);  // this connection reads no other events
}

std::optional<int> first_code(const KeyMap& map, std::initializer_list<KeySym> syms) {
  for (KeySym s : syms)
    if (auto c = keycode_for(map, s)) return c;
  return std::nullopt;
}

void fake_key(Display* d, int code, bool down) {
  XTestFakeKeyEvent(d, static_cast<unsigned>(code), down ? True : False, CurrentTime);
}

}  // namespace

bool type_paste_keys(Display* d, unsigned long front) {
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) return false;
  XkbStateRec state{};
  bool xkb = XkbGetState(d, XkbUseCoreKbd, &state) == Success;
  KeyMap map = read_keymap(d);
  TypingKey v = typing_key_for(map, xkb ? state.group : 0, XK_v);
  std::optional<int> ctrl = first_code(map, {XK_Control_L, XK_Control_R});
  if (v.way == TypingKey::Way::Absent || !ctrl) return false;
  if (v.way == TypingKey::Way::Group && !xkb) return false;
  // Held modifiers would turn Ctrl+V into another shortcut: release them first.
  for (KeySym s : {XK_Alt_L, XK_Alt_R, XK_Shift_L, XK_Shift_R, XK_Super_L, XK_Super_R, XK_Meta_L,
                   XK_Meta_R, XK_ISO_Level3_Shift})
    if (auto c = keycode_for(map, s)) fake_key(d, *c, false);
  if (v.way == TypingKey::Way::Remap) set_key(d, v.code, XK_v);
  if (v.way == TypingKey::Way::Group) {
    // The effective group is base + latched + locked: lock what makes it v's group.
    int n = static_cast<int>(std::max<std::size_t>(1, group_count(map)));
    int lock = ((v.group - state.base_group - state.latched_group) % n + n) % n;
    XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(lock));
  }
  fake_key(d, *ctrl, true);
  fake_key(d, v.code, true);
  fake_key(d, v.code, false);
  fake_key(d, *ctrl, false);
  if (v.way == TypingKey::Way::Group)
    XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(state.locked_group));
  XSync(d, False);
  if (v.way == TypingKey::Way::Remap) {
    wait_until_keys_read(d, static_cast<Window>(front));
    set_key(d, v.code, NoSymbol);
  }
  return true;
}

}  // namespace qb::lx
