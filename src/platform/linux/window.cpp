// The board window "main": a GTK window around the page's web view (web_view.h),
// built again when another client destroys it, and the window operations.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <atomic>

#include "platform/linux/lx.h"
#include "platform/linux/web_view.h"

namespace qb::lx {

namespace {

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
  cairo_save(cr);
  // SOURCE replaces the pixels together with their alpha. With the default operator, painting a
  // fully clear colour would change nothing and old pixels would stay.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (host().config.window.transparent) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
  } else {
    cairo_set_source_rgb(cr, 1, 1, 1);
  }
  cairo_paint(cr);
  cairo_restore(cr);
  (void)widget;
  // FALSE lets GTK go on and draw the web view over this ground.
  return FALSE;
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* self = static_cast<LinuxWindow*>(data);
  // Without a handler nothing can object, and the window is hidden.
  bool prevent = self->events.close_requested && self->events.close_requested();
  // The window is never destroyed: the program's handles to it stay valid.
  if (!prevent) gtk_widget_hide(widget);
  // TRUE stops GTK's default handler, which would destroy the window.
  return TRUE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* self = static_cast<LinuxWindow*>(data);
  // Both focus signals arrive here; event->in tells gaining from losing.
  if (self->events.focus_changed) self->events.focus_changed(event->in != 0);
  return FALSE;
}

void on_composited_changed(GdkScreen* screen, gpointer) {
  // Only the flag changes here. put_screen_behind reads it the next time a hidden window is shown.
  host().composited = gdk_screen_is_composited(screen);
}

// Set by the backdrop effect ("strong"): the picture behind the page is blurred.
bool backdrop_effect_on = false;

// The engine keeps what it drew under the page's see-through parts (the tint, the
// veils): a closed dialog, the other tab's columns or an ended tutorial stay painted
// under each new frame, and without a compositing manager nothing shows through at
// all. So the page is never left see-through: before each showing of a hidden window
// it gets the picture of the screen behind it as the background of its root element,
// sharp, or coarse under the backdrop effect (the engine's smooth scaling of a small
// picture blurs it).
void put_screen_behind(const Rect& r) {
  if (!host().config.window.transparent) {
    set_page_background("");
    return;
  }
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.x, r.y, r.width, r.height);
  if (!shot) return;
  if (backdrop_effect_on) {
    GdkPixbuf* coarse = gdk_pixbuf_scale_simple(shot, std::max(1, r.width / 24),
                                                std::max(1, r.height / 24), GDK_INTERP_BILINEAR);
    g_object_unref(shot);
    if (!coarse) return;
    shot = coarse;
  }
  gchar* jpeg = nullptr;
  gsize size = 0;
  bool ok =
      gdk_pixbuf_save_to_buffer(shot, &jpeg, &size, "jpeg", nullptr, "quality", "90", nullptr);
  g_object_unref(shot);
  if (!ok) return;
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(jpeg), size);
  g_free(jpeg);
  std::string css =
      std::string("url(\"data:image/jpeg;base64,") + b64 + "\") 0 0 / 100% 100% no-repeat";
  g_free(b64);
  set_page_background(css);
}

}  // namespace

// The state is built at the first call and shared from then on. Its members have no lock here; the
// window and bridge methods below reach them through the main loop. The config must be filled in
// before create_main_window reads it.
HostState& host() {
  static HostState state;
  return state;
}

