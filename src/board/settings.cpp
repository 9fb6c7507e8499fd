#include "board/settings.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

#include "base/fatal.h"

namespace qb {

namespace {

constexpr const char* MSG_HOTKEY = "That shortcut is not available.";
constexpr const char* MSG_NUMBER = "Please enter a number.";
constexpr const char* MSG_PIN_MAX = "pin-max";

}  // namespace

std::optional<SettingKey> find_setting(const std::string& key) {
  static const std::pair<const char*, SettingKey> keys[] = {
      {"hotkey", SettingKey::Hotkey},
      {"openTab", SettingKey::OpenTab},
      {"language", SettingKey::Language},
      {"tilesView", SettingKey::TilesView},
      {"background", SettingKey::Background},
      {"autoUpdate", SettingKey::AutoUpdate},
      {"syncEnabled", SettingKey::SyncEnabled},
      {"tutorialDone", SettingKey::TutorialDone},
      {"launchAtStartup", SettingKey::LaunchAtStartup},
      {"autoCopyIncoming", SettingKey::AutoCopyIncoming},
      {"pinLockMinutes", SettingKey::PinLockMinutes},
  };
  for (const auto& [name, k] : keys)
    if (key == name) return k;
  return std::nullopt;
}

namespace {

// The type is tested first, since get_ref throws on a value that is not a string.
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

// Anything but a boolean counts as true, so 0, null and the text "false" all switch the setting
// on.
bool flag_or_true(const nlohmann::json& v) { return v.is_boolean() ? v.get<bool>() : true; }

bool is_offered_hotkey(const std::string& text) {
  return std::any_of(std::begin(OFFERED_HOTKEYS), std::end(OFFERED_HOTKEYS),
                     [&](const char* h) { return text == h; });
}

// The parser keeps how a number was written: an unsigned integer had no sign,
// fraction or exponent and fits in 64 bits; everything else is not a count of minutes.
std::string check_minutes(const nlohmann::json& v, std::uint32_t& out) {
  // Refuses -5, 5.0 and "5"; 0 is accepted.
  if (!v.is_number_unsigned()) return MSG_NUMBER;
  std::uint64_t minutes = v.get<std::uint64_t>();
  // Compared at 64 bits before narrowing, or 4294967301 would be cut to 5 and pass. 1440 is
  // accepted, 1441 is not.
  if (minutes > PIN_LOCK_MAX_MINUTES) return MSG_PIN_MAX;
  out = static_cast<std::uint32_t>(minutes);
  return {};
}

}  // namespace

std::string store_setting(Settings& s, SettingKey key, const nlohmann::json& v) {
  switch (key) {
    case SettingKey::Hotkey: {
      std::string text = v.is_string() ? v.get<std::string>() : std::string(OFFERED_HOTKEYS[0]);
      if (!is_offered_hotkey(text)) return MSG_HOTKEY;
      s.hotkey = std::move(text);
      return {};
    }
    case SettingKey::OpenTab:
      s.openTab = one_of(v, {"clips"}, "tiles");
      return {};
    case SettingKey::Language:
      s.language = one_of(v, {"tl"}, "en");
      return {};
    case SettingKey::TilesView:
      s.tilesView = one_of(v, {"list"}, "tiles");
      return {};
    case SettingKey::Background:
      s.background = one_of(v, {"clear", "light", "strong"}, "light");
      return {};
    case SettingKey::AutoUpdate:
      s.autoUpdate = flag_or_true(v);
      return {};
    case SettingKey::SyncEnabled:
      s.syncEnabled = flag_or_true(v);
      return {};
    case SettingKey::TutorialDone:
      s.tutorialDone = flag_or_true(v);
      return {};
    case SettingKey::LaunchAtStartup:
      s.launchAtStartup = flag_or_true(v);
      return {};
    case SettingKey::AutoCopyIncoming:
      s.autoCopyIncoming = flag_or_true(v);
      return {};
    case SettingKey::PinLockMinutes:
      return check_minutes(v, s.pinLockMinutes);
  }
  fatal("unhandled setting key");
}

}  // namespace qb
