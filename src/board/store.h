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

inline constexpr const char* SAVE_FAILED =
    "Your copies could not be saved. Check the free space and the folder's permissions.";

// Writes through a fresh temporary sibling (owner-only, flushed to disk), a
// rename and a flush of the folder. Bytes equal to what this process last wrote
// to (or read whole from) the path, while the file is still that one, leave the
// disk alone. False when the file could not be written; state.json is then
// untouched and no temporary file is left.
bool write_store_file(const Store& store, const std::string& path);
// Whether this process's last write to the path failed.
bool last_write_failed(const std::string& path);
// Takes the store lock for the whole write; the caller must not hold it.
// Keeps Shared's savesFailing and saveFailureUntold in step with the result.
bool save_store(Shared& shared);

// Strict reader: one JSON value, records as objects (any key order, unknown
// keys skipped, duplicates refused) or arrays (table order), exact types and
// integer ranges, no null, valid UTF-8, nothing but whitespace after the value.
// On failure returns false, leaves out alone and sets error to a short reason.
bool read_store(std::string_view text, Store& out, std::string& error);

struct Loaded {
  Store store;
  bool firstRun = false;
};
// Read, fall back to a new store (an unreadable file is first set aside as
// "<path>.unreadable-<ms>", the newest three kept), migrate and normalise,
// mark the first run, write back.
Loaded load_store(const std::string& path);

}  // namespace qb
