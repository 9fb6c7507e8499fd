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

// The first byte in [begin, end) that a JSON string cannot hold as it is:
// '"', '\\' or a control below 0x20; end when there is none. Shared by the
// writer and the state file's reader, which both spend their time here.
const char* find_json_special(const char* begin, const char* end);

}  // namespace qb
