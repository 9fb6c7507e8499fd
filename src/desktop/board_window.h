// The board window "main": showing it over the cursor's monitor, hiding it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace qb {

struct App;

inline constexpr std::chrono::milliseconds AUTO_HIDE_DELAY{150};
// How long a hide waits at most for the page's neutral frame before the window goes.
inline constexpr std::chrono::milliseconds HIDE_FRAME_WAIT{100};
inline constexpr const char* BACKDROP_URL_PREFIX = "data:image/bmp;base64,";

// The board window; the framework creates it before set-up, so it is always there.
platform::Window* main_window(App& app);

void show_board(App& app);
// Tells the page it is hiding ("hiding"), and hides the window once the page has
// drawn its neutral frame, or after HIDE_FRAME_WAIT.
void hide_board(App& app);
// Hides at once the window of a hide still waiting for the page's frame.
void finish_pending_hide(App& app);
// A moment after the board lost the focus: hides it when another application has
// the focus, unless the board was opened again since `opening` (the count of
// openings when the focus went).
void auto_hide_after_blur(App& app, std::uint64_t opening);
// Attaches the board window's close and focus handlers.
void on_board_window_event(App& app);

// The monitor picture at a third of its size, softened (desktop/backdrop_picture.h), as
// a BMP data URL, or none on any failure.
std::optional<std::string> capture_backdrop(App& app, const platform::Rect& monitor);
// The BMP file of a top-down BGRA picture as a data URL; every alpha byte becomes 255.
std::optional<std::string> bmp_data_url(const platform::Desktop::Capture& picture);

}  // namespace qb
