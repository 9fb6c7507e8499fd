#include "board/shared.h"

#include "board/store.h"

namespace qb {

Shared::Shared(Store loaded, std::string state_path, std::string device_name)
    : store(std::move(loaded)),
      statePath(std::move(state_path)),
      deviceName(std::move(device_name)),
      lastActivity(std::chrono::steady_clock::now()),
      hiddenAt(std::chrono::steady_clock::now()) {
  locked.store(store.settings.pinEnabled);
  // The start-up write of load_store may already have failed.
  const bool failing = last_write_failed(statePath);
  savesFailing.store(failing);
  saveFailureUntold.store(failing);
}

void wake_sync(Shared& shared) {
  {
    std::lock_guard<std::mutex> hold(shared.lastActivityLock);
    shared.lastActivity = std::chrono::steady_clock::now();
  }
  {
    std::lock_guard<std::mutex> hold(shared.syncWakeLock);
    shared.syncWake = true;
  }
  shared.syncSignal.notify_all();
}

}  // namespace qb
