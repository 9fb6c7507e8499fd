// The 4-digit PIN lock: key derivation, verification with lock-outs.
#pragma once

#include <string>
#include <string_view>

#include "board/model.h"

namespace qb {

bool is_pin_format(std::string_view pin);
std::string hash_pin(std::string_view pin, std::string_view salt);
// Caller holds the store lock. Empty text on success, else "wrong:N" or "blocked:S".
std::string verify_pin(Store& store, std::string_view pin);

}  // namespace qb
