// The state file: its save (through the writer, store_write.h) and the start-up
// load sequence (through the strict reader, store_read.h).
#pragma once

#include <string>
#include <string_view>

#include "board/model.h"
#include "board/store_read.h"
#include "board/store_write.h"

namespace qb {

struct Shared;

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

struct Loaded {
  Store store;
  bool firstRun = false;
};
// Read, fall back to a new store (an unreadable file is first set aside as
// "<path>.unreadable-<ms>", the newest three kept), migrate and normalise,
// mark the first run, write back.
Loaded load_store(const std::string& path);

}  // namespace qb
