#include "desktop/setting_effects.h"

#include <mutex>
#include <optional>

#include "board/app.h"
#include "board/payload.h"
#include "board/settings.h"
#include "board/store.h"
#include "desktop/board_window.h"
#include "desktop/shortcut.h"
#include "desktop/tray.h"

namespace qb {

namespace {

constexpr const char* MSG_UNKNOWN = "Unknown setting.";

void reapply_backdrop(App& app) {
  platform::Window* window = main_window(app);
  if (!window) return;
  std::string background;
  {
    Shared& shared = app.shared();
    std::lock_guard<std::mutex> hold(shared.storeLock);
    background = shared.store.settings.background;
  }
  // Window and event failures leave the board as it was; the next opening applies it again.
  if (background == "strong") {
    window->set_backdrop_effect(true);
    app.os.bridge.emit("backdrop", "null");
  } else {
    window->set_backdrop_effect(false);
    if (background == "clear") app.os.bridge.emit("backdrop", "null");
  }
}

// Puts the old shortcut back after a failed rebinding; the page sees it at once.
std::string roll_back_hotkey(App& app, std::string old_text, std::string error) {
  Shared& shared = app.shared();
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    shared.store.settings.hotkey = std::move(old_text);
  }
  emit_state(app);
  return error;
}

}  // namespace

void set_autostart(App& app, bool on) {
  if (on)
    app.os.autostart.enable();
  else
    app.os.autostart.disable();
}

std::string apply_setting(App& app, const std::string& key, const nlohmann::json& value) {
  Shared& shared = app.shared();
  std::optional<SettingKey> k = find_setting(key);
  if (!k) return MSG_UNKNOWN;
  std::string old_hotkey, new_hotkey;
  bool autostart = false;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    Settings& s = shared.store.settings;
    old_hotkey = s.hotkey;
    if (std::string refused = store_setting(s, *k, value); !refused.empty()) return refused;
    new_hotkey = s.hotkey;
    autostart = s.launchAtStartup;
  }
  switch (*k) {
    case SettingKey::Background:
      reapply_backdrop(app);
      break;
    case SettingKey::LaunchAtStartup:
      set_autostart(app, autostart);
      break;
    case SettingKey::Hotkey:
      if (std::string error = rebind_hotkey(app, old_hotkey, new_hotkey); !error.empty())
        return roll_back_hotkey(app, std::move(old_hotkey), std::move(error));
      break;
    default:
      break;
  }
  save_store(shared);
  wake_sync(shared);
  emit_state(app);
  refresh_tray(app);
  return {};
}

}  // namespace qb
