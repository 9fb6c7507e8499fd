#include "desktop/clipboard.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/threads.h"
#include "base/utf8.h"
#include "board/app.h"
#include "board/clip_rules.h"
#include "board/payload.h"
#include "board/store.h"
#include "desktop/board_window.h"

namespace qb {

namespace {

// Held by a writer from before its clipboard write until both own-write marks
// are set; the watcher waits for it before it compares a new sequence number,
// so the program's own write is always recognised, however soon the watcher
// wakes. Taken only on the main thread by writers and briefly by the watcher,
// which holds nothing else then; it never nests with a lock of Shared.
std::mutex own_write_guard;

// The privacy marks that owners put beside a copy the user wants kept out of histories.
bool is_private_copy(platform::Clipboard& clipboard) {
  if (clipboard.format_available("ExcludeClipboardContentFromMonitorProcessing")) return true;
  if (clipboard.format_available("Clipboard Viewer Ignore")) return true;
  // Linux password managers mark their copies this way.
  if (clipboard.format_text("x-kde-passwordManagerHint") == std::optional<std::string>("secret"))
    return true;
  if (clipboard.format_dword("CanIncludeInClipboardHistory") == std::optional<std::uint32_t>(0))
    return true;
  if (clipboard.format_dword("CanUploadToCloudClipboard") == std::optional<std::uint32_t>(0))
    return true;
  return false;
}

// Asked holding no lock: from this thread the query waits for the main thread.
bool board_visible(App& app) {
  platform::Window* window = main_window(app);
  return window && window->is_visible().value_or(false);
}

void record_clip(App& app, const std::string& text) {
  Shared& shared = app.shared();
  Clip clip;
  const std::int64_t idTime = now_ms();
  clip.clientId = "d" + std::to_string(idTime) + "-" + random_string(8);
  clip.text = text;
  clip.createdAt = now_ms();
  clip.deviceName = shared.deviceName;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    clip.deviceId = shared.store.deviceId;
  }
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    add_clip(shared.store, std::move(clip));
  }
  save_store(shared);
  // A hidden board gets the whole state when it opens; sending the full payload
  // for every copy meanwhile only fills the web view's memory.
  if (board_visible(app)) emit_state(app);
  wake_sync(shared);
}

// No more than decides: a longer text is refused, and its start tells it again.
std::optional<platform::ClipboardText> read_clipboard(platform::Clipboard& clipboard) {
  std::optional<platform::ClipboardText> read = clipboard.read_text_up_to(CLIP_MAX_BYTES);
  if (!read) return std::nullopt;
  // A text that its conversion to UTF-8 made longer is cut here the same way.
  read->size = std::max<std::uint64_t>(read->size, read->text.size());
  if (read->text.size() > CLIP_MAX_BYTES) read->text.resize(CLIP_MAX_BYTES);
  return read;
}

// Takes the text's own buffer, never keeping the capacity of an earlier, longer one.
void remember(ClipWatch& watch, platform::ClipboardText seen) {
  watch.lastSeen = std::move(seen.text);
  watch.lastSeen.shrink_to_fit();
  watch.lastSeenSize = seen.size;
}

}  // namespace

ClipWatch start_clipboard_watch(App& app) {
  ClipWatch watch;
  watch.previousSeq = app.os.clipboard.sequence_number();
  remember(watch, read_clipboard(app.os.clipboard).value_or(platform::ClipboardText{}));
  return watch;
}

void poll_clipboard(App& app, ClipWatch& watch) {
  platform::Clipboard& clipboard = app.os.clipboard;
  Shared& shared = app.shared();
  const std::uint32_t seq = clipboard.sequence_number();
  if (seq == watch.previousSeq) return;
  watch.previousSeq = seq;
  { std::lock_guard<std::mutex> wait_for_writer(own_write_guard); }
  if (seq == shared.ownClipSeq.load()) return;
  if (is_private_copy(clipboard)) return;
  std::optional<platform::ClipboardText> read = read_clipboard(clipboard);
  // A change during the read means the text may be a later copy's, perhaps a
  // write of ours not yet recognised here; the next poll looks at that change.
  if (read && clipboard.sequence_number() != seq) return;
  if (!read || (read->text == watch.lastSeen && read->size == watch.lastSeenSize)) return;
  const bool too_long = read->size > CLIP_MAX_BYTES;
  // Of a text too long to keep only its start is known: it is not taken for blank.
  if (!too_long && is_blank(read->text)) return;
  remember(watch, std::move(*read));
  {
    std::lock_guard<std::mutex> hold(shared.ownClipTextLock);
    if (shared.ownClipText.size() == watch.lastSeenSize &&
        shared.ownClipText.compare(0, watch.lastSeen.size(), watch.lastSeen) == 0)
      return;
  }
  if (too_long) {
    show_toast(app, CLIP_TOO_LONG);
    return;
  }
  record_clip(app, watch.lastSeen);
}

void watch_clipboard(App& app) {
  ClipWatch watch = start_clipboard_watch(app);
  for (;;) {
    app.os.clipboard.wait_for_change(watch.previousSeq,
                                     static_cast<int>(CLIPBOARD_POLL_INTERVAL.count()));
    poll_clipboard(app, watch);
  }
}

bool write_clipboard_text(App& app, const std::string& text) {
  Shared& shared = app.shared();
  bool written = false;
  // On the main thread, so that writers from several threads take turns there and the
  // guard is never held while waiting for the main thread.
  app.os.loop.call_on_main([&] {
    std::lock_guard<std::mutex> writing(own_write_guard);
    const std::optional<std::uint32_t> seq = app.os.clipboard.write_text(text);
    if (!seq) return;
    {
      std::lock_guard<std::mutex> hold(shared.ownClipTextLock);
      shared.ownClipText = text;
    }
    shared.ownClipSeq.store(*seq);
    written = true;
  });
  return written;
}

void send_paste_keys(platform::Desktop& desktop, platform::WindowHandle target) {
  if (target != 0 && desktop.is_window(target)) desktop.bring_to_front(target);
  std::this_thread::sleep_for(PASTE_DELAY);
  desktop.send_paste_keys();
}

void start_paste_thread(App& app, platform::WindowHandle target) {
  platform::Desktop& desktop = app.os.desktop;
  start_detached([&desktop, target] { send_paste_keys(desktop, target); });
}

}  // namespace qb
