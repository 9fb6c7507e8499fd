// Clipboard watcher, writer and the paste into the previous window.
#pragma once

#include <string>

#include "platform/platform.h"

namespace qb {

struct App;
struct Shared;

[[noreturn]] void watch_clipboard(App& app);
// True when the text is on the clipboard and marked as the program's own.
bool write_clipboard_text(App& app, const std::string& text);
// Starts the paste thread: target to the front, 140 ms, Ctrl+V.
void start_paste_thread(App& app, platform::WindowHandle target);

}  // namespace qb
