// The state file's writer: the store as state.json's exact bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "board/model.h"

namespace qb {

// Appends the store as state.json's exact bytes.
void store_to_json(std::string& out, const Store& store);
// Replaces buffer's content with the store's bytes, writing over the old
// content rather than clearing it: the state writer's reused buffer.
void store_to_json_reusing(std::string& buffer, const Store& store);
// Appends the tile list, byte for byte as the value of "tiles" in state.json.
void tiles_to_json(std::string& out, const std::vector<Tile>& tiles);
// Whether the store's bytes equal text, found a clip at a time rather than by
// building them all: at start-up the file usually is the current form already.
bool store_bytes_equal(const Store& store, std::string_view text);

}  // namespace qb