namespace {

void build_main_window(LinuxWindow& self);

// X errors caused by the board window's destruction from outside. Requests GDK
// made before it saw the destruction (drawing, pixmaps of the window, focus)
// fail on the server; GDK's own handler would end the program over them.
// The handler is process-wide: errors of the private connections come here too,
// on their threads; only GDK's (on the main thread) are looked at.
std::atomic<XErrorHandler> gdk_error_handler{nullptr};
std::atomic<Display*> gdk_xdisplay{nullptr};
::Window board_xid = 0;  // the board's X window as last built
// Requests up to this serial on GDK's connection were made for a window that
// is gone: their errors are expected.
unsigned long forgiven_through = 0;

bool about_a_vanished_resource(const XErrorEvent& e) {
  return e.error_code == BadWindow || e.error_code == BadDrawable || e.error_code == BadPixmap ||
         e.error_code == BadMatch || e.error_code == BadGC || e.error_code >= FirstExtensionError;
}

int on_x_error(Display* d, XErrorEvent* e) {
  if (d == gdk_xdisplay && about_a_vanished_resource(*e)) {
    if (e->serial <= forgiven_through) return 0;
    // Destroyed, and GDK has not told us yet: asked over another connection
    // (this one may not be used inside its own error handler).
    if (board_xid != 0 && !host_platform().desktop.is_window(board_xid)) return 0;
  }
  XErrorHandler next = gdk_error_handler.load();
  return next ? next(d, e) : 0;
}

// The board's widgets are being destroyed, after another client (or a window
// manager) destroyed its X window. Nothing may keep pointing at them; the
// window and its page are built again, hidden, and the next show opens them.
void on_window_destroyed(GtkWidget* widget, gpointer data) {
  if (widget != host().window) return;
  host().window = nullptr;
  forget_web_view();
  forgiven_through = NextRequest(gdk_xdisplay.load()) - 1;
  set_page_background("");  // the new page starts without it
  auto* self = static_cast<LinuxWindow*>(data);
  // After GTK has finished taking the old one apart.
  g_idle_add(
      [](gpointer w) {
        forgiven_through = NextRequest(gdk_xdisplay.load()) - 1;
        build_main_window(*static_cast<LinuxWindow*>(w));
        return G_SOURCE_REMOVE;
      },
      self);
}

// Seen before GDK translates it: GDK would mark the window destroyed and drop
// its frame clock, and GTK's teardown of the widgets then fails on the missing
// pieces. Instead GDK never hears of it, and the widgets are taken apart here,
// the usual way. GDK's error traps put GDK's own handler in place while they
// last, and it ends the program on any error not trapped: so the errors of
// what was asked of the dead window so far are collected first (this handler
// forgives them), and the teardown's own run inside a trap.
GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
  const auto* ev = static_cast<const XEvent*>(xevent);
  if (ev->type != DestroyNotify || board_xid == 0 || ev->xdestroywindow.window != board_xid ||
      !host().window)
    return GDK_FILTER_CONTINUE;
  XSync(gdk_xdisplay.load(), False);
  GdkDisplay* display = gtk_widget_get_display(host().window);
  gdk_x11_display_error_trap_push(display);
  gtk_widget_destroy(host().window);
  gdk_x11_display_error_trap_pop_ignored(display);
  return GDK_FILTER_REMOVE;
}

void build_main_window(LinuxWindow& self) {
  const WindowConfig& cfg = host().config.window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, cfg.title.c_str());
  gtk_window_set_default_size(w, cfg.width, cfg.height);
  gtk_window_set_decorated(w, cfg.decorations);
  gtk_window_set_keep_above(w, cfg.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, cfg.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, cfg.skip_taskbar);
  gtk_window_set_accept_focus(w, TRUE);
  gtk_window_set_focus_on_map(w, cfg.focus);
  // The user cannot resize a frameless window; GTK's non-resizable mode would
  // also pin the size to the content and refuse the program's own resizes.
  gtk_window_set_resizable(w, TRUE);

  if (cfg.transparent) {
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (rgba) gtk_widget_set_visual(window, rgba);
  }
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "draw", G_CALLBACK(on_draw), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &self);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), &self);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), &self);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), &self);

  WebKitWebView* view = make_web_view();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_realize(window);
  host().window = window;
  board_xid = gdk_x11_window_get_xid(gtk_widget_get_window(window));
  load_page(view);
}

}  // namespace

