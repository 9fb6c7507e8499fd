// Tray icon and menu.
#pragma once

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

}  // namespace qb
