#include "account/sync.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "account/sync_status.h"
#include "board/app.h"
#include "board/clip_rules.h"
#include "board/payload.h"
#include "board/store.h"
#include "desktop/clipboard.h"
#include "desktop/tray.h"

namespace qb {

using nlohmann::json;
using Error = std::optional<ApiError>;

namespace {

bool ends_pass(const ApiError& error) {
  return error.kind == ApiError::Kind::Unauthorized || error.kind == ApiError::Kind::Offline;
}

// The pass marks what it changed, so that an idle pass leaves the state file
// (and the work of writing it out) alone; the other writers save their own changes.
void mark_unsaved(Shared& shared) { shared.syncUnsaved = true; }

Clip* find_clip(std::vector<Clip>& clips, const std::string& client_id) {
  auto it = std::find_if(clips.begin(), clips.end(),
                         [&](const Clip& c) { return c.clientId == client_id; });
  return it == clips.end() ? nullptr : &*it;
}

// Before anything else: the clips deleted here that the server has not
// confirmed, so that no answer of this pass can bring one back. A list made
// under another token is dropped; an id goes only when the server confirms it.
Error send_pending_deletes(Shared& shared, const std::string& token, const SyncServer& server) {
  std::vector<std::string> batch;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    if (shared.store.token != token) return std::nullopt;
    if (keep_pending_for(shared.pendingDeletes, token)) save_pending_deletes_locked(shared);
    const std::vector<std::string>& ids = shared.pendingDeletes.ids;
    batch.assign(ids.begin(), ids.begin() + std::min(ids.size(), PENDING_DELETE_BATCH));
  }
  for (const std::string& id : batch) {
    const DeleteResult result = api_delete_clip(server.base, token, id, server.timeouts);
    if (result.error) return result.error;
    if (!result.confirmed) continue;
    std::lock_guard<std::mutex> hold(shared.storeLock);
    if (shared.store.token != token) return std::nullopt;
    if (forget_pending_delete(shared.pendingDeletes, id)) save_pending_deletes_locked(shared);
  }
  return std::nullopt;
}

// Step 1: the oldest unsynced clips, one request each.
Error upload_clips(Shared& shared, const std::string& token, const SyncServer& server) {
  std::vector<Clip> batch;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    std::size_t position = 0;
    while (batch.size() < CLIP_UPLOAD_BATCH) {
      std::optional<Clip> clip = next_unsynced_clip(shared.store.clips, position);
      if (!clip) break;
      batch.push_back(std::move(*clip));
    }
  }
  for (const Clip& clip : batch) {
    {
      // Deleted since the batch was taken: it must not reach the server now.
      std::lock_guard<std::mutex> hold(shared.storeLock);
      if (shared.store.token != token) return std::nullopt;
      const Clip* still = find_clip(shared.store.clips, clip.clientId);
      if (!still || still->synced) continue;
    }
    const ApiResult result =
        api_upload_clip(server.base, token, clip, shared.deviceName, server.timeouts);
    if (result.error && ends_pass(*result.error)) return result.error;
    // A clip the server refused is not sent again.
    std::lock_guard<std::mutex> hold(shared.storeLock);
    // Signed out or into another account meanwhile: its clips are not on that account.
    if (shared.store.token != token) return std::nullopt;
    if (Clip* kept = find_clip(shared.store.clips, clip.clientId); kept && !kept->synced) {
      kept->synced = true;
      mark_unsaved(shared);
    }
  }
  return std::nullopt;
}

// Step 2: changed pins, titles and order, in one request.
Error upload_metadata(App& app, Shared& shared, const std::string& token,
                      const SyncServer& server) {
  std::vector<Clip> batch;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    std::size_t position = 0;
    while (batch.size() < META_UPLOAD_BATCH) {
      std::optional<Clip> clip = next_meta_dirty_clip(shared.store.clips, position);
      if (!clip) break;
      batch.push_back(std::move(*clip));
    }
  }
  if (batch.empty()) return std::nullopt;
  const ApiResult result = api_update_clips(server.base, token, batch, server.timeouts);
  if (result.error && ends_pass(*result.error)) return result.error;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    if (shared.store.token != token) return std::nullopt;
    for (const Clip& sent : batch) {
      Clip* kept = find_clip(shared.store.clips, sent.clientId);
      // A clip changed again meanwhile keeps its mark and goes with a later pass.
      if (kept && kept->metaDirty && kept->pinned == sent.pinned && kept->title == sent.title &&
          kept->pinOrder == sent.pinOrder) {
        kept->metaDirty = false;
        mark_unsaved(shared);
      }
    }
  }
  if (result.error) show_toast_owned(app, result.error->message);
  return std::nullopt;
}

