/*
 * Validates, decodes, encodes, truncates and lower-cases UTF-8. utf8_sequence holds the strict
 * rules for multi-byte forms, and both valid_utf8 and next_scalar rely on it, so checking and
 * decoding accept the same bytes. valid_utf8 first runs over 64-byte blocks with SSE2 or AVX2
 * where available, then finishes the tail byte by byte. is_blank and lower_case walk the text
 * through next_scalar, which always advances, so bad bytes cannot stall them.
 */
#include "base/utf8.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace qb {

namespace {

// One multi-byte UTF-8 sequence at p, strictly: no overlong forms, no
// surrogates, nothing above U+10FFFF. Moves p past it.
inline bool utf8_sequence(const unsigned char*& p, const unsigned char* end) {
  const unsigned char c = *p;
  std::size_t len;
  // lo and hi bound the second byte, where the special cases show. After E0 it starts at A0 and
  // after F0 at 90, which shuts out overlong forms; after ED it stops at 9F, which shuts out
  // surrogates; after F4 it stops at 8F, which keeps the value within U+10FFFF. Lead bytes C0 and
  // C1 could only begin overlong forms and are refused outright.
  unsigned char lo = 0x80, hi = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return false;
  }
  // This must come before p[1] is read, as the sequence may be cut off by the end of the text.
  if (static_cast<std::size_t>(end - p) < len) return false;
  if (p[1] < lo || p[1] > hi) return false;
  for (std::size_t i = 2; i < len; ++i)
    if ((p[i] & 0xc0) != 0x80) return false;
  p += len;
  return true;
}

#if defined(__SSE2__)
// Bit k of the result is the top bit of p[k], so zero means 64 ASCII bytes. The loads need no
// alignment.
inline std::uint64_t high64_sse2(const unsigned char* p) {
  const auto load = [p](int k) {
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k))));
  };
  return load(0) | std::uint64_t{load(16)} << 16 | std::uint64_t{load(32)} << 32 |
         std::uint64_t{load(48)} << 48;
}

// Compiles only the marked functions for AVX2, so the rest of the program still runs on processors
// without it.
#define QB_AVX2 __attribute__((target("avx2")))

QB_AVX2 inline std::uint64_t high64_avx2(const unsigned char* p) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  // movemask returns an int; without the cast to unsigned, a set bit 31 would be sign-extended
  // over the upper half of the mask.
  return static_cast<unsigned>(_mm256_movemask_epi8(lo)) |
         std::uint64_t{static_cast<unsigned>(_mm256_movemask_epi8(hi))} << 32;
}

// Checks whole 64-byte blocks: ASCII blocks are passed over, and each
// multi-byte sequence is checked where the block's mask puts it, the block's
// mask serving all the sequences that start in it.
template <std::uint64_t (*high64)(const unsigned char*)>
inline bool valid_blocks(const unsigned char*& p, const unsigned char* end) {
  while (end - p >= 64) {
    const unsigned char* const block = p;
    std::uint64_t m = high64(block);
    // The lowest set bit is the next non-ASCII byte. With a two-byte character at offset 10, bits
    // 10 and 11 are set, p ends at offset 12, and bits 0 to 11 are cleared.
    while (m) {
      p = block + __builtin_ctzll(m);
      if (!utf8_sequence(p, end)) return false;
      const auto used = static_cast<std::size_t>(p - block);
      // A sequence may end at or beyond the block's end. Stopping here also avoids a shift by 64
      // or more, which is undefined.
      if (used >= 64) break;
      m &= ~std::uint64_t{0} << used;  // the sequence's own bytes are done
    }
    // After a sequence that crosses the boundary, p is already past it and must stay there, or the
    // next block would start in the middle of a character.
    if (p < block + 64) p = block + 64;
  }
  return true;
}

bool valid_blocks_sse2(const unsigned char*& p, const unsigned char* end) {
  return valid_blocks<high64_sse2>(p, end);
}
QB_AVX2 bool valid_blocks_avx2(const unsigned char*& p, const unsigned char* end) {
  return valid_blocks<high64_avx2>(p, end);
}

