// The one record through which every part of the native side meets.
// Lock order: store, then update, then status; store before hiddenAt.
// Never emit an event, touch a window, the clipboard or the network while holding a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "board/model.h"
#include "board/pending_deletes.h"
#include "platform/platform.h"

namespace qb {

using Instant = std::chrono::steady_clock::time_point;

// One release as the update manifest describes it for this platform.
struct Release {
  std::string version;
  std::string notes;
  std::string pubDate;
  std::string url;
  std::string signature;
};

struct UpdateState {
  std::string status;
  std::string version;
  std::string notes;
  std::uint32_t progress = 0;
  std::int64_t lastCheck = 0;
  bool dismissed = false;
  std::optional<Release> pending;
  std::optional<std::vector<std::uint8_t>> bytes;
};

struct Shared {
  Shared(Store loaded, std::string state_path, std::string device_name);

  std::mutex storeLock;
  Store store;
  bool syncUnsaved = false;  // under storeLock: a sync pass changed the store since its last save
  const std::string statePath;
  const std::string deviceName;
  const std::string pendingPath;  // beside statePath
  // Under storeLock, like the store; loaded from pendingPath at construction.
  PendingDeletes pendingDeletes;
  bool pendingUnsaved = false;  // the last write of the pending deletes failed

  std::mutex syncWakeLock;
  bool syncWake = false;
  std::condition_variable syncSignal;

  std::mutex statusLock;
  std::string status;

  std::mutex lastActivityLock;
  Instant lastActivity;

  std::atomic<platform::WindowHandle> pasteTarget{0};

  std::mutex ownClipTextLock;
  std::string ownClipText;

  std::atomic<std::int64_t> tilesSyncedAt{0};

  std::mutex hiddenAtLock;
  Instant hiddenAt;

  std::mutex updateLock;
  UpdateState update;

  std::atomic<std::uint32_t> ownClipSeq{0xFFFFFFFFu};
  std::atomic<bool> signingIn{false};
  std::atomic<bool> keepOpen{false};
  std::atomic<bool> locked{false};
  std::atomic<bool> pinResetPending{false};
  // Set while saves of the state file fail, so that new copies live only in
  // memory; the user is told once when saving starts to fail (the next "state"
  // event carries the toast) and again at every opening of the board.
  std::atomic<bool> savesFailing{false};
  std::atomic<bool> saveFailureUntold{false};
  // The hide that waits for the page's neutral frame before the window goes
  // (its number; 0: none waits), and the last number given.
  std::atomic<std::uint64_t> hidePending{0};
  std::atomic<std::uint64_t> hideSerial{0};
  // Counts the board's openings: a check that a blur started says nothing about
  // an opening that came after it.
  std::atomic<std::uint64_t> openings{0};
};

// Writes the pending deletes to their file; the caller holds storeLock.
// A failed write is tried again with the next one.
void save_pending_deletes_locked(Shared& shared);

// Cuts the sync worker's wait short; callable from any thread holding no lock.
void wake_sync(Shared& shared);

}  // namespace qb