// Step 3: what was added or deleted after the cursor.
Error download_clips(App& app, Shared& shared, const std::string& token, const SyncServer& server,
                     bool& changed) {
  std::int64_t old_cursor = 0;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    old_cursor = shared.store.cursor;
  }
  const ApiResult result = api_fetch_clips(server.base, token, old_cursor, server.timeouts);
  if (result.error) return result.error;
  ClipDownload download = read_clip_download(result.body, now_ms());
  const std::int64_t new_cursor = download.cursor.value_or(old_cursor);

  std::optional<std::string> incoming;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    Store& store = shared.store;
    // Signed out or into another account meanwhile: the answer is not this store's.
    if (store.token != token) return std::nullopt;
    const std::string own_device = store.deviceId;
    for (DownloadEntry& entry : download.entries) {
      if (entry.deleted) {
        if (entry.clientId == CLEAR_ENTRY_ID) {
          // The first download after a sign-in must not clear what this PC kept.
          if (old_cursor > 0) {
            remove_unpinned_clips(store.clips);
            changed = true;
          }
        } else {
          const std::size_t before = store.clips.size();
          remove_clip(store.clips, entry.clientId);
          if (store.clips.size() != before) changed = true;
        }
        continue;
      }
      if (entry.text.empty()) continue;
      // Deleted here; the server has not confirmed it yet.
      if (is_pending_delete(shared.pendingDeletes, entry.clientId)) continue;
      // Only a clip that arrives new from another device may go on the clipboard.
      const bool may_copy = old_cursor > 0 && entry.deviceId != own_device;
      std::string text = may_copy ? entry.text : std::string();
      Clip clip{.clientId = std::move(entry.clientId),
                .text = std::move(entry.text),
                .createdAt = entry.createdAt,
                .deviceName = std::move(entry.deviceName),
                .deviceId = std::move(entry.deviceId),
                .pinned = entry.pinned,
                .title = std::move(entry.title),
                .pinOrder = entry.pinOrder,
                .synced = true,
                .metaDirty = false};
      const std::string id = may_copy ? clip.clientId : std::string();
      const AddResult added = add_clip(store, std::move(clip));
      if (added.changed) changed = true;
      // Not when the cap took it out at once: the clipboard would hold what the board does not.
      if (may_copy && added.added && find_clip(store.clips, id)) incoming = std::move(text);
    }
    store.cursor = new_cursor;
    // Merges can set synced flags that add_clip does not report as a change.
    if (!download.entries.empty() || new_cursor != old_cursor) mark_unsaved(shared);
  }

  if (incoming) {
    bool copy = false;
    {
      std::lock_guard<std::mutex> hold(shared.storeLock);
      copy = shared.store.settings.autoCopyIncoming;
    }
    if (copy) (void)write_clipboard_text(app, *incoming);
    std::lock_guard<std::mutex> hold(shared.lastActivityLock);
    shared.lastActivity = std::chrono::steady_clock::now();
  }
  return std::nullopt;
}

// Carries the tiles changed here over into the server's list: a dirty tile the
// server answered for exactly (same updatedAt as sent) takes the server's copy;
// one changed again meanwhile keeps its own; one the server no longer has is dropped.
void carry_dirty_tiles(const std::vector<Tile>& local, const std::vector<Tile>& sent,
                       std::vector<Tile>& server_list) {
  for (const Tile& mine : local) {
    if (!mine.dirty) continue;
    const bool answered = std::any_of(sent.begin(), sent.end(), [&](const Tile& s) {
      return s.id == mine.id && s.updatedAt == mine.updatedAt;
    });
    if (answered) continue;
    auto theirs = std::find_if(server_list.begin(), server_list.end(),
                               [&](const Tile& t) { return t.id == mine.id; });
    if (theirs != server_list.end()) *theirs = mine;
  }
}

