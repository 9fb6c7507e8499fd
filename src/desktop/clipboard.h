// Clipboard watcher, writer and the paste into the previous window.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace qb {

struct App;
struct Shared;

inline constexpr std::chrono::milliseconds CLIPBOARD_POLL_INTERVAL{400};
inline constexpr std::size_t CLIP_MAX_BYTES = 65535;
inline constexpr std::chrono::milliseconds PASTE_DELAY{140};
inline constexpr const char* CLIP_TOO_LONG = "That copy is too long to keep (over 64 KB).";

// The watcher's own memory, kept in its thread.
struct ClipWatch {
  std::uint32_t previousSeq = 0;
  // The last seen text; of one too long to keep, only its first CLIP_MAX_BYTES bytes and
  // its size, which tell the same copy again without holding it.
  std::string lastSeen;
  std::uint64_t lastSeenSize = 0;
};

// Thread body: wakes on each clipboard change (the poll interval is the fallback), never returns.
[[noreturn]] void watch_clipboard(App& app);
// The watcher's start: the text already on the clipboard is never recorded.
ClipWatch start_clipboard_watch(App& app);
// One look at the clipboard after a wake-up: records a new copy of the user's as a clip.
void poll_clipboard(App& app, ClipWatch& watch);

// True when the text is on the clipboard and marked as the program's own.
bool write_clipboard_text(App& app, const std::string& text);
// Starts the paste thread: target to the front, 140 ms, Ctrl+V.
void start_paste_thread(App& app, platform::WindowHandle target);
// Body of the paste thread.
void send_paste_keys(platform::Desktop& desktop, platform::WindowHandle target);

}  // namespace qb
