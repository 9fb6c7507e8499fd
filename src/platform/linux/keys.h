// Keycodes from keysyms under whatever keyboard layout is loaded: the shortcut's
// grab and the synthetic paste keys. The lookups work on a plain copy of the
// keymap, so they are the same for a fresh map from the server and for a test's.
#pragma once

#include <optional>
#include <vector>

typedef struct _XDisplay Display;

namespace qb::lx {

// One key: per group, the keysym of each shift level (0 = none there).
struct KeyDef {
  std::vector<std::vector<unsigned long>> groups;
  // What a group beyond the key's own groups falls back to (XKB's per-key rule).
  enum class OutOfRange { Wrap, Clamp, Redirect } outOfRange = OutOfRange::Wrap;
  int redirectGroup = 0;
};

struct KeyMap {
  int minCode = 8;
  std::vector<KeyDef> keys;  // keys[i] is keycode minCode + i
};

// The group a key shows while the keyboard's effective group is group.
int key_group(const KeyDef& key, int group);

// The keycode to grab for sym: the first key holding it, earlier groups and
// levels first (as Xlib's lookup orders them); none when no key has it.
std::optional<int> keycode_for(const KeyMap& map, unsigned long sym);

// How to send a key that types sym at level 1 with no modifiers:
// Direct: press code as it is; Group: lock group while pressing code (another
// group of the layout holds sym); Remap: code has no symbols and must be given
// sym for the moment; None: nothing can type it.
struct TypingKey {
  enum class Way { Absent, Direct, Group, Remap } way = Way::Absent;
  int code = 0;
  int group = 0;
};
TypingKey typing_key_for(const KeyMap& map, int current_group, unsigned long sym);

// The server's keymap now (asked afresh: caches lag behind a layout change).
KeyMap read_keymap(Display* d);

// Releases held modifiers and types Ctrl+V for the window front (the one with
// the focus); false when the keyboard has no way to type it.
bool type_paste_keys(Display* d, unsigned long front);

}  // namespace qb::lx