// Settled during static initialisation, which may run before libgcc's own.
const bool kHasAvx2 = [] {
  // __builtin_cpu_supports needs this call first when it runs before the library's own
  // constructors.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

inline bool valid_utf8_blocks(const unsigned char*& p, const unsigned char* end) {
  return kHasAvx2 ? valid_blocks_avx2(p, end) : valid_blocks_sse2(p, end);
}
#else
// Without SSE2 this leaves p where it is, so the byte loop in valid_utf8 checks the whole text.
inline bool valid_utf8_blocks(const unsigned char*&, const unsigned char*) { return true; }
#endif

// Maps every stride-th value from first to last by adding delta. A run from 0x100 to 0x12E with
// delta 1 and stride 2 would turn 0x102 into 0x103 and leave 0x101 alone.
struct LowerRun {
  char32_t first;
  char32_t last;
  int delta;
  int stride;
};

constexpr LowerRun kLowerRuns[] = {
#include "base/lower_case_table.inc"
};

char32_t lower_scalar(char32_t c) {
  // The runs are sorted and do not overlap: the last run starting at or before c.
  const LowerRun* run =
      std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                       [](char32_t value, const LowerRun& r) { return value < r.first; });
  // c lies before the first run, and stepping back from here would leave the table.
  if (run == std::begin(kLowerRuns)) return c;
  --run;
  if (c > run->last || (c - run->first) % static_cast<char32_t>(run->stride) != 0) return c;
  // delta may be negative, so the sum is made in a signed type wide enough for any char32_t.
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + run->delta);
}

}  // namespace

bool valid_utf8(const char* begin, const char* end) {
  const auto* p = reinterpret_cast<const unsigned char*>(begin);
  const auto* const stop = reinterpret_cast<const unsigned char*>(end);
  if (!valid_utf8_blocks(p, stop)) return false;
  while (p < stop) {
    if (*p < 0x80) {
      ++p;
    } else if (!utf8_sequence(p, stop)) {
      return false;
    }
  }
  return true;
}

// Counts the bytes that are not continuation bytes and cuts before the one that would exceed max,
// so no character is split. For "aéb" and max 2, the cut falls at byte 3, before the b.
std::string first_chars(const std::string& s, std::size_t max) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (count++ == max) return s.substr(0, i);
  }
  return s;
}

char32_t next_scalar(std::string_view text, std::size_t& i) {
  const auto* const start = reinterpret_cast<const unsigned char*>(text.data() + i);
  const auto* p = start;
  if (*p < 0x80) {
    ++i;
    return *p;
  }
  if (!utf8_sequence(p, reinterpret_cast<const unsigned char*>(text.data() + text.size()))) {
    ++i;
    return NOT_A_SCALAR;
  }
  const auto len = static_cast<std::size_t>(p - start);
  // The shifted mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and
  // 4. For C3 A9 that gives 3, then (3 << 6) | 0x29 = 0xE9.
  char32_t c = start[0] & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (start[k] & 0x3F);
  i += len;
  return c;
}

// Does not check c, so the caller must keep NOT_A_SCALAR and other non-scalar values away. U+00E9
// takes the second branch and becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_blank(std::string_view text) {
  // next_scalar moves i, which is why the loop has no step of its own.
  for (std::size_t i = 0; i < text.size();)
    if (!is_white_space(next_scalar(text, i))) return false;
  return true;
}

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = next_scalar(text, i);
    // Tested first because append_utf8 would encode this marker as four meaningless bytes. The
    // original byte is copied from start, since i has already moved on.
    if (c == NOT_A_SCALAR) {
      out.push_back(text[start]);
    } else if (c == 0x130) {
      // CAPITAL I WITH DOT ABOVE lower-cases to two scalar values.
      append_utf8(out, U'i');
      append_utf8(out, 0x307);
    } else {
      append_utf8(out, lower_scalar(c));
    }
  }
  return out;
}

}  // namespace qb
