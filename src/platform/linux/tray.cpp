// The tray icon: the XEmbed tray icon, whose left click opens the board and
// right click the menu. Without an XEmbed tray host but with a StatusNotifier
// watcher, an indicator (its menu holds "open", so the board stays reachable).
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#ifdef QB_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

#include "platform/common/page_files.h"
#include "platform/linux/lx.h"

// Keeps one tray icon per process and turns clicks on it and on its menu into calls to the
// handlers given at creation. The public methods accept the id "main" alone and run their work
// through on_main, because GTK and the shared tray state belong to the main thread. Creation
// chooses between a status icon and an indicator; tooltip and menu changes then act on whichever
// exists. With the status icon, presses and releases go through report to the icon handler, while
// the indicator leaves only menu choices to report.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace qb::lx {

namespace {

// At most one of status and indicator is set. The created flag turns true only once one of them is
// in place, and nothing here turns it back, so the later calls can rely on it.
struct TrayState {
  bool created = false;
  GtkStatusIcon* status = nullptr;
#ifdef QB_HAVE_APPINDICATOR
  AppIndicator* indicator = nullptr;
#endif
  GtkWidget* menu = nullptr;
  TrayHandlers handlers;
  bool menu_on_left = false;
};

TrayState tray;  // main thread only

// Returns a menu the caller owns one reference to. An item that is neither a separator nor a check
// becomes a plain labelled entry.
GtkWidget* build_menu(const std::vector<MenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& item : items) {
    GtkWidget* w = nullptr;
    if (item.kind == MenuItem::Kind::Separator) {
      w = gtk_separator_menu_item_new();
    } else if (item.kind == MenuItem::Kind::Check) {
      w = gtk_check_menu_item_new_with_label(item.text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
    } else {
      w = gtk_menu_item_new_with_label(item.text.c_str());
    }
    if (item.kind != MenuItem::Kind::Separator) {
      // Connected after the mark is set, so only the user's click reports.
      g_signal_connect_data(
          w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer id) {
            // The id belongs to the signal connection and is freed with it, so the handler gets a
            // copy that does not depend on the item living on.
            std::string copy = static_cast<const char*>(id);
            if (tray.handlers.menu) tray.handlers.menu(copy);
          }),
          g_strdup(item.id.c_str()), [](gpointer p, GClosure*) { g_free(p); },
          static_cast<GConnectFlags>(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  // For a GtkMenu this shows the items, not the menu itself, which stays hidden until it is popped
  // up.
  gtk_widget_show_all(menu);
  // A new widget's reference is floating; sinking it makes it ours, and set_menu gives it back
  // when the menu is replaced.
  g_object_ref_sink(menu);
  return menu;
}

}  // namespace

// Returns a reference the caller must drop, or null when neither the file nor the embedded picture
// loads. The file keeps its proportions inside 64 by 64, so a 128 by 64 picture becomes 64 by 32;
// the embedded one is scaled to exactly 64 by 64.
GdkPixbuf* load_app_icon(const std::string& path) {
  if (!path.empty()) {
    if (GdkPixbuf* p = gdk_pixbuf_new_from_file_at_size(path.c_str(), 64, 64, nullptr)) return p;
  }
  std::optional<std::string> png = common::embedded_file("/logo.png");
  if (!png) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // Must come before the first write, since the loader settles the size as soon as it has read the
  // picture's header.
  gdk_pixbuf_loader_set_size(loader, 64, 64);
  GdkPixbuf* out = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    out = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf, so without this reference it would go away with the loader
    // below.
    if (out) g_object_ref(out);
  }
  g_object_unref(loader);
  return out;
}

namespace {

void report(TrayIconEvent::Kind kind, guint button, TrayIconEvent::State state) {
  if (!tray.handlers.icon) return;
  TrayIconEvent e;
  e.kind = kind;
  // X numbers the buttons 1 left, 2 middle, 3 right; any other number is reported as Middle too.
  e.button = button == 1   ? TrayIconEvent::Button::Left
             : button == 3 ? TrayIconEvent::Button::Right
                           : TrayIconEvent::Button::Middle;
  e.state = state;
  tray.handlers.icon(e);
}

// GDK sends a double click as press, release, press, double press, release. The handler therefore
// sees two Click Down, one DoubleClick and two Click Up, and must expect the clicks as well.
gboolean on_press(GtkStatusIcon*, GdkEventButton* ev, gpointer) {
  if (ev->type == GDK_2BUTTON_PRESS) {
    report(TrayIconEvent::Kind::DoubleClick, ev->button, TrayIconEvent::State::Down);
    return TRUE;
  }
  // A triple press also arrives here and is swallowed; its plain press was already reported.
  if (ev->type != GDK_BUTTON_PRESS) return TRUE;
  report(TrayIconEvent::Kind::Click, ev->button, TrayIconEvent::State::Down);
  // The handler has already run at this point, so a menu it has just replaced is the one that pops
  // up.
  bool menu_now = ev->button == 3 || (ev->button == 1 && tray.menu_on_left);
  if (menu_now && tray.menu)
    gtk_menu_popup_at_pointer(GTK_MENU(tray.menu), reinterpret_cast<GdkEvent*>(ev));
  return TRUE;
}

gboolean on_release(GtkStatusIcon*, GdkEventButton* ev, gpointer) {
  report(TrayIconEvent::Kind::Click, ev->button, TrayIconEvent::State::Up);
  return TRUE;
}

// An XEmbed tray host owns the selection _NET_SYSTEM_TRAY_S<screen>.
bool xembed_host_present() {
  GdkDisplay* gd = gdk_display_get_default();
  if (!gd) return false;
  Display* d = GDK_DISPLAY_XDISPLAY(gd);
  // For screen 0 the name is _NET_SYSTEM_TRAY_S0.
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
  return XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False)) != None;
}

