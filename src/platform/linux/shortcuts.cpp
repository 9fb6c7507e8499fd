// Global shortcuts: passive key grabs on the root window, read from GDK's own
// connection on the main thread, and taken again whenever the keyboard map changes.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "platform/linux/keys.h"
#include "platform/linux/lx.h"
#include "platform/linux/util.h"

namespace qb::lx {

namespace {

// A registered shortcut. Its grab follows the keyboard map: code is where the
// key sits now, 0 while the layout has no such key or another client holds it.
struct Grab {
  Hotkey hotkey;
  unsigned long sym = 0;
  unsigned mods = 0;
  KeyCode code = 0;
  // Set by the first matching press and cleared by the release; it tells auto-repeat and stray
  // releases from real ones.
  bool down = false;
};

// Main thread only.
std::vector<Grab> grabs;
std::function<void(const Hotkey&, KeyState)> handler;
bool filter_installed = false;
int xkb_event_base = -1;
guint regrab_source = 0;

// Caps Lock and Num Lock must not stop a shortcut: grab every combination.
constexpr unsigned LOCK_VARIANTS[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// The modifiers compared on a press. Masking drops the lock bits: Ctrl with Num Lock on arrives as
// ControlMask | Mod2Mask and still equals a grab stored as ControlMask.
constexpr unsigned RELEVANT = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

bool is_mapping_change(const XEvent* ev) {
  if (ev->type == MappingNotify) return ev->xmapping.request == MappingKeyboard;
  if (xkb_event_base < 0 || ev->type != xkb_event_base) return false;
  int kind = reinterpret_cast<const XkbAnyEvent*>(ev)->xkb_type;
  return kind == XkbNewKeyboardNotify || kind == XkbMapNotify;
}

gboolean regrab_all(gpointer);

GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
  auto* ev = static_cast<XEvent*>(xevent);
  if (is_mapping_change(ev)) {
    // One layout switch sends several notices; GDK reads them too, so let them pass.
    if (!regrab_source) regrab_source = g_idle_add(regrab_all, nullptr);
    return GDK_FILTER_CONTINUE;
  }
  if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
  for (Grab& g : grabs) {
    bool press = ev->type == KeyPress;
    if (g.code == 0 || g.code != ev->xkey.keycode) continue;
    // A release counts whatever modifiers are still held: they may go up first.
    if (press ? g.mods != (ev->xkey.state & RELEVANT) : !g.down) continue;
    // With detectable auto-repeat a held key repeats presses only: count the first.
    if (press && g.down) return GDK_FILTER_REMOVE;
    g.down = press;
    Hotkey h = g.hotkey;
    if (handler) handler(h, press ? KeyState::Pressed : KeyState::Released);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

std::optional<Grab> grab_for(const Hotkey& hotkey) {
  auto name = keysym_name(hotkey.key);
  if (!name) return std::nullopt;
  KeySym sym = XStringToKeysym(name->c_str());
  if (sym == NoSymbol) return std::nullopt;
  Grab g;
  g.hotkey = hotkey;
  g.sym = sym;
  g.mods = (hotkey.ctrl ? ControlMask : 0) | (hotkey.shift ? ShiftMask : 0) |
           (hotkey.alt ? Mod1Mask : 0) | (hotkey.super ? Mod4Mask : 0);
  return g;
}

void ungrab(GdkDisplay* gd, Grab& g) {
  if (g.code == 0) return;
  Display* d = GDK_DISPLAY_XDISPLAY(gd);
  gdk_x11_display_error_trap_push(gd);
  for (unsigned v : LOCK_VARIANTS) XUngrabKey(d, g.code, g.mods | v, DefaultRootWindow(d));
  XSync(d, False);
  gdk_x11_display_error_trap_pop_ignored(gd);
  g.code = 0;
  g.down = false;
}

// Grabs g's key where map has it; g.code stays 0 on failure.
std::string grab(GdkDisplay* gd, Grab& g, const KeyMap& map) {
  Display* d = GDK_DISPLAY_XDISPLAY(gd);
  std::optional<int> code = keycode_for(map, g.sym);
  if (!code) return "this key has no place on the keyboard";
  gdk_x11_display_error_trap_push(gd);
  for (unsigned v : LOCK_VARIANTS)
    XGrabKey(d, *code, g.mods | v, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  int error = gdk_x11_display_error_trap_pop(gd);
  g.code = static_cast<KeyCode>(*code);
  if (error != 0) {
    // BadAccess: another client holds the combination. Leave nothing half-grabbed.
    ungrab(gd, g);
    return error == BadAccess ? "held by another application" : "the key grab failed";
  }
  return "";
}

// The keys may have moved: release a key's old code and grab where it is now. A
// grab that fails stays registered and is tried again at the next change; the
// setting is not touched (start-up's fallbacks are for start-up only).
gboolean regrab_all(gpointer) {
  regrab_source = 0;
  GdkDisplay* gd = gdk_display_get_default();
  if (!gd) return G_SOURCE_REMOVE;
  KeyMap map = read_keymap(GDK_DISPLAY_XDISPLAY(gd));
  for (Grab& g : grabs) {
    std::optional<int> code = keycode_for(map, g.sym);
    if (g.code != 0 && code == g.code) continue;  // still there: keep the grab we hold
    bool was_in_force = g.code != 0;
    ungrab(gd, g);
    std::string error = grab(gd, g, map);
    if (!error.empty() && was_in_force)
      g_printerr("The shortcut on the key %s is not in force after the keyboard change: %s\n",
                 g.hotkey.key.c_str(), error.c_str());
  }
  return G_SOURCE_REMOVE;
}

void watch_keyboard(GdkDisplay* gd) {
  if (filter_installed) return;
  Display* d = GDK_DISPLAY_XDISPLAY(gd);
  XkbSetDetectableAutoRepeat(d, True, nullptr);
  int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (XkbQueryExtension(d, &opcode, &xkb_event_base, &error_base, &major, &minor)) {
    // GDK selects these for its own keymap too; adding them again changes nothing there.
    constexpr unsigned long mask = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(d, XkbUseCoreKbd, mask, mask);
  } else {
    xkb_event_base = -1;
  }
  gdk_window_add_filter(nullptr, on_x_event, nullptr);
  filter_installed = true;
}

std::string do_register(const Hotkey& hotkey) {
  GdkDisplay* gd = gdk_display_get_default();
  if (!gd) return "no display";
  for (const Grab& g : grabs)
    if (g.hotkey == hotkey) return "";
  std::optional<Grab> g = grab_for(hotkey);
  if (!g) return "this key has no place on the keyboard";
  watch_keyboard(gd);
  std::string error = grab(gd, *g, read_keymap(GDK_DISPLAY_XDISPLAY(gd)));
  if (!error.empty()) return error;
  grabs.push_back(*g);
  return "";
}

std::string do_unregister(const Hotkey& hotkey) {
  GdkDisplay* gd = gdk_display_get_default();
  if (!gd) return "no display";
  for (auto it = grabs.begin(); it != grabs.end(); ++it) {
    if (!(it->hotkey == hotkey)) continue;
    ungrab(gd, *it);
    grabs.erase(it);
    return "";
  }
  return "not registered";
}

}  // namespace

void LinuxShortcuts::set_handler(std::function<void(const Hotkey&, KeyState)> h) {
  loop_.call_on_main([&] { handler = std::move(h); });
}

std::string LinuxShortcuts::register_hotkey(const Hotkey& hotkey) {
  // Moves the work to the main thread, which owns grabs; a caller on another thread blocks until
  // the result is there.
  return on_main<std::string>(loop_, [&] { return do_register(hotkey); });
}

std::string LinuxShortcuts::unregister_hotkey(const Hotkey& hotkey) {
  return on_main<std::string>(loop_, [&] { return do_unregister(hotkey); });
}

}  // namespace qb::lx
