// The settings rules: one key changed with its checks and side effects.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace qb {

struct App;

// The longest idle time, in minutes, after which an opened board locks again.
inline constexpr std::uint32_t PIN_LOCK_MAX_MINUTES = 1440;

// Runs on the event-loop thread; the caller holds no lock of Shared.
// Empty text on success, else the error text for the page ("pin-max", sentences).
std::string apply_setting(App& app, const std::string& key, const nlohmann::json& value);

}  // namespace qb
