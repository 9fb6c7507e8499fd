/*
 * Compares and stores the status text under its lock, then sends the state after every lock is
 * released, so repeating a text sends nothing.
 */
#include "account/sync_status.h"

#include <mutex>

#include "board/app.h"
#include "board/payload.h"
#include "board/shared.h"

namespace qb {

void set_sync_status(App& app, const std::string& text) {
  Shared& shared = app.shared();
  bool changed = false;
  {
    std::lock_guard<std::mutex> hold(shared.statusLock);
    changed = shared.status != text;
    if (changed) shared.status = text;
  }
  // emit_state takes status again, so only after it is released.
  if (changed) emit_state(app);
}

bool set_sync_status_for(App& app, const std::string& token, const std::string& text) {
  Shared& shared = app.shared();
  bool changed = false;
  {
    std::lock_guard<std::mutex> store(shared.storeLock);
    if (shared.store.token != token) return false;
    // Nested inside the store lock: code that takes both in the opposite order could deadlock with
    // this.
    std::lock_guard<std::mutex> status(shared.statusLock);
    changed = shared.status != text;
    if (changed) shared.status = text;
  }
  if (changed) emit_state(app);
  // True also when the text was already stored.
  return true;
}

}  // namespace qb