void create_main_window(LinuxWindow& self) {
  gdk_xdisplay = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  gdk_error_handler = XSetErrorHandler(on_x_error);
  gdk_window_add_filter(nullptr, on_x_event, nullptr);
  GdkScreen* screen = gdk_screen_get_default();
  host().composited = gdk_screen_is_composited(screen);
  g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), nullptr);
  page_host().csp = host().config.csp;
  page_host().page = host().config.window.page;
  build_main_window(self);
  if (host().config.window.visible) gtk_widget_show(host().window);
}

// ---- Window -------------------------------------------------------------------

bool LinuxWindow::with_window(const std::function<bool(GtkWindow*)>& op) {
  // The lambda captures by reference, which works because on_main hands back its result and so has
  // finished with it. The answer is false when there is no window or when op fails.
  return on_main<bool>(loop_, [&] { return host().window && op(GTK_WINDOW(host().window)); });
}

std::optional<WindowHandle> LinuxWindow::native_handle() {
  return on_main<std::optional<WindowHandle>>(loop_, []() -> std::optional<WindowHandle> {
    if (!host().window) return std::nullopt;
    GdkWindow* g = gtk_widget_get_window(host().window);
    if (!g) return std::nullopt;
    return static_cast<WindowHandle>(gdk_x11_window_get_xid(g));
  });
}

std::optional<bool> LinuxWindow::is_visible() {
  return on_main<std::optional<bool>>(loop_, []() -> std::optional<bool> {
    if (!host().window) return std::nullopt;
    // This is GTK's shown flag: a minimized window still counts as visible.
    return gtk_widget_get_visible(host().window) != 0;
  });
}

std::optional<bool> LinuxWindow::is_focused() {
  return on_main<std::optional<bool>>(loop_, []() -> std::optional<bool> {
    if (!host().window) return std::nullopt;
    // A hidden window gives a definite false; "none" is kept for a missing window.
    if (!gtk_widget_get_visible(host().window)) return false;
    GdkWindow* g = gtk_widget_get_window(host().window);
    if (!g) return std::nullopt;
    // Asked of X, not of GTK: while a shortcut's key grab is active GTK counts
    // the window as unfocused although it stays the active window.
    Display* d = GDK_WINDOW_XDISPLAY(g);
    ::Window own = gdk_x11_window_get_xid(g);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    // Asks for a single item. Xlib delivers format 32 data as an array of long, 8 bytes each on
    // 64-bit systems, which is why the value is read as unsigned long and not as a 32-bit integer.
    if (XGetWindowProperty(d, DefaultRootWindow(d), active, 0, 1, False, XA_WINDOW, &type, &format,
                           &n, &after, &data) == Success &&
        data && n == 1 && format == 32) {
      ::Window w = *reinterpret_cast<unsigned long*>(data);
      XFree(data);
      // A value of None names no active window, so the question passes on to the input focus
      // below.
      if (w != None) return w == own;
    } else if (data) {
      // Xlib can allocate a buffer even for an empty or unexpected property, so it is freed on
      // this route too.
      XFree(data);
    }
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    return focus == own || gtk_window_is_active(GTK_WINDOW(host().window));
  });
}

std::optional<std::vector<Rect>> LinuxWindow::monitors() {
  return on_main<std::optional<std::vector<Rect>>>(loop_, []() -> std::optional<std::vector<Rect>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    std::vector<Rect> out;
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      int s = gdk_monitor_get_scale_factor(m);
      // GDK reports application pixels; multiplying gives physical ones. A monitor of 1920 x 1080
      // at scale 2 becomes 3840 x 2160.
      out.push_back(Rect{g.x * s, g.y * s, g.width * s, g.height * s});
    }
    return out;
  });
}

namespace {

// The result is used as a divisor, so it is held at 1 or more.
int window_scale(GtkWindow* w) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w))); }

// The last position and size asked for (the window manager may not have
// confirmed them yet), in physical pixels; GTK's own idea before any request.
Rect requested;
// A position needs its own flag because 0 and negative coordinates are valid requests. A size
// needs none: set_size refuses values below 1, so a width above 0 means one was requested.
bool position_requested = false;

