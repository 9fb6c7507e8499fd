// Compact JSON output appended to a byte buffer. The escaping is the state
// file's exact form: \" \\ \b \t \n \f \r, other controls as \u00xx, every
// other byte (including "/", DEL and all UTF-8) as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qb {

void append_json_string(std::string& out, std::string_view text);
void append_json_int(std::string& out, std::int64_t value);
inline void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace qb
