// Turning the freshly built application into the running board.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace qb {

struct App;

inline constexpr std::size_t DEVICE_NAME_MAX_CHARS = 80;

// This PC's name: the computer and the user, joined by " · ", at most 80 characters.
std::string device_name(platform::System& system);
// Where state.json lives: the app-data folder, or the working directory when unknown.
std::string state_file_path(platform::System& system);

// Runs once on the main thread when the hidden window exists; empty text on
// success, else the error that ends the program.
std::string setup_app(App& app, const std::vector<std::string>& args);
// A later start handed over: its arguments are ignored, the board opens.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace qb
