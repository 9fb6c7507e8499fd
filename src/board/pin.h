// The 4-digit PIN lock: key derivation, verification with lock-outs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "board/model.h"

namespace qb {

// Wrong tries answered with "wrong:" before the lock-outs begin.
inline constexpr std::uint32_t PIN_WRONG_TRIES = 4;
inline constexpr std::int64_t PIN_LOCKOUT_BASE_SECONDS = 30;
inline constexpr std::int64_t PIN_LOCKOUT_MAX_SECONDS = 900;
inline constexpr int PIN_HASH_ROUNDS = 150000;
inline constexpr std::size_t PIN_SALT_BYTES = 16;

bool is_pin_format(std::string_view pin);
// 64 lower-case hex characters: PBKDF2-HMAC-SHA256 of the prefixed PIN over the salt text.
std::string hash_pin(std::string_view pin, std::string_view salt);
// Caller holds the store lock. Empty text on success, else "wrong:N" or "blocked:S".
std::string verify_pin(Store& store, std::string_view pin);
// As verify_pin, with the clock given (epoch milliseconds).
std::string verify_pin_at(Store& store, std::string_view pin, std::int64_t now_ms);
// A fresh salt: 16 bytes of the OS random source as 32 lower-case hex characters.
std::string new_pin_salt();
// Caller holds the store lock. No PIN, no counters, the lock setting off.
void clear_pin(Store& store);

}  // namespace qb
