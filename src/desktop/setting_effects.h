// One setting changed with its effects: the stored value (board/settings.h),
// then the backdrop, autostart, shortcut and tray that follow it, the save and
// the state sent to the page.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qb {

struct App;

// Runs on the event-loop thread; the caller holds no lock of Shared.
// Empty text on success, else the error text for the page ("pin-max", sentences).
std::string apply_setting(App& app, const std::string& key, const nlohmann::json& value);

// Starts the program at log-on, or no longer.
void set_autostart(App& app, bool on);

}  // namespace qb