// Step 4: the tile list, when a tile changed here or the last exchange is old.
Error exchange_tiles(App& app, Shared& shared, const std::string& token, const SyncServer& server,
                     bool& changed) {
  std::vector<Tile> dirty;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    std::size_t position = 0;
    while (std::optional<Tile> tile = next_dirty_tile(shared.store.tiles, position))
      dirty.push_back(std::move(*tile));
  }
  if (dirty.empty() && now_ms() - shared.tilesSyncedAt.load() <= TILES_SYNC_INTERVAL_MS)
    return std::nullopt;
  const std::int64_t started = now_ms();
  std::string device_id;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    // Signed out or into another account meanwhile: the exchange time is that
    // account's, which a sign-in sets to 0 so that its first pass exchanges.
    if (shared.store.token != token) return std::nullopt;
    shared.tilesSyncedAt.store(started);
    device_id = shared.store.deviceId;
  }
  // Only the time this pass set goes back to 0: a sign-in or an opening of the
  // board may have set it since.
  auto exchange_again = [&] {
    std::int64_t expected = started;
    shared.tilesSyncedAt.compare_exchange_strong(expected, 0);
  };
  const ApiResult result = api_sync_tiles(server.base, token, device_id, dirty, server.timeouts);
  if (result.error) {
    switch (result.error->kind) {
      case ApiError::Kind::Unauthorized:
        return result.error;
      case ApiError::Kind::Offline:
        if (!dirty.empty()) exchange_again();
        return std::nullopt;
      case ApiError::Kind::Server:
        if (dirty.empty()) return std::nullopt;
        {
          std::lock_guard<std::mutex> hold(shared.storeLock);
          if (shared.store.token != token) return std::nullopt;
          for (Tile& tile : shared.store.tiles) tile.dirty = false;
          mark_unsaved(shared);
        }
        exchange_again();
        show_toast_owned(app, result.error->message);
        return std::nullopt;
    }
  }

  std::vector<Tile> server_list = parse_server_tiles(read_array_member(result.body, "tiles"));
  sort_tiles(server_list);
  std::lock_guard<std::mutex> hold(shared.storeLock);
  if (shared.store.token != token) return std::nullopt;
  std::vector<Tile>& local = shared.store.tiles;
  carry_dirty_tiles(local, dirty, server_list);
  sort_tiles(server_list);
  std::string mine, theirs;
  tiles_to_json(mine, local);
  tiles_to_json(theirs, server_list);
  if (mine != theirs) {
    local = std::move(server_list);
    changed = true;
    mark_unsaved(shared);
  }
  return std::nullopt;
}

// The end of every pass but a refused token: the file, then the page when it sees a change.
void finish_pass(App& app, Shared& shared, bool changed) {
  bool unsaved = false;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    unsaved = std::exchange(shared.syncUnsaved, false);
    if (shared.pendingUnsaved) save_pending_deletes_locked(shared);
  }
  if (unsaved && !save_store(shared)) {
    // Tried again at the next pass, even if nothing else changes by then.
    std::lock_guard<std::mutex> hold(shared.storeLock);
    shared.syncUnsaved = true;
  }
  if (changed) emit_state(app);
}

}  // namespace

std::optional<Clip> next_unsynced_clip(const std::vector<Clip>& clips, std::size_t& position) {
  while (position < clips.size()) {
    const Clip& clip = clips[clips.size() - 1 - position++];
    if (!clip.synced) return clip;
  }
  return std::nullopt;
}

std::optional<Clip> next_meta_dirty_clip(const std::vector<Clip>& clips, std::size_t& position) {
  while (position < clips.size()) {
    const Clip& clip = clips[position++];
    if (clip.synced && clip.metaDirty) return clip;
  }
  return std::nullopt;
}

std::optional<Tile> next_dirty_tile(const std::vector<Tile>& tiles, std::size_t& position) {
  while (position < tiles.size()) {
    const Tile& tile = tiles[position++];
    if (tile.dirty) return tile;
  }
  return std::nullopt;
}

