// Other applications' windows, synthetic input and the screen, over a private
// X connection (these calls come from worker threads: paste, auto-hide).
// X errors of these requests (a window that vanished meanwhile) are expected:
// GDK's error handler ignores errors of connections it did not open.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>

#include "base/fatal.h"
#include "platform/linux/keys.h"
#include "platform/linux/lx.h"
#include "platform/linux/util.h"

namespace qb::lx {

namespace {

// How long bring_to_front waits for the window manager before it sets the focus itself.
constexpr auto ACTIVATE_TIMEOUT = std::chrono::milliseconds(500);

// Reads the first 32-bit item of a property. Nullopt when the property is missing, empty or of
// another type than asked. Xlib stores such an item as an unsigned long, hence the cast.
std::optional<unsigned long> cardinal_property(Display* d, Window w, const char* name, Atom type) {
  Atom prop = XInternAtom(d, name, False);
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 1, False, type, &actual, &format, &n, &after, &data) !=
      Success)
    return std::nullopt;
  std::optional<unsigned long> out;
  if (data && n >= 1 && format == 32) out = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return out;
}

// Gives 0 for a window directly below the root and for a failed query, which is what ends the
// upward walks in client_window and window_process before they reach the root.
Window parent_of(Display* d, Window w) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  if (children) XFree(children);
  return parent == root ? 0 : parent;
}

bool window_exists(Display* d, Window w) {
  XWindowAttributes a;
  return w != 0 && XGetWindowAttributes(d, w, &a) != 0;
}

// Prefers what the window manager publishes on the root window and falls back to the input focus.
// PointerRoot and None are focus modes, not windows, so they become 0.
Window active_window(Display* d) {
  auto w = cardinal_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (w && *w != 0) return static_cast<Window>(*w);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == PointerRoot || focus == None) return 0;
  return focus;
}

// The top-level (client) window holding w: a focus window may be a child.
Window client_window(Display* d, Window w) {
  // Window managers put WM_STATE on the client windows they manage, so the walk goes from w
  // outwards to the first window that has it. When none does, w itself is returned.
  Atom wm_state = XInternAtom(d, "WM_STATE", False);
  for (Window cur = w; cur != 0; cur = parent_of(d, cur)) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // Asks for zero bytes: the type alone shows whether the property exists, None meaning that it
    // does not.
    if (XGetWindowProperty(d, cur, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &n,
                           &after, &data) == Success) {
      if (data) XFree(data);
      if (type != None) return cur;
    }
  }
  return w;
}

}  // namespace

// Opened at first use and kept for later calls. The callers hold mu_, which guards display_ and
// keeps requests from several threads apart. A failed open is tried again on the next call.
Display* LinuxDesktop::display() {
  if (!display_) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return nullptr;
  }
  return display_;
}

WindowHandle LinuxDesktop::foreground_window() {
  std::lock_guard<std::mutex> hold(mu_);
  Display* d = display();
  if (!d) return 0;
  Window w = active_window(d);
  // The focus may sit in a child window, while callers compare and activate top-level windows.
  if (w) w = client_window(d, w);
  XSync(d, False);
  return w;
}

bool LinuxDesktop::is_window(WindowHandle w) {
  std::lock_guard<std::mutex> hold(mu_);
  Display* d = display();
  if (!d) return false;
  bool ok = window_exists(d, static_cast<Window>(w));
  return ok;
}

