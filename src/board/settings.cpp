#include "board/settings.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <optional>

#include "app/commands.h"
#include "base/fatal.h"
#include "board/app.h"
#include "board/payload.h"
#include "board/store.h"
#include "desktop/board_window.h"
#include "desktop/tray.h"

namespace qb {

namespace {

constexpr const char* MSG_UNKNOWN = "Unknown setting.";
constexpr const char* MSG_HOTKEY = "That shortcut is not available.";
constexpr const char* MSG_NUMBER = "Please enter a number.";
constexpr const char* MSG_PIN_MAX = "pin-max";

enum class Key {
  Hotkey,
  OpenTab,
  Language,
  TilesView,
  Background,
  AutoUpdate,
  SyncEnabled,
  TutorialDone,
  LaunchAtStartup,
  AutoCopyIncoming,
  PinLockMinutes,
};

std::optional<Key> find_key(const std::string& key) {
  static const std::pair<const char*, Key> keys[] = {
      {"hotkey", Key::Hotkey},
      {"openTab", Key::OpenTab},
      {"language", Key::Language},
      {"tilesView", Key::TilesView},
      {"background", Key::Background},
      {"autoUpdate", Key::AutoUpdate},
      {"syncEnabled", Key::SyncEnabled},
      {"tutorialDone", Key::TutorialDone},
      {"launchAtStartup", Key::LaunchAtStartup},
      {"autoCopyIncoming", Key::AutoCopyIncoming},
      {"pinLockMinutes", Key::PinLockMinutes},
  };
  for (const auto& [name, k] : keys)
    if (key == name) return k;
  return std::nullopt;
}

bool is_text(const nlohmann::json& v, const char* text) {
  return v.is_string() && v.get_ref<const std::string&>() == text;
}

// The accepted text, else the one that stands in for anything else.
std::string one_of(const nlohmann::json& v, std::initializer_list<const char*> accepted,
                   const char* otherwise) {
  for (const char* a : accepted)
    if (is_text(v, a)) return a;
  return otherwise;
}

bool flag_or_true(const nlohmann::json& v) { return v.is_boolean() ? v.get<bool>() : true; }

bool is_offered_hotkey(const std::string& text) {
  return std::any_of(std::begin(OFFERED_HOTKEYS), std::end(OFFERED_HOTKEYS),
                     [&](const char* h) { return text == h; });
}

// The parser keeps how a number was written: an unsigned integer had no sign,
// fraction or exponent and fits in 64 bits; everything else is not a count of minutes.
std::string check_minutes(const nlohmann::json& v, std::uint32_t& out) {
  if (!v.is_number_unsigned()) return MSG_NUMBER;
  std::uint64_t minutes = v.get<std::uint64_t>();
  if (minutes > PIN_LOCK_MAX_MINUTES) return MSG_PIN_MAX;
  out = static_cast<std::uint32_t>(minutes);
  return {};
}

// Stores the value under the held store lock; a refusal changes nothing.
std::string store_value(Settings& s, Key key, const nlohmann::json& v) {
  switch (key) {
    case Key::Hotkey: {
      std::string text = v.is_string() ? v.get<std::string>() : std::string(OFFERED_HOTKEYS[0]);
      if (!is_offered_hotkey(text)) return MSG_HOTKEY;
      s.hotkey = std::move(text);
      return {};
    }
    case Key::OpenTab:
      s.openTab = one_of(v, {"clips"}, "tiles");
      return {};
    case Key::Language:
      s.language = one_of(v, {"tl"}, "en");
      return {};
    case Key::TilesView:
      s.tilesView = one_of(v, {"list"}, "tiles");
      return {};
    case Key::Background:
      s.background = one_of(v, {"clear", "light", "strong"}, "light");
      return {};
    case Key::AutoUpdate:
      s.autoUpdate = flag_or_true(v);
      return {};
    case Key::SyncEnabled:
      s.syncEnabled = flag_or_true(v);
      return {};
    case Key::TutorialDone:
      s.tutorialDone = flag_or_true(v);
      return {};
    case Key::LaunchAtStartup:
      s.launchAtStartup = flag_or_true(v);
      return {};
    case Key::AutoCopyIncoming:
      s.autoCopyIncoming = flag_or_true(v);
      return {};
    case Key::PinLockMinutes:
      return check_minutes(v, s.pinLockMinutes);
  }
  fatal("unhandled setting key");
}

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

std::string apply_setting(App& app, const std::string& key, const nlohmann::json& value) {
  Shared& shared = app.shared();
  std::optional<Key> k = find_key(key);
  if (!k) return MSG_UNKNOWN;
  std::string old_hotkey, new_hotkey;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    Settings& s = shared.store.settings;
    old_hotkey = s.hotkey;
    if (std::string refused = store_value(s, *k, value); !refused.empty()) return refused;
    new_hotkey = s.hotkey;
  }
  switch (*k) {
    case Key::Background:
      reapply_backdrop(app);
      break;
    case Key::LaunchAtStartup:
      set_autostart(app, flag_or_true(value));
      break;
    case Key::Hotkey:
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

void cmd_set_setting(App& app, const nlohmann::json& args, platform::Reply& reply) {
  auto value = args.find("value");
  if (value == args.end()) fatal("set_setting called without its checked value");
  answer_null_or(reply, apply_setting(app, string_arg(args, "key"), *value));
}

}  // namespace qb
