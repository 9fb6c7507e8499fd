// The PIN commands: unlock, set, disable, forget and lock now. The rules they
// apply (format, hash, tries and lock-outs) are board/pin.h's; these take the
// store lock, save, unlock and tell the page.
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "account/sign_in.h"
#include "app/commands.h"
#include "base/fatal.h"
#include "board/app.h"
#include "board/payload.h"
#include "board/pin.h"
#include "board/shared.h"
#include "board/store.h"

namespace qb {

namespace {

constexpr const char* MSG_PIN_FORM = "The PIN must be 4 digits.";

// An absent or null optional text counts as the empty text.
std::string optional_string_arg(const nlohmann::json& args, const char* key) {
  // check_args lets through a string, null or an absent key for an OptionalString, so the fatal
  // below is reached only when a body and its table entry disagree about the type.
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return {};
  if (!it->is_string()) fatal(std::string("command argument is not a text: ") + key);
  return it->get<std::string>();
}

}  // namespace

// verify_pin returns an empty text on success. The store is saved after a wrong PIN as well, so
// that a change verify_pin makes to it is kept, and the page gets fresh state before the answer in
// both cases.
void cmd_unlock(App& app, const nlohmann::json& args, platform::Reply& reply) {
  std::string pin = string_arg(args, "pin");
  Shared& shared = app.shared();
  std::string error;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    error = verify_pin(shared.store, pin);
  }
  save_store(shared);
  if (error.empty()) shared.locked.store(false);
  emit_state(app);
  answer_null_or(reply, error);
}

// With no PIN stored, current is ignored and the new PIN is simply set. With one stored, current
// must pass verify_pin first, and an absent or null current is tried as the empty text.
void cmd_set_pin(App& app, const nlohmann::json& args, platform::Reply& reply) {
  std::string pin = string_arg(args, "pin");
  // The form of the new PIN is checked before anything else, so a malformed one is rejected
  // without reaching verify_pin or touching the store.
  if (!is_pin_format(pin)) return reply.reject(MSG_PIN_FORM);
  std::string current = optional_string_arg(args, "current");
  Shared& shared = app.shared();
  std::string error;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    Store& store = shared.store;
    if (!store.pinHash.empty()) error = verify_pin(store, current);
    if (error.empty()) {
      // Each change of PIN gets a new salt. The hash has to be computed before the salt is moved
      // into the store, and both are replaced under the same hold because one is useless without
      // the other.
      std::string salt = new_pin_salt();
      store.pinHash = hash_pin(pin, salt);
      store.pinSalt = std::move(salt);
      store.settings.pinEnabled = true;
    }
  }
  if (error.empty()) shared.locked.store(false);
  save_store(shared);
  emit_state(app);
  answer_null_or(reply, error);
}

void cmd_disable_pin(App& app, const nlohmann::json& args, platform::Reply& reply) {
  std::string current = string_arg(args, "current");
  Shared& shared = app.shared();
  std::string error;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    // Checking and clearing share one hold of storeLock, so the PIN that was verified is the one
    // that is removed.
    error = verify_pin(shared.store, current);
    if (error.empty()) clear_pin(shared.store);
  }
  if (error.empty()) shared.locked.store(false);
  save_store(shared);
  emit_state(app);
  answer_null_or(reply, error);
}

// Two ways out of a forgotten PIN. Without erase, a sign-in is started for the stored account and
// nothing is removed here; with erase, the PIN goes without being asked for, but the clips and
// tiles go with it.
void cmd_forgot_pin(App& app, const nlohmann::json& args, platform::Reply& reply) {
  Shared& shared = app.shared();
  if (!bool_arg(args, "erase")) {
    std::string email;
    {
      std::lock_guard<std::mutex> hold(shared.storeLock);
      email = shared.store.email;
    }
    // Without a stored account there is nothing to sign in to, so the page gets this fixed word in
    // place of a sentence.
    if (email.empty()) return reply.reject("erase-needed");
    // The PIN goes when the sign-in comes back with this same account.
    return answer_null_or(reply, start_sign_in(app, true));
  }
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    Store& store = shared.store;
    // All of this is reset under one hold, so no other holder of storeLock sees the PIN gone while
    // the clips are still there.
    clear_pin(store);
    store.clips.clear();
    store.tiles.clear();
    store.cursor = 0;
  }
  shared.locked.store(false);
  save_store(shared);
  wake_sync(shared);
  emit_state(app);
  reply.resolve("null");
}

void cmd_lock_now(App& app, const nlohmann::json&, platform::Reply& reply) {
  Shared& shared = app.shared();
  bool enabled;
  {
    // The setting is copied out so that storeLock is already released when emit_state runs.
    std::lock_guard<std::mutex> hold(shared.storeLock);
    enabled = shared.store.settings.pinEnabled;
  }
  // With no PIN enabled the board stays unlocked and no state is sent, yet the command still
  // resolves.
  if (enabled) {
    shared.locked.store(true);
    emit_state(app);
  }
  reply.resolve("null");
}

}  // namespace qb
