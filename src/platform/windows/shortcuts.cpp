// Global shortcuts: RegisterHotKey on the loop's window. The system reports presses
// only (WM_HOTKEY); no release comes, and the program counts presses alone.
#include "platform/windows/win.h"

namespace qb::win {

namespace {

// Keeps registered_, a map from the numeric id given to RegisterHotKey to its Hotkey, and turns
// WM_HOTKEY messages back into handler calls through it. The first registration that gets as far
// as a known virtual key installs the message handler, and later ones reuse it. Registering and
// unregistering return an empty string for success and a reason otherwise.
UINT modifiers_of(const Hotkey& h) {
  // MOD_NOREPEAT: a held combination toggles the board once, not on every repeat.
  return MOD_NOREPEAT | (h.ctrl ? MOD_CONTROL : 0) | (h.alt ? MOD_ALT : 0) |
         (h.shift ? MOD_SHIFT : 0) | (h.super ? MOD_WIN : 0);
}

}  // namespace

void WinShortcuts::listen() {
  if (listening_) return;
  listening_ = true;
  loop_.on_message(WM_HOTKEY, [this](WPARAM wparam, LPARAM, LRESULT& result) {
    auto it = registered_.find(static_cast<int>(wparam));
    // A press can still be in the queue when its hotkey is unregistered; its id is then no longer
    // in the map.
    if (it == registered_.end()) return false;
    // A copy, because the handler may unregister this very hotkey and so erase the entry.
    Hotkey h = it->second;
    if (handler_) handler_(h, KeyState::Pressed);
    result = 0;
    return true;
  });
}

void WinShortcuts::set_handler(std::function<void(const Hotkey&, KeyState)> handler) {
  loop_.call_on_main([&] { handler_ = std::move(handler); });
}

std::string WinShortcuts::register_hotkey(const Hotkey& hotkey) {
  // Windows refuses a hotkey for a window that another thread created, so the call has to run on
  // the loop's thread.
  return on_main<std::string>(loop_, [&]() -> std::string {
    // Registering the same combination twice counts as success and keeps the first id.
    for (const auto& [id, h] : registered_)
      if (h == hotkey) return "";
    std::optional<UINT> vk = virtual_key(hotkey.key);
    if (!vk) return platform::HOTKEY_UNSUPPORTED;
    listen();
    // A failed attempt uses up its id too. Ids are not handed out again here, so a late press of
    // an old hotkey is not taken for a new one.
    const int id = next_id_++;
    if (!RegisterHotKey(loop_.window(), id, modifiers_of(hotkey), *vk)) {
      DWORD err = GetLastError();
      return err == ERROR_HOTKEY_ALREADY_REGISTERED
                 ? "already used"
                 : "RegisterHotKey failed (" + std::to_string(err) + ")";
    }
    // Stored only after Windows accepted it, so each entry stands for a live registration.
    registered_[id] = hotkey;
    return "";
  });
}

std::string WinShortcuts::unregister_hotkey(const Hotkey& hotkey) {
  return on_main<std::string>(loop_, [&]() -> std::string {
    for (auto it = registered_.begin(); it != registered_.end(); ++it) {
      if (!(it->second == hotkey)) continue;
      UnregisterHotKey(loop_.window(), it->first);
      registered_.erase(it);
      return "";
    }
    return "not registered";
  });
}

}  // namespace qb::win
