// Tray icon and menu, global shortcut, autostart.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace qb {

struct App;

void refresh_tray(App& app);
std::optional<platform::Hotkey> parse_hotkey(const std::string& text);
// Empty text on success, else the error text.
std::string rebind_hotkey(App& app, const std::string& old_text, const std::string& new_text);
void set_autostart(App& app, bool on);

}  // namespace qb
