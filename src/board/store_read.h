// The state file's strict reader.
#pragma once

#include <string>
#include <string_view>

#include "board/model.h"

namespace qb {

// Strict reader: one JSON value, records as objects (any key order, unknown
// keys skipped, duplicates refused) or arrays (table order), exact types and
// integer ranges, no null, valid UTF-8, nothing but whitespace after the value.
// On failure returns false, leaves out alone and sets error to a short reason.
bool read_store(std::string_view text, Store& out, std::string& error);

}  // namespace qb
