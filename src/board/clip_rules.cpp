#include "board/clip_rules.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "base/fatal.h"
#include "base/utf8.h"
#include "board/crypto.h"

namespace qb {

AddResult add_clip(Store& store, Clip clip) {
  std::vector<Clip>& clips = store.clips;
  const auto same_id = std::find_if(clips.begin(), clips.end(),
                                    [&](const Clip& c) { return c.clientId == clip.clientId; });
  if (same_id != clips.end()) {
    Clip& existing = *same_id;
    if (clip.synced) existing.synced = true;
    const bool pin_data_differs = existing.pinned != clip.pinned || existing.title != clip.title ||
                                  existing.pinOrder != clip.pinOrder;
    if (clip.synced && !existing.metaDirty && pin_data_differs) {
      existing.pinned = clip.pinned;
      existing.title = std::move(clip.title);
      existing.pinOrder = clip.pinOrder;
      return {.added = false, .changed = true};
    }
    return {.added = false, .changed = false};
  }

  const auto same_text =
      std::find_if(clips.begin(), clips.end(), [&](const Clip& c) { return c.text == clip.text; });
  // An older copy from the server (say, this PC's own, uploaded just before the
  // text was copied again) must not push the newer one down or off the list.
  if (same_text != clips.end() && clip.synced && same_text->createdAt > clip.createdAt) {
    Clip& newer = *same_text;
    if (!clip.pinned || newer.pinned) return {.added = false, .changed = false};
    newer.pinned = true;
    newer.title = std::move(clip.title);
    newer.pinOrder = clip.pinOrder;
    newer.metaDirty = true;
    return {.added = false, .changed = true};
  }
  if (same_text != clips.end()) {
    if (same_text->pinned && !clip.pinned) {
      clip.pinned = true;
      clip.title = std::move(same_text->title);
      clip.pinOrder = same_text->pinOrder;
      clip.metaDirty = clip.synced;
    }
    clips.erase(same_text);
  }

  clips.push_back(std::move(clip));
  std::stable_sort(clips.begin(), clips.end(),
                   [](const Clip& a, const Clip& b) { return a.createdAt > b.createdAt; });

  while (clips.size() > MAX_CLIPS) {
    const auto oldest_unpinned =
        std::find_if(clips.rbegin(), clips.rend(), [](const Clip& c) { return !c.pinned; });
    if (oldest_unpinned == clips.rend()) break;
    clips.erase(std::next(oldest_unpinned).base());
  }
  return {.added = true, .changed = true};
}

void sort_tiles(std::vector<Tile>& tiles) {
  std::stable_sort(tiles.begin(), tiles.end(), [](const Tile& a, const Tile& b) {
    if (a.pinned != b.pinned) return a.pinned;
    return a.sortOrder < b.sortOrder;
  });
}

void remove_clip(std::vector<Clip>& clips, std::string_view client_id) {
  std::erase_if(clips, [&](const Clip& c) { return c.clientId == client_id; });
}

void remove_unpinned_clips(std::vector<Clip>& clips) {
  std::erase_if(clips, [](const Clip& c) { return !c.pinned; });
}

namespace {

constexpr std::string_view kAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// A per-thread pool of bytes from the system's generator (OpenSSL's DRBG,
// seeded from the operating system, or BCrypt's). The pool only
// spares a call per character; it never outlives its thread.
struct RandomPool {
  std::array<unsigned char, 256> bytes{};
  // Starting at the end makes the first take fill the pool.
  std::size_t next = bytes.size();

  unsigned char take() {
    if (next == bytes.size()) {
      if (!random_bytes(bytes.data(), bytes.size()))
        fatal("The system's random source could not seed the generator.");
      next = 0;
    }
    const unsigned char b = bytes[next];
    bytes[next++] = 0;
    return b;
  }
};

thread_local RandomPool pool;

}  // namespace

std::string random_string(std::size_t n) {
  // 62 * 4 = 248: bytes at or above it are refused, so each character is uniform.
  constexpr unsigned kLimit = 248;
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    const unsigned char b = pool.take();
    // Byte 247 gives index 61, the last character. Without the limit, 248 to 255 would make the
    // first eight letters more frequent.
    if (b < kLimit) out.push_back(kAlphabet[b % kAlphabet.size()]);
  }
  return out;
}

std::int64_t now_ms() { return ms_since_1970(std::chrono::system_clock::now()); }

std::int64_t ms_since_1970(std::chrono::system_clock::time_point when) {
  const auto since_epoch = when.time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// The words of title joined by single spaces, cut to the first 120 scalars.
std::string clean_clip_title(std::string_view title) {
  std::string out;
  std::size_t kept = 0;
  bool gap = false;
  std::size_t i = 0;
  while (i < title.size() && kept < MAX_TITLE_CHARS) {
    const std::size_t start = i;
    const char32_t c = next_scalar(title, i);
    if (is_white_space(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) {
      out += ' ';
      gap = false;
      if (++kept == MAX_TITLE_CHARS) break;
    }
    out.append(title.substr(start, i - start));
    ++kept;
  }
  return out;
}

}  // namespace qb
