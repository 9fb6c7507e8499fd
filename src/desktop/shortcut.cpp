#include "desktop/shortcut.h"

#include <algorithm>
#include <cctype>

#include "board/app.h"
#include "desktop/board_window.h"

namespace qb {

using platform::Hotkey;

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  const auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
  auto b = std::find_if_not(s.begin(), s.end(), is_space);
  auto e = std::find_if_not(s.rbegin(), s.rend(), is_space).base();
  return b < e ? std::string(b, e) : std::string();
}

// Applies a modifier name to h; false when the name is no modifier.
bool apply_modifier(const std::string& name, Hotkey& h) {
  if (name == "ALT" || name == "OPTION") return h.alt = true;
  if (name == "CTRL" || name == "CONTROL" || name == "COMMANDORCONTROL" ||
      name == "COMMANDORCTRL" || name == "CMDORCTRL" || name == "CMDORCONTROL")
    return h.ctrl = true;
  if (name == "SHIFT") return h.shift = true;
  if (name == "SUPER" || name == "CMD" || name == "COMMAND") return h.super = true;
  return false;
}

// The canonical key name of an upper-cased part, or none.
std::optional<std::string> key_name(const std::string& name) {
  if (name.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(name[0]);
    if (std::isalnum(c)) return name;
    if (std::string_view("`-=[]\\;',./").find(name[0]) != std::string_view::npos) return name;
    return std::nullopt;
  }
  if (name.size() <= 3 && name[0] == 'F') {
    int n = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
      n = n * 10 + (name[i] - '0');
    }
    if (name[1] != '0' && n >= 1 && n <= 35) return name;
    return std::nullopt;
  }
  static const std::pair<const char*, const char*> names[] = {
      {"SPACE", "Space"},
      {"ENTER", "Enter"},
      {"RETURN", "Enter"},
      {"TAB", "Tab"},
      {"ESCAPE", "Escape"},
      {"ESC", "Escape"},
      {"BACKSPACE", "Backspace"},
      {"DELETE", "Delete"},
      {"DEL", "Delete"},
      {"INSERT", "Insert"},
      {"HOME", "Home"},
      {"END", "End"},
      {"PAGEUP", "PageUp"},
      {"PAGEDOWN", "PageDown"},
      {"UP", "Up"},
      {"ARROWUP", "Up"},
      {"DOWN", "Down"},
      {"ARROWDOWN", "Down"},
      {"LEFT", "Left"},
      {"ARROWLEFT", "Left"},
      {"RIGHT", "Right"},
      {"ARROWRIGHT", "Right"},
      {"MINUS", "-"},
      {"EQUAL", "="},
      {"COMMA", ","},
      {"PERIOD", "."},
      {"SLASH", "/"},
      {"BACKSLASH", "\\"},
      {"SEMICOLON", ";"},
      {"QUOTE", "'"},
      {"BACKQUOTE", "`"},
      {"BRACKETLEFT", "["},
      {"BRACKETRIGHT", "]"},
  };
  for (const auto& [from, to] : names)
    if (name == from) return std::string(to);
  return std::nullopt;
}

}  // namespace

std::optional<Hotkey> parse_hotkey(const std::string& text) {
  Hotkey h;
  if (text.find('+') == std::string::npos) {
    auto key = key_name(upper(text));
    if (!key) return std::nullopt;
    h.key = *key;
    return h;
  }
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    parts.push_back(upper(trim(text.substr(start, plus - start))));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty()) return std::nullopt;
    if (apply_modifier(parts[i], h)) continue;
    if (i + 1 != parts.size()) return std::nullopt;  // the key comes last, once
    auto key = key_name(parts[i]);
    if (!key) return std::nullopt;
    h.key = *key;
  }
  if (h.key.empty()) return std::nullopt;
  return h;
}

std::string rebind_hotkey(App& app, const std::string& old_text, const std::string& new_text) {
  platform::Shortcuts& shortcuts = app.os.shortcuts;
  const std::optional<Hotkey> old_key = parse_hotkey(old_text);
  const bool unregistered = old_key && shortcuts.unregister_hotkey(*old_key).empty();
  std::string error;
  const std::optional<Hotkey> new_key = parse_hotkey(new_text);
  if (!new_key)
    error = "That shortcut is not available.";
  else if (const std::string refused = shortcuts.register_hotkey(*new_key); !refused.empty())
    error = new_text + (refused == platform::HOTKEY_UNSUPPORTED
                            ? " cannot be used as a shortcut on this PC. Pick another shortcut."
                            : " is already used by another app. Pick another shortcut.");
  if (!error.empty() && unregistered) shortcuts.register_hotkey(*old_key);
  return error;
}

void on_hotkey(App& app, const Hotkey&, platform::KeyState state) {
  if (state != platform::KeyState::Pressed) return;
  platform::Window* window = main_window(app);
  if (!window) return;
  // A press during a hide's wait: that hide ends first, and this press opens the board.
  finish_pending_hide(app);
  if (window->is_visible().value_or(false) && window->is_focused().value_or(false))
    hide_board(app);
  else
    show_board(app);
}

}  // namespace qb
