// The rules that keep the clip and tile lists in shape, and the id/time helpers.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/model.h"

namespace qb {

struct AddResult {
  bool added = false;
  bool changed = false;
};

// Caller holds the store lock. A clip from the server (synced) older than the
// clip here with its text is not added; that clip takes its pin when it has none.
AddResult add_clip(Store& store, Clip clip);
void sort_tiles(std::vector<Tile>& tiles);
void remove_clip(std::vector<Clip>& clips, std::string_view client_id);
void remove_unpinned_clips(std::vector<Clip>& clips);

// n characters from a-z A-Z 0-9, uniform, from a per-thread CSPRNG seeded by the OS.
std::string random_string(std::size_t n);
// Milliseconds since 1970-01-01 UTC; 0 before 1970.
std::int64_t now_ms();
// now_ms for a given instant: whole milliseconds, the fraction cut off, 0 before 1970.
std::int64_t ms_since_1970(std::chrono::system_clock::time_point when);

// A clip title as stored: white-space runs (Unicode White_Space) become one
// space, none at either end, cut to the first MAX_TITLE_CHARS scalar values.
std::string clean_clip_title(std::string_view title);

}  // namespace qb
