// The Windows host: the switches a start may carry, the single instance, the hidden
// board window with its web view, set-up, and the message loop.
#include <cstdio>

#include "base/fatal.h"
#include "platform/common/page_files.h"
#include "platform/common/page_origin.h"
#include "platform/windows/win.h"

namespace qb::platform {

namespace {

struct WinPlatform {
  win::WinLoop loop;
  win::WinWindow window{loop};
  win::WinBridge bridge{loop, window};
  win::WinTray tray{loop};
  win::WinShortcuts shortcuts{loop};
  win::WinAutostart autostart{"", {}};
  win::WinOpener opener;
  win::WinSystem system;
  win::WinClipboard clipboard;
  win::WinDesktop desktop;
  win::WinSingleInstance instance;
  win::WinUpdater updater;
  Platform platform{loop,   window, bridge,    tray,    shortcuts, autostart,
                    opener, system, clipboard, desktop, instance,  updater};
};

WinPlatform& win_platform() {
  // Never destroyed: worker threads use it until the process ends.
  static WinPlatform* p = new WinPlatform();
  return *p;
}

bool has_argument(int argc, char** argv, const char* wanted) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == wanted) return true;
  return false;
}

void set_dpi_awareness() {
  // Also in the manifest; set here too for a program started without it (tests).
  using SetContext = BOOL(WINAPI*)(HANDLE);
  auto set = reinterpret_cast<SetContext>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
  if (set) set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));
}

}  // namespace

Platform& host_platform() { return win_platform().platform; }

void run_host(int argc, char** argv, const HostConfig& config, HostHooks hooks) {
  WinPlatform& p = win_platform();
  p.autostart = win::WinAutostart(config.product_name, config.autostart_args);
  // The installer's calls: the log-on entry goes or comes back, nothing else happens.
  // The entry is the program's own (the installer never owns it, or every upgrade
  // would undo the user's choice).
  const bool unregister = has_argument(argc, argv, UNREGISTER_ARG);
  if (unregister || has_argument(argc, argv, REGISTER_ARG)) {
    const bool done = unregister ? p.autostart.disable() : p.autostart.enable();
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), done ? 0 : 1);
  }
  set_dpi_awareness();
  p.loop.start();
  const std::string state_folder =
      p.system.app_data_dir(config.identifier).value_or(std::string("."));
  auto on_second = std::move(hooks.second_instance);
  win::claim_single_instance(
      p.loop, config.identifier, config.product_name, state_folder,
      [on_second](const std::vector<std::string>& args, const std::string& cwd) {
        if (on_second) on_second(args, cwd);
      });
  p.clipboard.start();
  p.bridge.set_command_handler(std::move(hooks.command));

  win::WebViewHandlers handlers;
  handlers.message = [&p](const std::string& message) { p.bridge.on_page_message(message); };
  handlers.navigation = [](const std::string& url) { return common::may_navigate(url, false); };
  const std::string csp = config.csp;
  handlers.request = [csp](const std::string& url) { return common::page_response(url, csp); };
  const std::string page_url = common::page_url(config.window.page);
  handlers.process_gone = [&p, page_url] {
    // An ended page process would leave an empty board: the page is loaded again, and
    // what was in flight will never be answered.
    p.bridge.page_reloaded();
    if (p.window.view()) p.window.view()->navigate(page_url);
  };
  WindowConfig window = config.window;
  if (window.title.empty()) window.title = config.product_name;
  if (!p.window.create(window, win::make_web_view(), handlers))
    fatal("error while running " + config.product_name + ": the board window could not be made");
  std::optional<std::string> bridge = common::embedded_file("/bridge.js");
  if (!bridge) fatal("the page's bridge script is not embedded");
  p.window.view()->add_start_script(*bridge);
  p.window.view()->navigate(page_url);

  auto setup = std::move(hooks.setup);
  p.loop.post([setup] {
    std::string error = setup ? setup() : std::string();
    if (!error.empty()) fatal(error);
  });
  p.loop.run();
}

}  // namespace qb::platform