Rect geometry_of(GtkWindow* w) {
  int s = window_scale(w);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(w, &x, &y);
  gtk_window_get_size(w, &width, &height);
  Rect r{x * s, y * s, width * s, height * s};
  // Position and size are overridden separately, since the program may have asked for just one of
  // them.
  if (position_requested) {
    r.x = requested.x;
    r.y = requested.y;
  }
  if (requested.width > 0) {
    r.width = requested.width;
    r.height = requested.height;
  }
  return r;
}

}  // namespace

bool LinuxWindow::set_position(int x, int y) {
  return with_window([&](GtkWindow* w) {
    // The request is kept unrounded: at scale 2, x = 101 moves the window to 50 application
    // pixels, yet geometry_of still answers 101.
    requested.x = x;
    requested.y = y;
    position_requested = true;
    int s = window_scale(w);
    gtk_window_move(w, x / s, y / s);
    return true;
  });
}

bool LinuxWindow::set_size(int width, int height) {
  // Refused before anything is stored, which keeps the "width above 0" test in geometry_of valid.
  if (width <= 0 || height <= 0) return false;
  return with_window([&](GtkWindow* w) {
    requested.width = width;
    requested.height = height;
    int s = window_scale(w);
    // Division can reach 0, as 1 / 2 does at scale 2, and GTK requires a positive size.
    gtk_window_resize(w, std::max(1, width / s), std::max(1, height / s));
    return true;
  });
}

bool LinuxWindow::show() {
  return with_window([](GtkWindow* w) {
    // Only a hidden window gets a new picture. Its area comes from the last requests, so position
    // and size should be set before showing.
    if (!gtk_widget_get_visible(GTK_WIDGET(w))) put_screen_behind(geometry_of(w));
    gtk_widget_show(GTK_WIDGET(w));
    // Keep-above and skip-taskbar are state the window manager drops on unmap.
    gtk_window_set_keep_above(w, host().config.window.always_on_top);
    gtk_window_set_skip_taskbar_hint(w, host().config.window.skip_taskbar);
    gtk_window_set_skip_pager_hint(w, host().config.window.skip_taskbar);
    gtk_widget_queue_draw(GTK_WIDGET(w));
    return true;
  });
}

bool LinuxWindow::unminimize() {
  return with_window([](GtkWindow* w) {
    gtk_window_deiconify(w);
    return true;
  });
}

bool LinuxWindow::set_focus() {
  return with_window([](GtkWindow* w) {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
    if (!g) return false;
    // A real timestamp: window managers refuse focus requests stamped "now".
    gtk_window_present_with_time(w, gdk_x11_get_server_time(g));
    if (page_host().view) gtk_widget_grab_focus(GTK_WIDGET(page_host().view));
    return true;
  });
}

bool LinuxWindow::hide() {
  return with_window([](GtkWindow* w) {
    close_file_chooser();  // the board's own dialog goes with it
    gtk_widget_hide(GTK_WIDGET(w));
    return true;
  });
}

bool LinuxWindow::set_backdrop_effect(bool on) {
  // The blur-behind hint of compositors that offer one; elsewhere it is inert.
  return with_window([on](GtkWindow* w) {
    backdrop_effect_on = on;
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
    if (!g) return false;
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(g));
    Atom blur = XInternAtom(d, "_KDE_NET_WM_BLUR_BEHIND_REGION", False);
    if (on) {
      XChangeProperty(d, gdk_x11_window_get_xid(g), blur, XA_CARDINAL, 32, PropModeReplace, nullptr,
                      0);
    } else {
      XDeleteProperty(d, gdk_x11_window_get_xid(g), blur);
    }
    return true;
  });
}

void LinuxWindow::set_event_handlers(WindowEvents e) {
  loop_.call_on_main([&] {
    events = std::move(e);
    // Focus leaving the board's file chooser is focus leaving the board: another
    // program in front hides it by the usual rules.
    page_host().dialog_focus = [this](bool focused) {
      if (!focused && events.focus_changed) events.focus_changed(false);
    };
  });
}

}  // namespace qb::lx