std::vector<Tile> parse_server_tiles(const json& tiles) {
  std::vector<Tile> out;
  if (!tiles.is_array()) return out;
  for (const json& entry : tiles) {
    if (!entry.is_object()) continue;
    auto deleted = entry.find("deletedAt");
    if (deleted != entry.end() && !deleted->is_null()) continue;
    Tile tile{.id = read_string_member(entry, "id"),
              .title = read_string_member(entry, "title"),
              .category = read_string_member(entry, "category"),
              .text = read_string_member(entry, "text"),
              .pinned = read_bool_member(entry, "pinned"),
              .sortOrder = read_int_member(entry, "sortOrder").value_or(0),
              .createdAt = read_int_member(entry, "createdAt").value_or(0),
              .updatedAt = read_int_member(entry, "updatedAt").value_or(0),
              .dirty = false};
    if (tile.text.empty()) continue;
    out.push_back(std::move(tile));
  }
  return out;
}

std::optional<ApiError> sync_once(App& app, Shared& shared, const std::string& token,
                                  const SyncServer& server) {
  if (Error e = send_pending_deletes(shared, token, server)) return e;
  if (Error e = upload_clips(shared, token, server)) return e;
  if (Error e = upload_metadata(app, shared, token, server)) return e;
  bool changed = false;
  if (Error e = download_clips(app, shared, token, server, changed)) return e;
  if (Error e = exchange_tiles(app, shared, token, server, changed)) return e;
  finish_pass(app, shared, changed);
  return std::nullopt;
}

std::chrono::seconds sync_backoff(std::uint32_t failures) {
  const std::chrono::seconds backoff{2 << std::min<std::uint32_t>(failures, 4)};
  return std::min(backoff, SYNC_BACKOFF_MAX);
}

std::chrono::seconds sync_wait(std::uint32_t failures, std::chrono::seconds idle) {
  using std::chrono::seconds;
  if (failures > 0) return sync_backoff(failures);
  if (idle < seconds(180)) return seconds(2);
  if (idle < seconds(600)) return seconds(5);
  return seconds(10);
}

void sync_cycle(App& app, SyncWorker& worker, const SyncTiming& timing, const SyncServer& server) {
  Shared& shared = app.shared();
  std::chrono::seconds idle{0};
  {
    std::lock_guard<std::mutex> hold(shared.lastActivityLock);
    idle = std::max(std::chrono::seconds(0), std::chrono::duration_cast<std::chrono::seconds>(
                                                 timing.now() - shared.lastActivity));
  }
  {
    std::unique_lock<std::mutex> hold(shared.syncWakeLock);
    if (!shared.syncWake) {
      const auto length = timing.length(sync_wait(worker.failures, idle));
      shared.syncSignal.wait_for(hold, length, [&] { return shared.syncWake; });
    }
    shared.syncWake = false;
  }

  std::string token;
  bool enabled = false;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    token = shared.store.token;
    enabled = shared.store.settings.syncEnabled;
  }
  if (token.empty()) return;
  if (!enabled) {
    // A delete reaches the server with sync switched off too; the ids it could
    // not send wait for the next cycle.
    (void)send_pending_deletes(shared, token, server);
    set_sync_status(app, STATUS_PAUSED);
    return;
  }

  const std::optional<ApiError> error = sync_once(app, shared, token, server);
  if (error && error->kind == ApiError::Kind::Unauthorized) {
    {
      std::lock_guard<std::mutex> hold(shared.storeLock);
      // A sign-in that finished during the pass brought a token the server has not refused.
      if (shared.store.token != token) return;
      shared.store.token.clear();
      shared.store.cursor = 0;
    }
    save_store(shared);
    set_sync_status(app, STATUS_SIGNED_OUT);
    show_toast(app, SESSION_ENDED);
    refresh_tray(app);
    return;
  }
  const std::string text = !error                                   ? STATUS_SYNCED
                           : error->kind == ApiError::Kind::Offline ? STATUS_OFFLINE
                                                                    : error->message;
  // Signed out or into another account during the pass: the outcome is not the
  // status of the store now, which the sign-out or sign-in has set.
  if (!set_sync_status_for(app, token, text)) return;
  worker.failures = error ? worker.failures + 1 : 0;
}

void sync_loop(App& app) {
  // Held for the life of the thread, which is the life of the process.
  const std::shared_ptr<Shared> keep = app.shared_handle();
  SyncWorker worker;
  const SyncTiming timing;
  const SyncServer server;
  for (;;) sync_cycle(app, worker, timing, server);
}

}  // namespace qb
