// Tray icon and menu, global shortcut, autostart.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qb {

struct App;

inline constexpr const char* TRAY_ID = "main";

// The tray's four entries; the sync item's mark follows sync_on.
std::vector<platform::MenuItem> build_tray_menu(bool sync_on);
std::string tray_tooltip(bool signed_in, const std::string& email, bool sync_on,
                         const std::string& hotkey);
// Creates the tray icon "main" with its handlers; false when the tray cannot be made.
bool create_tray(App& app, const std::string& icon_png_path);
// Sets the tooltip and the menu from the store; callable from any thread holding no lock.
void refresh_tray(App& app);
void on_tray_menu_event(App& app, const std::string& item_id);
void on_tray_icon_event(App& app, const platform::TrayIconEvent& event);
// The tray's quit, also the end a session asks for: the clipboard is handed on, exit 0.
void quit_program(App& app);

// The text form of a shortcut. Key names come out canonical: "A".."Z", "0".."9",
// punctuation characters, "Space", "F1".."F35", "Enter", "Tab", "Escape", "Backspace",
// "Delete", "Insert", "Home", "End", "PageUp", "PageDown", "Up", "Down", "Left", "Right".
std::optional<platform::Hotkey> parse_hotkey(const std::string& text);
// Empty text on success, else the error text.
std::string rebind_hotkey(App& app, const std::string& old_text, const std::string& new_text);
// Every registered shortcut toggles the board.
void on_hotkey(App& app, const platform::Hotkey& hotkey, platform::KeyState state);
void set_autostart(App& app, bool on);

}  // namespace qb