bool LinuxDesktop::bring_to_front(WindowHandle target) {
  std::lock_guard<std::mutex> hold(mu_);
  Display* d = display();
  if (!d) return false;
  Window w = static_cast<Window>(target);
  bool ok = window_exists(d, w);
  if (ok) {
    // Ask the window manager as a pager would (source 2), so focus-stealing
    // prevention lets it through; then wait until the window is active.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;
    ev.xclient.data.l[1] = CurrentTime;
    // Sent to the root window with the substructure masks, since that is where a window manager
    // listens for such requests.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &ev);
    XRaiseWindow(d, w);
    XFlush(d);
    auto deadline = std::chrono::steady_clock::now() + ACTIVATE_TIMEOUT;
    ok = false;
    // Looks every 10 ms, about 50 times at most. The active window is passed through client_window
    // first, so a focused child of w counts too.
    while (std::chrono::steady_clock::now() < deadline) {
      if (client_window(d, active_window(d)) == w) {
        ok = true;
        break;
      }
      usleep(10 * 1000);
    }
    if (!ok) {
      // No window manager answered: give the window the input focus directly.
      XSetInputFocus(d, w, RevertToParent, CurrentTime);
      XSync(d, False);
      // Reported as done without another look: on this path true means the focus was requested,
      // not that it was seen to arrive.
      ok = true;
    }
  }
  XSync(d, False);
  return ok;
}

// Climbs from a dialog to the window at the end of its owner chain: for a dialog naming a main
// window that names nobody, the main window. A window without an owner gives itself, and so does a
// missing display.
WindowHandle LinuxDesktop::root_owner(WindowHandle start) {
  std::lock_guard<std::mutex> hold(mu_);
  Display* d = display();
  if (!d) return start;
  Window w = static_cast<Window>(start);
  // Follow WM_TRANSIENT_FOR (dialogs name their owner), bounded against loops.
  for (int i = 0; i < 32 && w != 0; ++i) {
    Window owner = 0;
    // A hint that names the root or the window itself counts as having no owner.
    if (!XGetTransientForHint(d, w, &owner) || owner == 0 || owner == w ||
        owner == DefaultRootWindow(d))
      break;
    w = owner;
  }
  XSync(d, False);
  return w;
}

std::uint32_t LinuxDesktop::window_process(WindowHandle start) {
  std::lock_guard<std::mutex> hold(mu_);
  Display* d = display();
  if (!d) return 0;
  std::uint32_t pid = 0;
  // The process number may stand on an outer window, so parents are asked until one has it. The
  // result 0 means that none did.
  for (Window w = static_cast<Window>(start); w != 0 && pid == 0; w = parent_of(d, w)) {
    if (auto p = cardinal_property(d, w, "_NET_WM_PID", XA_CARDINAL))
      pid = static_cast<std::uint32_t>(*p);
  }
  XSync(d, False);
  return pid;
}

std::uint32_t LinuxDesktop::current_process() { return static_cast<std::uint32_t>(getpid()); }

std::optional<Point> LinuxDesktop::cursor_position() {
  std::lock_guard<std::mutex> hold(mu_);
  Display* d = display();
  if (!d) return std::nullopt;
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  // Coordinates are relative to the root window. The query is false when the pointer is on another
  // screen, which gives nullopt.
  if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask))
    return std::nullopt;
  return Point{rx, ry};
}

bool LinuxDesktop::send_paste_keys() {
  std::lock_guard<std::mutex> hold(paste_mu_);
  if (!paste_display_) paste_display_ = XOpenDisplay(nullptr);
  Display* d = paste_display_;
  if (!d) return false;
  Window front = active_window(d);
  return type_paste_keys(d, front ? client_window(d, front) : 0);
}