#ifdef QB_HAVE_APPINDICATOR
// Blocks the calling thread, for up to 500 ms on the name query. No session bus, an error or a
// timeout all count as no watcher.
bool status_notifier_watcher_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr);
  // A gboolean, not a bool: g_variant_get writes a whole int through the pointer.
  gboolean has = FALSE;
  if (r) {
    g_variant_get(r, "(b)", &has);
    g_variant_unref(r);
  }
  g_object_unref(bus);
  return has;
}

// The indicator names its icon by a file: the embedded one is written out once.
std::string indicator_icon_dir(GdkPixbuf* icon) {
  // Returns the folder, not the file: the indicator looks up the icon name "quillboard-tray"
  // there, so the file's base name must stay equal to it.
  std::string dir = std::string(g_get_user_cache_dir()) + "/" + host().config.identifier;
  g_mkdir_with_parents(dir.c_str(), 0700);
  std::string file = dir + "/quillboard-tray.png";
  if (icon) gdk_pixbuf_save(icon, file.c_str(), "png", nullptr, nullptr);
  return dir;
}
#endif

bool create_on_main(const std::string& icon_path, const std::string& tooltip,
                    const std::vector<MenuItem>& items, bool menu_on_left, TrayHandlers handlers) {
  // A second create changes nothing: the first icon keeps its menu and handlers.
  if (tray.created) return false;
  GdkPixbuf* icon = load_app_icon(icon_path);
  // The handlers are stored before any signal is connected, so an early click already finds them.
  tray.handlers = std::move(handlers);
  tray.menu_on_left = menu_on_left;
  tray.menu = build_menu(items);
#ifdef QB_HAVE_APPINDICATOR
  if (!xembed_host_present() && status_notifier_watcher_present()) {
    std::string dir = indicator_icon_dir(icon);
    tray.indicator =
        app_indicator_new_with_path(host().config.identifier.c_str(), "quillboard-tray",
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
    app_indicator_set_status(tray.indicator, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_title(tray.indicator, tooltip.c_str());
    app_indicator_set_menu(tray.indicator, GTK_MENU(tray.menu));
    tray.created = true;
    if (icon) g_object_unref(icon);
    return true;
  }
#else
  (void)xembed_host_present;
#endif
  // With no tray host yet, the icon embeds as soon as one appears.
  tray.status = icon ? gtk_status_icon_new_from_pixbuf(icon) : gtk_status_icon_new();
  // The status icon holds its own reference to the pixbuf, so ours can go.
  if (icon) g_object_unref(icon);
  if (!tray.status) return false;
  gtk_status_icon_set_title(tray.status, host().config.product_name.c_str());
  gtk_status_icon_set_tooltip_text(tray.status, tooltip.c_str());
  g_signal_connect(tray.status, "button-press-event", G_CALLBACK(on_press), nullptr);
  g_signal_connect(tray.status, "button-release-event", G_CALLBACK(on_release), nullptr);
  gtk_status_icon_set_visible(tray.status, TRUE);
  tray.created = true;
  return true;
}

}  // namespace

bool LinuxTray::create(const std::string& id, const std::string& icon_png_path,
                       const std::string& tooltip, const std::vector<MenuItem>& menu,
                       bool menu_on_left_click, TrayHandlers handlers) {
  if (id != "main") return false;
  return on_main<bool>(loop_, [&] {
    return create_on_main(icon_png_path, tooltip, menu, menu_on_left_click, std::move(handlers));
  });
}

bool LinuxTray::exists(const std::string& id) {
  // Another id is answered at once, without going to the main thread.
  return id == "main" && on_main<bool>(loop_, [] { return tray.created; });
}

bool LinuxTray::set_tooltip(const std::string& id, const std::string& tooltip) {
  if (id != "main") return false;
  return on_main<bool>(loop_, [&] {
    if (!tray.created) return false;
    if (tray.status) gtk_status_icon_set_tooltip_text(tray.status, tooltip.c_str());
#ifdef QB_HAVE_APPINDICATOR
    // The indicator shows the text as its title, just as at creation.
    if (tray.indicator) app_indicator_set_title(tray.indicator, tooltip.c_str());
#endif
    return true;
  });
}

// Replaces the whole menu. The new items report to the handlers given at creation, and false means
// that no icon exists yet.
bool LinuxTray::set_menu(const std::string& id, const std::vector<MenuItem>& items) {
  if (id != "main") return false;
  return on_main<bool>(loop_, [&] {
    if (!tray.created) return false;
    GtkWidget* old = tray.menu;
    tray.menu = build_menu(items);
#ifdef QB_HAVE_APPINDICATOR
    if (tray.indicator) app_indicator_set_menu(tray.indicator, GTK_MENU(tray.menu));
#endif
    // A menu still open (its own item changed the setting) closes by itself.
    if (old) {
      gtk_menu_popdown(GTK_MENU(old));
      // Dropped later: this call may run inside the old menu's own item signal.
      g_idle_add(
          [](gpointer p) {
            // Drops the reference build_menu took; by now the signal that led here has returned.
            g_object_unref(p);
            return G_SOURCE_REMOVE;
          },
          old);
    }
    return true;
  });
}

}  // namespace qb::lx

G_GNUC_END_IGNORE_DEPRECATIONS
