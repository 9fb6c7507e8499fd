// The settings rules: which keys there are, and what each stores for a value
// the page sends. The effects of a change (backdrop, autostart, shortcut,
// tray) are desktop/setting_effects.h's.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "board/model.h"

namespace qb {

// The longest idle time, in minutes, after which an opened board locks again.
inline constexpr std::uint32_t PIN_LOCK_MAX_MINUTES = 1440;

enum class SettingKey {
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

// The key with exactly this name, or none.
std::optional<SettingKey> find_setting(const std::string& key);

// Stores the value (caller holds the store lock); a refusal changes nothing.
// Empty text on success, else the error text for the page ("pin-max", sentences).
std::string store_setting(Settings& s, SettingKey key, const nlohmann::json& value);

}  // namespace qb
