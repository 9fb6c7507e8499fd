// The persisted records: one Store with its clips, tiles and settings.
// Field order is the order of state.json.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qb {

// Equality compares all fields. Values set here are what a stored clip gets for a key it lacks;
// clientId, text and createdAt must be present.
struct Clip {
  std::string clientId;
  std::string text;
  std::int64_t createdAt = 0;
  std::string deviceName;
  std::string deviceId;
  bool pinned = false;
  std::string title;
  std::int64_t pinOrder = 0;
  bool synced = false;
  bool metaDirty = false;
  bool operator==(const Clip&) const = default;
};

// A stored tile must have id, title and text; its other keys may be absent and then keep these
// values.
struct Tile {
  std::string id;
  std::string title;
  std::string category;
  std::string text;
  bool pinned = false;
  std::int64_t sortOrder = 0;
  std::int64_t createdAt = 0;
  std::int64_t updatedAt = 0;
  bool dirty = false;
  bool operator==(const Tile&) const = default;
};

struct Settings {
  bool autoCopyIncoming = true;
  bool syncEnabled = true;
  bool launchAtStartup = true;
  std::string hotkey = "Ctrl+Shift+Z";
  std::string language = "en";
  std::string tilesView = "tiles";
  std::string openTab = "tiles";
  // A file without this key is read as revision 0, not 2, so that loading can tell an old file
  // from a new one.
  std::uint32_t settingsRev = 2;
  bool autoUpdate = true;
  bool pinEnabled = false;
  // Kept within 0 to 1440, both when changed and when loaded.
  std::uint32_t pinLockMinutes = 5;
  std::string background = "light";
  bool tutorialDone = false;
  bool operator==(const Settings&) const = default;
};

struct Store {
  std::string deviceId;
  std::string token;
  std::string email;
  std::int64_t cursor = 0;
  std::vector<Clip> clips;
  std::vector<Tile> tiles;
  Settings settings;
  bool firstRunDone = false;
  // Empty means that no PIN is set.
  std::string pinHash;
  std::string pinSalt;
  std::uint32_t pinFails = 0;
  // Epoch milliseconds; a value not later than now means no block.
  std::int64_t pinBlockedUntil = 0;
  bool operator==(const Store&) const = default;
};

inline constexpr std::size_t MAX_CLIPS = 200;
inline constexpr std::size_t MAX_PINNED_CLIPS = 25;
inline constexpr std::size_t MAX_PINNED_TILES = 10;
inline constexpr std::size_t MAX_TITLE_CHARS = 120;

// The first entry also stands in when a hotkey value is not a text.
inline constexpr const char* OFFERED_HOTKEYS[] = {"Ctrl+Shift+Z", "Ctrl+Alt+V", "Ctrl+Shift+Space",
                                                  "Alt+V", "Ctrl+Shift+V"};

Settings default_settings();

}  // namespace qb
