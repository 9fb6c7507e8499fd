// The state file: writer, strict reader and the start-up load sequence.
#pragma once

#include <string>
#include <string_view>

#include "board/model.h"

namespace qb {

struct Shared;

// Appends the store as state.json's exact bytes.
void store_to_json(std::string& out, const Store& store);
// Replaces buffer's content with the store's bytes, writing over the old
// content rather than clearing it: the state writer's reused buffer.
void store_to_json_reusing(std::string& buffer, const Store& store);
// Appends the tile list, byte for byte as the value of "tiles" in state.json.
void tiles_to_json(std::string& out, const std::vector<Tile>& tiles);

// Writes through the temporary sibling and a rename; never reports a failure.
void write_store_file(const Store& store, const std::string& path);
// Takes the store lock for the whole write; the caller must not hold it.
void save_store(Shared& shared);

// Strict reader: fails on anything the writer would not accept back (see store.cpp).
// On failure returns false and sets error to a short reason.
bool read_store(std::string_view text, Store& out, std::string& error);

struct Loaded {
  Store store;
  bool firstRun = false;
};
// Read, fall back to a new store, migrate and normalise, mark the first run, write back.
Loaded load_store(const std::string& path);

}  // namespace qb
