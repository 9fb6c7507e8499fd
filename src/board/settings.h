// The settings rules: one key changed with its checks and side effects.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qb {

struct App;

// Empty text on success, else the error text for the page ("pin-max", sentences).
std::string apply_setting(App& app, const std::string& key, const nlohmann::json& value);

}  // namespace qb
