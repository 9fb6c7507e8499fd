// The host entry: single instance, display, the hidden window, set-up, loop.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "base/fatal.h"
#include "platform/linux/lx.h"
#include "platform/linux/web_view.h"

namespace qb::platform {

namespace {

struct LinuxPlatform {
  lx::LinuxLoop loop;
  lx::LinuxWindow window{loop};
  lx::LinuxBridge bridge{loop};
  lx::LinuxTray tray{loop};
  lx::LinuxShortcuts shortcuts{loop};
  lx::LinuxAutostart autostart;
  lx::LinuxOpener opener;
  lx::LinuxSystem system;
  lx::LinuxClipboard clipboard;
  lx::LinuxDesktop desktop;
  lx::LinuxSingleInstance instance;
  lx::LinuxUpdater updater;
  Platform platform{loop,   window, bridge,    tray,    shortcuts, autostart,
                    opener, system, clipboard, desktop, instance,  updater};
};

LinuxPlatform& linux_platform() {
  // Never destroyed: worker threads use it until the process ends.
  static LinuxPlatform* p = new LinuxPlatform();
  return *p;
}

std::function<void()> display_lost;
std::function<void()> quit;
std::atomic<bool> set_up_done{false};

// How a session ends the program: not a death by the signal but the program's own quit,
// run on the main thread between events.
gboolean on_terminate(gpointer) {
  if (quit) {
    quit();
  } else {
    linux_platform().loop.exit(0);
  }
  return G_SOURCE_CONTINUE;
}

// Every connection (GDK's and the private ones, on any thread) ends the
// program the same way: the session is over, which is no fault of ours.
int display_gone(Display*) {
  if (set_up_done.load() && display_lost) display_lost();
  std::fprintf(stderr, "%s: the X display went away; ending\n",
               lx::host().config.product_name.c_str());
  ::_exit(DISPLAY_LOST_EXIT);
}

// Once the display is lost no handler of ours may return: Xlib would end the
// process with exit(), running static destructors under live threads.
void display_gone_exit(Display* d, void*) { display_gone(d); }

// Read by the web engine when it starts; set while the process has one thread (setenv is
// not safe beside other threads). The user's own values win.
void quiet_web_engine() {
  // The page is drawn without GPU compositing (see the view's settings), so the GL set-up
  // of the buffer-sharing renderer only costs the UI process its threads and memory.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The script heap is small; parallel marking started one helper thread per core, each
  // spinning on sched_yield, at every collection the engine runs while the board is hidden.
  g_setenv("JSC_numberOfGCMarkers", "1", FALSE);
  // Every state is a new copy of the history, which lives until the next one: always old
  // enough to outlive a young-generation collection, so with generations each copy stayed
  // until a rare full collection (the heap grew by a history per opening). Without them
  // every collection is full and finds the copies before the last: one costs ~2 ms here,
  // as the heap is a few hundred objects beside its long texts.
  g_setenv("JSC_useGenerationalGC", "0", FALSE);
}

// The state's buffers are megabytes (the payload, the file's bytes) and each lives only
// until it is handed over. With glibc's moving threshold a freed buffer of that size
// raises it, and the next ones come from the heap and stay with the process; a fixed
// threshold keeps every large buffer in its own mapping, given back when freed.
void tune_allocator() { mallopt(M_MMAP_THRESHOLD, 256 * 1024); }

void tune_web_engine() {
  // One web process for the one page, and let WebKit give memory back early. The engine's
  // memory monitor (a look at /proc/meminfo every 5 s) stays on: when the system runs
  // short of memory it has the web process give back what it can.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 256);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  webkit_memory_pressure_settings_free(pressure);
}

}  // namespace

Platform& host_platform() { return linux_platform().platform; }

void run_host(int argc, char** argv, const HostConfig& config, HostHooks hooks) {
  lx::HostState& state = lx::host();
  tune_allocator();
  quiet_web_engine();
  state.config = config;
  if (state.config.window.title.empty()) state.config.window.title = config.product_name;
  state.argv.assign(argv, argv + argc);
  state.main_thread = std::this_thread::get_id();
  lx::page_host().command = std::move(hooks.command);

  // Our own X connections are used from worker threads.
  if (!XInitThreads()) fatal("error while running " + config.product_name + ": Xlib threads");
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display)
    fatal("error while running " + config.product_name +
          ": no X display (DISPLAY is not set); this program needs an X11 session");

  g_set_prgname(config.identifier.c_str());
  g_set_application_name(config.product_name.c_str());
  gdk_set_allowed_backends("x11");
  // The handover happens before any window: a second start shows nothing.
  auto on_second = std::move(hooks.second_instance);
  lx::claim_single_instance(
      config.identifier, display, argc, argv,
      [on_second](const std::vector<std::string>& args, const std::string& cwd) {
        if (on_second) on_second(args, cwd);
      });
  if (!gtk_init_check(nullptr, nullptr))
    fatal("error while running " + config.product_name + ": cannot open the X display \"" +
          display + "\"");
  // After the hand-over to a running copy, which a signal must still end at once.
  quit = std::move(hooks.quit);
  g_unix_signal_add(SIGTERM, on_terminate, nullptr);
  if (GdkPixbuf* icon = lx::load_app_icon(config.icon_path)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  // After GTK's set-up, which installs a handler of its own that exits at once.
  XSetIOErrorHandler(display_gone);
  XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(gdk_display_get_default()), display_gone_exit,
                         nullptr);
  display_lost = std::move(hooks.display_lost);
  tune_web_engine();
  LinuxPlatform& p = linux_platform();
  p.clipboard.start();
  lx::create_main_window(p.window);

  auto setup = std::move(hooks.setup);
  std::string product = config.product_name;
  p.loop.post([setup, product] {
    std::string error = setup ? setup() : std::string();
    if (!error.empty()) fatal(error);
    set_up_done.store(true);
    // Nothing during set-up may have put another handler in the way.
    XSetIOErrorHandler(display_gone);
  });
  gtk_main();
  fatal("error while running " + product + ": the event loop ended");
}

}  // namespace qb::platform
