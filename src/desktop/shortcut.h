// The global shortcut that toggles the board: its text form and its rebinding.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace qb {

struct App;

// The text form of a shortcut. Key names come out canonical: "A".."Z", "0".."9",
// punctuation characters, "Space", "F1".."F35", "Enter", "Tab", "Escape", "Backspace",
// "Delete", "Insert", "Home", "End", "PageUp", "PageDown", "Up", "Down", "Left", "Right".
std::optional<platform::Hotkey> parse_hotkey(const std::string& text);
// Empty text on success, else the error text.
std::string rebind_hotkey(App& app, const std::string& old_text, const std::string& new_text);
// Every registered shortcut toggles the board.
void on_hotkey(App& app, const platform::Hotkey& hotkey, platform::KeyState state);

}  // namespace qb
