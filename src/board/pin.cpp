#include "board/pin.h"

#include <algorithm>
#include <limits>

#include "base/fatal.h"
#include "board/clip_rules.h"
#include "board/crypto.h"
#include "config/build_config.h"

namespace qb {

constexpr bool is_hash_prefix(std::string_view p) {
  return p.size() == 15 &&
         std::all_of(p.begin(), p.end(), [](char c) { return c >= ' ' && c <= '~'; });
}
static_assert(is_hash_prefix(config::PIN_HASH_PREFIX),
              "the PIN hash prefix is 15 printable ASCII characters");

namespace {

// Two characters per byte, high half first: 0x0a becomes "0a".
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
  // Two results of hash_pin are both 64 characters, so this exit is for a stored hash of another
  // length.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Needs fails above PIN_WRONG_TRIES, or the unsigned subtraction wraps. The 5th fail gives 30 << 0
// = 30 seconds, the 6th 60, the 9th 480, and the 10th 960, cut to 900. Capping the doublings at 5
// keeps the shift small for a huge count.
std::int64_t lockout_seconds(std::uint32_t fails) {
  std::uint32_t doublings = std::min<std::uint32_t>(fails - (PIN_WRONG_TRIES + 1), 5);
  return std::min(PIN_LOCKOUT_BASE_SECONDS << doublings, PIN_LOCKOUT_MAX_SECONDS);
}

}  // namespace

// The caller holds the store lock and resets Shared::locked itself, as that flag is outside the
// store.
void clear_pin(Store& store) {
  store.pinHash.clear();
  store.pinSalt.clear();
  store.pinFails = 0;
  store.pinBlockedUntil = 0;
  store.settings.pinEnabled = false;
}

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

// The order of the checks is the rule: during a block even the right PIN is refused, and the try
// is not counted.
std::string verify_pin_at(Store& store, std::string_view pin, std::int64_t now) {
  // Compared before subtracting: a hand-edited file may hold any 64-bit value.
  if (store.pinBlockedUntil > now) {
    std::int64_t left = store.pinBlockedUntil - now;
    return "blocked:" + std::to_string(left / 1000 + (left % 1000 != 0 ? 1 : 0));
  }
  // With no PIN set there is nothing to compare, so any text passes.
  if (store.pinHash.empty()) return {};
  // A malformed PIN skips the costly derivation but still counts as a wrong try.
  if (is_pin_format(pin) && same_text(hash_pin(pin, store.pinSalt), store.pinHash)) {
    store.pinFails = 0;
    store.pinBlockedUntil = 0;
    return {};
  }
  // Saturates: a count that wrapped to 0 would hand out fresh tries.
  if (store.pinFails < std::numeric_limits<std::uint32_t>::max()) ++store.pinFails;
  std::uint32_t n = store.pinFails;
  // The 1st fail answers "wrong:4", the 4th "wrong:1", and the 5th falls through to "blocked:30".
  if (n <= PIN_WRONG_TRIES) return "wrong:" + std::to_string(PIN_WRONG_TRIES + 1 - n);
  std::int64_t seconds = lockout_seconds(n);
  // The count is kept when a block ends, so the next wrong try doubles the wait instead of
  // starting over. Only a right PIN or clearing the PIN resets it.
  store.pinBlockedUntil = now + seconds * 1000;
  return "blocked:" + std::to_string(seconds);
}

std::string verify_pin(Store& store, std::string_view pin) {
  return verify_pin_at(store, pin, now_ms());
}

}  // namespace qb
