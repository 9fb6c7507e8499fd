#include "desktop/tray.h"

#include <nlohmann/json.hpp>

#include "board/app.h"
#include "config/build_config.h"
#include "desktop/board_window.h"
#include "desktop/setting_effects.h"

namespace qb {

using platform::MenuItem;

// The ids are what on_tray_menu_event compares against, so both places must change together; an id
// unknown there does nothing.
std::vector<MenuItem> build_tray_menu(bool sync_on) {
  return {
      {MenuItem::Kind::Item, "open", "Open Quillboard", false},
      {MenuItem::Kind::Check, "sync", "Sync every 2 seconds", sync_on},
      {MenuItem::Kind::Separator, "", "", false},
      {MenuItem::Kind::Item, "quit", "Quit Quillboard", false},
  };
}

std::string tray_tooltip(bool signed_in, const std::string& email, bool sync_on,
                         const std::string& hotkey) {
  std::string tip = "Quillboard Desktop (" + hotkey + ")\n";
  // When signed out, neither the email nor the sync state is shown.
  if (!signed_in) return tip + "Not signed in";
  return tip + email + "\n" + (sync_on ? "Sync on" : "Sync paused");
}

bool create_tray(App& app, const std::string& icon_png_path) {
  bool sync_on;
  {
    std::lock_guard<std::mutex> hold(app.shared().storeLock);
    sync_on = app.shared().store.settings.syncEnabled;
  }
  platform::TrayHandlers handlers;
  handlers.menu = [&app](const std::string& id) { on_tray_menu_event(app, id); };
  handlers.icon = [&app](const platform::TrayIconEvent& e) { on_tray_icon_event(app, e); };
  // With the menu kept off the left button, a left click is free to open the board through
  // on_tray_icon_event.
  return app.os.tray.create(TRAY_ID, icon_png_path, config::PRODUCT_NAME, build_tray_menu(sync_on),
                            /*menu_on_left_click=*/false, std::move(handlers));
}

void refresh_tray(App& app) {
  bool signed_in, sync_on;
  std::string email, hotkey;
  {
    Shared& shared = app.shared();
    // The lock ends with this block, before call_on_main. Waiting for the main thread while
    // holding it could deadlock if that thread wanted storeLock.
    std::lock_guard<std::mutex> hold(shared.storeLock);
    signed_in = !shared.store.token.empty();
    email = shared.store.email;
    sync_on = shared.store.settings.syncEnabled;
    hotkey = shared.store.settings.hotkey;
  }
  // Tray operations belong to the event loop; a caller on another thread waits for them.
  app.os.loop.call_on_main([&] {
    platform::Tray& tray = app.os.tray;
    // Makes a refresh harmless while no icon has been created.
    if (!tray.exists(TRAY_ID)) return;
    tray.set_tooltip(TRAY_ID, tray_tooltip(signed_in, email, sync_on, hotkey));
    tray.set_menu(TRAY_ID, build_tray_menu(sync_on));
  });
}

void on_tray_menu_event(App& app, const std::string& item_id) {
  if (item_id == "open") {
    show_board(app);
  } else if (item_id == "sync") {
    bool sync_on;
    {
      std::lock_guard<std::mutex> hold(app.shared().storeLock);
      sync_on = app.shared().store.settings.syncEnabled;
    }
    apply_setting(app, "syncEnabled", nlohmann::json(!sync_on));
  } else if (item_id == "quit") {
    quit_program(app);
  }
}

void quit_program(App& app) {
  // What the user last picked stays pasteable where the clipboard ends with its owner.
  app.os.clipboard.keep_after_exit();
  app.os.loop.exit(0);
}

void on_tray_icon_event(App& app, const platform::TrayIconEvent& event) {
  using E = platform::TrayIconEvent;
  // Reacts to the release alone, so a press and release open the board once.
  if (event.kind == E::Kind::Click && event.button == E::Button::Left &&
      event.state == E::State::Up)
    show_board(app);
}

}  // namespace qb
