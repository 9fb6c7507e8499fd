#include "board/shared.h"

#include "board/clip_rules.h"
#include "board/store.h"

namespace qb {

Shared::Shared(Store loaded, std::string state_path, std::string device_name)
    : store(std::move(loaded)),
      statePath(std::move(state_path)),
      deviceName(std::move(device_name)),
      pendingPath(pending_deletes_path(statePath)),
      pendingDeletes(load_pending_deletes(pendingPath)),
      lastActivity(std::chrono::steady_clock::now()),
      hiddenAt(std::chrono::steady_clock::now()) {
  locked.store(store.settings.pinEnabled);
  // A delete recorded just before the program ended, while state.json still held the clip.
  const std::size_t before = store.clips.size();
  for (const std::string& id : pendingDeletes.ids) remove_clip(store.clips, id);
  syncUnsaved = store.clips.size() != before;
  // The start-up write of load_store may already have failed.
  const bool failing = last_write_failed(statePath);
  savesFailing.store(failing);
  saveFailureUntold.store(failing);
}

void save_pending_deletes_locked(Shared& shared) {
  shared.pendingUnsaved = !write_pending_deletes(shared.pendingDeletes, shared.pendingPath);
}

void wake_sync(Shared& shared) {
  {
    std::lock_guard<std::mutex> hold(shared.lastActivityLock);
    shared.lastActivity = std::chrono::steady_clock::now();
  }
  {
    std::lock_guard<std::mutex> hold(shared.syncWakeLock);
    // Set under the lock before notifying, so a waiter that checks the flag cannot miss the wake.
    shared.syncWake = true;
  }
  shared.syncSignal.notify_all();
}

}  // namespace qb
