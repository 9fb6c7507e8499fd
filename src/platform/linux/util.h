// Pure pieces of the Linux layer: no display needed, so unit tests reach them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace qb::lx {

// A second start's hand-over message, and its reading (none when malformed).
std::string frame_handover(const std::vector<std::string>& args, const std::string& cwd);
struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};
std::optional<Handover> parse_handover(std::string_view message);

// The XDG autostart entry that starts exec_path with args at log-on.
std::string autostart_entry(const std::string& name, const std::string& exec_path,
                            const std::vector<std::string>& args);
// $XDG_CONFIG_HOME or ~/.config; $XDG_DATA_HOME or ~/.local/share (absolute paths only).
std::optional<std::string> xdg_dir(const char* variable, const char* home_relative);

// Only web, mail and phone addresses go to the system's opener.
bool url_allowed(std::string_view url);

// Clipboard bytes as the program's text: cut at the first NUL, invalid UTF-8 replaced.
std::string clipboard_text_from_bytes(std::string_view bytes);
// Latin-1 (the X STRING target) to UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// rect's pixels (32-bit, B G R x per pixel, stride bytes a row) box-filtered
// to a third of each side (at least 1), alpha 255.
platform::Desktop::Capture downscale_third(const std::uint8_t* pixels, int width, int height,
                                           int stride);

// The time locales (setlocale names) to try, best first, so that the engine's date
// picker, which takes its month and day names from this process's LC_TIME, speaks
// the page's language (its lang attribute); own is the user's own LC_TIME, kept
// when it already is of that language and last when no better one is installed.
std::vector<std::string> picker_time_locales(std::string_view page_lang, std::string_view own);

// Gives the calling thread (the GTK one, where the picker is made) the first installed of
// picker_time_locales for the page's language as its LC_TIME, and leaves the process's
// locale alone: setlocale is not safe while other threads run, and they keep the user's.
void follow_page_language(std::string_view page_lang);

// The X keysym name of a shortcut key ("Z" -> "z", "Space" -> "space"); none when unknown.
std::optional<std::string> keysym_name(const std::string& key);

}  // namespace qb::lx