namespace {

// The rectangle through shared memory: no copy of the pixels through the socket.
XImage* shm_image(Display* d, const Rect& r, XShmSegmentInfo& shm) {
  // Null at any step makes capture_screen_third fall back to XGetImage. On success the caller owns
  // the image and gives it back through drop_shm_image, and shm must live as long, because the
  // image refers to it.
  if (!XShmQueryExtension(d)) return nullptr;
  int screen = DefaultScreen(d);
  XImage* img =
      XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr, &shm,
                      static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
  if (!img) return nullptr;
  // The size comes from bytes_per_line, which may include padding, and not from width times the
  // pixel size.
  shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(img->bytes_per_line) * img->height,
                     IPC_CREAT | 0600);
  if (shm.shmid < 0) {
    XDestroyImage(img);
    return nullptr;
  }
  shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  // Marked for removal at once: it goes away when both sides have detached.
  shmctl(shm.shmid, IPC_RMID, nullptr);
  if (shm.shmaddr == reinterpret_cast<char*>(-1)) {
    // The failed mapping's -1 is not a heap pointer, and XDestroyImage would try to free it.
    img->data = nullptr;
    XDestroyImage(img);
    return nullptr;
  }
  shm.readOnly = False;
  // Linux still lets the X server attach to a segment already marked for removal while this
  // process is attached to it.
  bool ok = XShmAttach(d, &shm) && XShmGetImage(d, DefaultRootWindow(d), img, r.x, r.y, AllPlanes);
  XSync(d, False);
  if (ok) return img;
  XShmDetach(d, &shm);
  XSync(d, False);
  shmdt(shm.shmaddr);
  img->data = nullptr;
  XDestroyImage(img);
  return nullptr;
}

// The sync makes the server process the detach before our own mapping goes, so neither side holds
// the segment afterwards and the earlier removal mark takes effect.
void drop_shm_image(Display* d, XImage* img, XShmSegmentInfo& shm) {
  XShmDetach(d, &shm);
  XSync(d, False);
  shmdt(shm.shmaddr);
  img->data = nullptr;  // not malloc'd: XDestroyImage must not free it
  XDestroyImage(img);
}

std::optional<Desktop::Capture> third_of(XImage* img) {
  // In this layout the pixels can be scaled straight from the image, with bytes_per_line as the
  // row stride.
  if (img->bits_per_pixel == 32 && img->red_mask == 0xFF0000 && img->blue_mask == 0xFF)
    return downscale_third(reinterpret_cast<const std::uint8_t*>(img->data), img->width,
                           img->height, img->bytes_per_line);
  // Other visuals: convert pixel by pixel into the 32-bit layout first.
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(img->width) * img->height * 4);
  for (int y = 0; y < img->height; ++y) {
    for (int x = 0; x < img->width; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      // Brings a channel of any width to 0..255. For the mask 0xF800 the shift is 11 and max is
      // 31, so a value of 16 gives 16 * 255 / 31 = 131. The zero test comes first because
      // __builtin_ctzl is undefined for 0 and max would be 0.
      auto chan = [p](unsigned long mask) -> std::uint8_t {
        if (!mask) return 0;
        int shift = __builtin_ctzl(mask);
        unsigned long max = mask >> shift;
        return static_cast<std::uint8_t>(((p & mask) >> shift) * 255 / max);
      };
      std::uint8_t* px = &bgra[(static_cast<std::size_t>(y) * img->width + x) * 4];
      px[0] = chan(img->blue_mask);
      px[1] = chan(img->green_mask);
      px[2] = chan(img->red_mask);
      // Fully opaque: the three masks carry no alpha.
      px[3] = 255;
    }
  }
  return downscale_third(bgra.data(), img->width, img->height, img->width * 4);
}

}  // namespace

std::optional<Desktop::Capture> LinuxDesktop::capture_screen_third(const Rect& rect) {
  if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
  std::lock_guard<std::mutex> hold(mu_);
  Display* d = display();
  if (!d) return std::nullopt;
  XShmSegmentInfo shm{};
  if (XImage* img = shm_image(d, rect, shm)) {
    // Scaled into a result of its own before the shared pixels are released.
    std::optional<Capture> out = third_of(img);
    drop_shm_image(d, img, shm);
    return out;
  }
  // Without shared memory the pixels come through the socket, which is slower but gives the same
  // kind of image. XDestroyImage may free the data here, as Xlib allocated it.
  XImage* img =
      XGetImage(d, DefaultRootWindow(d), rect.x, rect.y, static_cast<unsigned>(rect.width),
                static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
  XSync(d, False);
  if (!img) return std::nullopt;
  std::optional<Capture> out = third_of(img);
  XDestroyImage(img);
  return out;
}

}  // namespace qb::lx
