// Global shortcuts: passive key grabs on the root window, read from GDK's own
// connection on the main thread.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "platform/linux/lx.h"
#include "platform/linux/util.h"

namespace qb::lx {

namespace {

// One registered hotkey with the keycode and modifier mask it was grabbed under, so that releasing
// it names the same combination.
struct Grab {
  Hotkey hotkey;
  KeyCode code = 0;
  unsigned mods = 0;
  // Set by the first matching press and cleared by the release; it tells auto-repeat and stray
  // releases from real ones.
  bool down = false;
};

// Main thread only.
std::vector<Grab> grabs;
std::function<void(const Hotkey&, KeyState)> handler;
// The event filter is added at the first registration and stays, even when grabs becomes empty.
bool filter_installed = false;

// Caps Lock and Num Lock must not stop a shortcut: grab every combination.
constexpr unsigned LOCK_VARIANTS[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// The modifiers compared on a press. Masking drops the lock bits: Ctrl with Num Lock on arrives as
// ControlMask | Mod2Mask and still equals a grab stored as ControlMask.
constexpr unsigned RELEVANT = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
  auto* ev = static_cast<XEvent*>(xevent);
  if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
  for (Grab& g : grabs) {
    bool press = ev->type == KeyPress;
    if (g.code != ev->xkey.keycode) continue;
    // A release counts whatever modifiers are still held: they may go up first.
    if (press ? g.mods != (ev->xkey.state & RELEVANT) : !g.down) continue;
    // With detectable auto-repeat a held key repeats presses only: count the first.
    if (press && g.down) return GDK_FILTER_REMOVE;
    g.down = press;
    // A copy, because the handler may register or unregister a hotkey, which changes grabs and
    // would leave g dangling. Nothing after the call touches g.
    Hotkey h = g.hotkey;
    if (handler) handler(h, press ? KeyState::Pressed : KeyState::Released);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

// Resolves the key through its name and keysym to a keycode of the current keyboard mapping; empty
// if one of these steps finds nothing.
std::optional<Grab> grab_for(Display* d, const Hotkey& hotkey) {
  auto name = keysym_name(hotkey.key);
  if (!name) return std::nullopt;
  KeySym sym = XStringToKeysym(name->c_str());
  if (sym == NoSymbol) return std::nullopt;
  KeyCode code = XKeysymToKeycode(d, sym);
  if (!code) return std::nullopt;
  Grab g;
  g.hotkey = hotkey;
  g.code = code;
  g.mods = (hotkey.ctrl ? ControlMask : 0) | (hotkey.shift ? ShiftMask : 0) |
           (hotkey.alt ? Mod1Mask : 0) | (hotkey.super ? Mod4Mask : 0);
  return g;
}

void ungrab(Display* d, const Grab& g) {
  // Must walk the same list as the grabbing loop in do_register, or some lock combinations would
  // stay grabbed.
  for (unsigned v : LOCK_VARIANTS) XUngrabKey(d, g.code, g.mods | v, DefaultRootWindow(d));
}

std::string do_register(const Hotkey& hotkey) {
  GdkDisplay* gd = gdk_display_get_default();
  if (!gd) return "no display";
  Display* d = GDK_DISPLAY_XDISPLAY(gd);
  // Registering a hotkey twice succeeds without a second entry, so a single unregister frees it.
  for (const Grab& g : grabs)
    if (g.hotkey == hotkey) return "";
  std::optional<Grab> g = grab_for(d, hotkey);
  if (!g) return "this key has no place on the keyboard";
  if (!filter_installed) {
    XkbSetDetectableAutoRepeat(d, True, nullptr);
    gdk_window_add_filter(nullptr, on_x_event, nullptr);
    filter_installed = true;
  }
  // X reports a refused grab asynchronously, and an untrapped error would end the program. XSync
  // waits for the server to answer all four requests, so the pop sees their errors.
  gdk_x11_display_error_trap_push(gd);
  for (unsigned v : LOCK_VARIANTS)
    XGrabKey(d, g->code, g->mods | v, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  int error = gdk_x11_display_error_trap_pop(gd);
  if (error != 0) {
    // BadAccess: another client holds the combination. Leave nothing half-grabbed.
    gdk_x11_display_error_trap_push(gd);
    // Covers the refused combinations too: XUngrabKey releases only this client's own grabs.
    ungrab(d, *g);
    XSync(d, False);
    gdk_x11_display_error_trap_pop_ignored(gd);
    return error == BadAccess ? "held by another application" : "the key grab failed";
  }
  grabs.push_back(*g);
  return "";
}

std::string do_unregister(const Hotkey& hotkey) {
  GdkDisplay* gd = gdk_display_get_default();
  if (!gd) return "no display";
  Display* d = GDK_DISPLAY_XDISPLAY(gd);
  for (auto it = grabs.begin(); it != grabs.end(); ++it) {
    if (!(it->hotkey == hotkey)) continue;
    gdk_x11_display_error_trap_push(gd);
    ungrab(d, *it);
    XSync(d, False);
    gdk_x11_display_error_trap_pop_ignored(gd);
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
