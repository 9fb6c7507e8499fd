#include "board/pin.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "account/sign_in.h"
#include "app/commands.h"
#include "base/fatal.h"
#include "board/app.h"
#include "board/clip_rules.h"
#include "board/crypto.h"
#include "board/payload.h"
#include "board/store.h"
#include "config/build_config.h"

namespace qb {

constexpr bool is_hash_prefix(std::string_view p) {
  return p.size() == 15 &&
         std::all_of(p.begin(), p.end(), [](char c) { return c >= ' ' && c <= '~'; });
}
static_assert(is_hash_prefix(config::PIN_HASH_PREFIX),
              "the PIN hash prefix is 15 printable ASCII characters");

namespace {

constexpr const char* MSG_PIN_FORM = "The PIN must be 4 digits.";

std::string to_hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0f];
  }
  return out;
}

// Looks at every byte so the time taken does not tell how much of a guess was right.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::int64_t lockout_seconds(std::uint32_t fails) {
  std::uint32_t doublings = std::min<std::uint32_t>(fails - (PIN_WRONG_TRIES + 1), 5);
  return std::min(PIN_LOCKOUT_BASE_SECONDS << doublings, PIN_LOCKOUT_MAX_SECONDS);
}

void clear_pin(Store& store) {
  store.pinHash.clear();
  store.pinSalt.clear();
  store.pinFails = 0;
  store.pinBlockedUntil = 0;
  store.settings.pinEnabled = false;
}

// An absent or null optional text counts as the empty text.
std::string optional_string_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return {};
  if (!it->is_string()) fatal(std::string("command argument is not a text: ") + key);
  return it->get<std::string>();
}

}  // namespace

bool is_pin_format(std::string_view pin) {
  return pin.size() == 4 &&
         std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string hash_pin(std::string_view pin, std::string_view salt) {
  std::string password = config::PIN_HASH_PREFIX;
  password.append(pin);
  unsigned char key[32];
  if (!pbkdf2_hmac_sha256(password, salt, PIN_HASH_ROUNDS, key, sizeof key))
    fatal("PIN key derivation failed");
  return to_hex(key, sizeof key);
}

std::string new_pin_salt() {
  unsigned char bytes[PIN_SALT_BYTES];
  if (!random_bytes(bytes, sizeof bytes)) fatal("the random source failed");
  return to_hex(bytes, sizeof bytes);
}

std::string verify_pin_at(Store& store, std::string_view pin, std::int64_t now) {
  // Compared before subtracting: a hand-edited file may hold any 64-bit value.
  if (store.pinBlockedUntil > now) {
    std::int64_t left = store.pinBlockedUntil - now;
    return "blocked:" + std::to_string(left / 1000 + (left % 1000 != 0 ? 1 : 0));
  }
  if (store.pinHash.empty()) return {};
  if (is_pin_format(pin) && same_text(hash_pin(pin, store.pinSalt), store.pinHash)) {
    store.pinFails = 0;
    store.pinBlockedUntil = 0;
    return {};
  }
  // Saturates: a count that wrapped to 0 would hand out fresh tries.
  if (store.pinFails < std::numeric_limits<std::uint32_t>::max()) ++store.pinFails;
  std::uint32_t n = store.pinFails;
  if (n <= PIN_WRONG_TRIES) return "wrong:" + std::to_string(PIN_WRONG_TRIES + 1 - n);
  std::int64_t seconds = lockout_seconds(n);
  store.pinBlockedUntil = now + seconds * 1000;
  return "blocked:" + std::to_string(seconds);
}

std::string verify_pin(Store& store, std::string_view pin) {
  return verify_pin_at(store, pin, now_ms());
}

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

void cmd_set_pin(App& app, const nlohmann::json& args, platform::Reply& reply) {
  std::string pin = string_arg(args, "pin");
  if (!is_pin_format(pin)) return reply.reject(MSG_PIN_FORM);
  std::string current = optional_string_arg(args, "current");
  Shared& shared = app.shared();
  std::string error;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    Store& store = shared.store;
    if (!store.pinHash.empty()) error = verify_pin(store, current);
    if (error.empty()) {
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
    error = verify_pin(shared.store, current);
    if (error.empty()) clear_pin(shared.store);
  }
  if (error.empty()) shared.locked.store(false);
  save_store(shared);
  emit_state(app);
  answer_null_or(reply, error);
}

void cmd_forgot_pin(App& app, const nlohmann::json& args, platform::Reply& reply) {
  Shared& shared = app.shared();
  if (!bool_arg(args, "erase")) {
    std::string email;
    {
      std::lock_guard<std::mutex> hold(shared.storeLock);
      email = shared.store.email;
    }
    if (email.empty()) return reply.reject("erase-needed");
    // The PIN goes when the sign-in comes back with this same account.
    return answer_null_or(reply, start_sign_in(app, true));
  }
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    Store& store = shared.store;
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
    std::lock_guard<std::mutex> hold(shared.storeLock);
    enabled = shared.store.settings.pinEnabled;
  }
  if (enabled) {
    shared.locked.store(true);
    emit_state(app);
  }
  reply.resolve("null");
}

}  // namespace qb
