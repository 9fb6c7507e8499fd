// The host: the desktop framework's entry. `run` describes the application
// (identity, the board window "main", the page's security policy) and hands
// over its handlers; run_host then hands a second start over to the running
// copy, creates the hidden window, calls the set-up hook and runs the event
// loop for the rest of the process's life.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qb::platform {

// The one web-view window. Sizes are logical pixels.
struct WindowConfig {
  std::string label = "main";
  std::string title;
  // A page of the embedded files, e.g. "index.html" (served as quill://app/index.html).
  std::string page = "index.html";
  int width = 1280;
  int height = 800;
  bool visible = false;      // created hidden
  bool decorations = false;  // no frame or title bar
  bool transparent = true;   // where the page paints nothing, the desktop shows through
  bool always_on_top = true;
  bool skip_taskbar = true;  // also skips the pager
  bool resizable = false;
  bool focus = true;  // takes the focus when shown
};

struct HostConfig {
  std::string identifier;    // names the app-data folder, the autostart entry, the instance socket
  std::string product_name;  // window title default, autostart entry name
  std::string version;
  WindowConfig window;
  // Sent as the Content-Security-Policy header of every embedded file.
  std::string csp;
  // PNG of the window icon (also the tray's when Tray::create gets an empty or
  // missing path); empty: the embedded "logo.png".
  std::string icon_path;
  // Arguments of the start at log-on entry.
  std::vector<std::string> autostart_args = {"--hidden"};
};

// Windows only: the installer starts the installed program with one of these switches
// to take its log-on entry away (a real uninstall) or to write it again (an upgrade that
// found it, whose removal of the old version may have taken it); nothing else runs. The
// installer cannot own that entry itself without undoing the user's setting.
constexpr const char* UNREGISTER_ARG = "--unregister";
constexpr const char* REGISTER_ARG = "--register";

// The exit code of a program whose X display went away (the session ended, or
// the X server stopped): a quiet end, not a crash.
constexpr int DISPLAY_LOST_EXIT = 3;

struct HostHooks {
  // Every page call; return false when no command takes the name (the host rejects it).
  // Installed before the page loads, so no call is lost.
  std::function<bool(PageCall&)> command;
  // Called once on the main thread after the hidden window exists; returns an
  // error text (fatal) or empty.
  std::function<std::string()> setup;
  // A later start of the program handed over its arguments and working
  // directory; runs on the main thread of this (the first) copy.
  std::function<void(const std::vector<std::string>& args, const std::string& cwd)> second_instance;
  // The X display went away; runs on whichever thread noticed it first, once
  // set-up has returned, and may wait for a lock (a save in progress finishes)
  // but must not use the display. The process then ends with DISPLAY_LOST_EXIT,
  // without clean-up, whether or not other threads are still at work.
  std::function<void()> display_lost;
  // The session asks the program to end (SIGTERM on Linux); runs on the main thread and
  // ends the process. Without it the process ends with code 0.
  std::function<void()> quit;
};

// The process-wide Linux platform. Its members may be handed around before
// run_host (e.g. into the App); they are usable once run_host has started
// (inside the hooks and on threads those start).
Platform& host_platform();

// Never returns. In a second start (same state folder, any display) it hands the
// arguments over and exits with code 0 before any window exists. Without an
// X display it ends with a clear fatal message. Building the window or the
// web view failing is fatal with "error while running <product>: <reason>".
[[noreturn]] void run_host(int argc, char** argv, const HostConfig& config, HostHooks hooks);

}  // namespace qb::platform
