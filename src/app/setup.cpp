/*
 * Brings the program from a loaded state file to a running board. setup_app loads the store, hands
 * it to the App as Shared, then sets up the shortcut, autostart and tray, and only after that
 * starts the clipboard, sync and update threads. The order matters because the later steps work on
 * the Shared that manage installs. The helpers derive the device name and the state path from the
 * system.
 */
#include "app/setup.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "account/sync.h"
#include "account/updater.h"
#include "base/threads.h"
#include "base/utf8.h"
#include "board/app.h"
#include "board/store.h"
#include "config/build_config.h"
#include "desktop/board_window.h"
#include "desktop/clipboard.h"
#include "desktop/setting_effects.h"
#include "desktop/shortcut.h"
#include "desktop/tray.h"

namespace qb {

namespace {

// On Linux neither variable is set; the host and login names stand in for them.
std::string computer_part(platform::System& system) {
  // A variable that is set but not valid UTF-8 gives "PC" at once; the host name is tried only
  // when the variable is absent.
  auto v = system.env("COMPUTERNAME");
  if (v) return valid_utf8(*v) ? *v : "PC";
  std::string host = system.host_name();
  return !host.empty() && valid_utf8(host) ? host : "PC";
}

std::string user_part(platform::System& system) {
  auto v = system.env("USERNAME");
  if (v) return valid_utf8(*v) ? *v : "";
  std::string login = system.login_name();
  return valid_utf8(login) ? login : "";
}

// Registers the stored shortcut, else the first offered one that is free.
void register_shortcut(App& app, const std::string& stored) {
  // rebind_hotkey returns an empty text on success. When the stored shortcut and all the offered
  // ones fail, the setting keeps its stored value.
  if (rebind_hotkey(app, "", stored).empty()) return;
  for (const char* offered : OFFERED_HOTKEYS) {
    if (stored == offered) continue;
    if (!rebind_hotkey(app, "", offered).empty()) continue;
    {
      std::lock_guard<std::mutex> hold(app.shared().storeLock);
      app.shared().store.settings.hotkey = offered;
    }
    save_store(app.shared());
    return;
  }
}

}  // namespace

std::string device_name(platform::System& system) {
  std::string name = computer_part(system);
  const std::string user = user_part(system);
  // Host "desk" and user "ann" give "desk · ann"; with no usable user name the separator is left
  // out too.
  if (!user.empty()) name += " \u00b7 " + user;
  return first_chars(name, DEVICE_NAME_MAX_CHARS);
}

std::string state_file_path(platform::System& system) {
  auto dir = system.app_data_dir(config::APP_IDENTIFIER);
  return dir ? *dir + "/state.json" : std::string("state.json");
}

std::string setup_app(App& app, const std::vector<std::string>& args) {
  platform::System& system = app.os.system;
  const std::string path = state_file_path(system);
  Loaded loaded = load_store(path);
  const bool first_run = loaded.firstRun;
  // These values are copied now because loaded.store is moved into Shared below.
  const std::string stored_hotkey = loaded.store.settings.hotkey;
  const bool launch_at_startup = loaded.store.settings.launchAtStartup;

  app.manage(std::make_shared<Shared>(std::move(loaded.store), path, device_name(system)));

  register_shortcut(app, stored_hotkey);
  if (first_run) set_autostart(app, launch_at_startup);

  if (!create_tray(app, "")) return "error while creating the tray icon";
  refresh_tray(app);

  on_board_window_event(app);

  // The threads are never joined and hold app by reference, so the App must outlive them.
  start_detached([&app] { watch_clipboard(app); });
  start_detached([&app] { sync_loop(app); });
  start_detached([&app] { update_check_loop(app); });

  // A start with the autostart argument stays in the tray, except on the first run, when the board
  // is shown anyway.
  const bool hidden = std::find(args.begin(), args.end(), config::AUTOSTART_ARG) != args.end();
  if (!hidden || first_run) show_board(app);
  return "";
}

void on_second_instance(App& app, const std::vector<std::string>&, const std::string&) {
  show_board(app);
}

}  // namespace qb
