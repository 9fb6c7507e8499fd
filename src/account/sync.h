// The sync worker and its pass: clips and tiles kept in step with the server.
//
// One long-lived thread runs sync_loop: it sleeps on Shared's syncSignal for a
// time set by the last activity and the failures in a row, and runs one
// sync_once per cycle while a token is stored and sync is on. A pass works on
// the store in short stretches under its lock; every request, clipboard write,
// toast and event happens with the lock released.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "account/api.h"
#include "board/model.h"
#include "board/shared.h"
#include "config/build_config.h"

namespace qb {

struct App;

inline constexpr std::size_t CLIP_UPLOAD_BATCH = 20;
inline constexpr std::size_t META_UPLOAD_BATCH = 50;
inline constexpr std::int64_t TILES_SYNC_INTERVAL_MS = 60000;
inline constexpr std::chrono::seconds SYNC_BACKOFF_MAX{30};
inline constexpr const char* CLEAR_ENTRY_ID = "__clear__";

inline constexpr const char* STATUS_SYNCED = "Synced";
inline constexpr const char* STATUS_PAUSED = "Sync paused";
inline constexpr const char* STATUS_SIGNED_OUT = "Signed out";
inline constexpr const char* STATUS_OFFLINE = "Offline, will retry";
inline constexpr const char* SESSION_ENDED = "Your session ended. Please sign in again.";

// Where a pass sends its requests: the built-in server in the program, a fake
// one on loopback in tests.
struct SyncServer {
  std::string base = config::API_BASE;
  ApiTimeouts timeouts;
};

// ---- the pass

// Success (no error) or the ApiError that ended the pass. Sync worker thread only;
// `token` is the worker's copy for this pass.
std::optional<ApiError> sync_once(App& app, Shared& shared, const std::string& token,
                                  const SyncServer& server = {});

// Forward-only cursors over a list, yielding copies. `position` starts at 0 and
// is advanced past each yielded item; none is left when the result is empty.
// Oldest first: from the end of the list, the clips the server does not have.
std::optional<Clip> next_unsynced_clip(const std::vector<Clip>& clips, std::size_t& position);
// Newest first: synced clips whose pin, title or order changed here.
std::optional<Clip> next_meta_dirty_clip(const std::vector<Clip>& clips, std::size_t& position);
std::optional<Tile> next_dirty_tile(const std::vector<Tile>& tiles, std::size_t& position);
// The server's tile list: deleted entries and entries without text are left out.
std::vector<Tile> parse_server_tiles(const nlohmann::json& tiles);

// ---- the worker

// 2 s shifted left by min(failures, 4), at most 30 s: 4, 8, 16, 30, 30 ... s.
std::chrono::seconds sync_backoff(std::uint32_t failures);
// The wait before the next pass: the back-off after failures, else 2, 5 or 10 s
// by the idle time (under 180 s, under 600 s, longer).
std::chrono::seconds sync_wait(std::uint32_t failures, std::chrono::seconds idle);

// The worker's own state between cycles.
struct SyncWorker {
  std::uint32_t failures = 0;
};

// The seam of the worker's timing: the monotonic clock the idle time is read
// from, and how long a planned wait really waits on syncSignal (called with
// syncWake's lock held, only when a wait begins). The program keeps both as they are.
struct SyncTiming {
  std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<std::chrono::milliseconds(std::chrono::seconds planned)> length =
      [](std::chrono::seconds planned) { return std::chrono::milliseconds(planned); };
};

// One cycle of the loop: the wait (skipped when a wake is pending), then the pass
// and what its outcome means for the status, the failure count and the account.
void sync_cycle(App& app, SyncWorker& worker, const SyncTiming& timing = {},
                const SyncServer& server = {});

// Thread body of the sync worker; never returns.
[[noreturn]] void sync_loop(App& app);

}  // namespace qb
