#include "board/json_write.h"

#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qb {

namespace {

inline bool is_special(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

#if defined(__SSE2__)
inline unsigned special_mask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  // Unsigned v <= 0x1f exactly when min(v, 0x1f) == v.
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v);
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, slash), control)));
}
#endif

// Grows geometrically so that many small appends stay amortised.
inline void ensure_room(std::string& out, std::size_t extra) {
  const std::size_t need = out.size() + extra;
  if (need > out.capacity()) out.reserve(std::max(need, out.capacity() * 2));
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"", 2);
      return;
    case '\\':
      out.append("\\\\", 2);
      return;
    case '\b':
      out.append("\\b", 2);
      return;
    case '\t':
      out.append("\\t", 2);
      return;
    case '\n':
      out.append("\\n", 2);
      return;
    case '\f':
      out.append("\\f", 2);
      return;
    case '\r':
      out.append("\\r", 2);
      return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      out.append(esc, 6);
    }
  }
}

}  // namespace

const char* find_json_special(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 64) {
    const unsigned m0 = special_mask(p);
    const unsigned m1 = special_mask(p + 16);
    const unsigned m2 = special_mask(p + 32);
    const unsigned m3 = special_mask(p + 48);
    if ((m0 | m1 | m2 | m3) != 0) {
      if (m0) return p + __builtin_ctz(m0);
      if (m1) return p + 16 + __builtin_ctz(m1);
      if (m2) return p + 32 + __builtin_ctz(m2);
      return p + 48 + __builtin_ctz(m3);
    }
    p += 64;
  }
  while (end - p >= 16) {
    const unsigned m = special_mask(p);
    if (m) return p + __builtin_ctz(m);
    p += 16;
  }
#endif
  while (p < end && !is_special(static_cast<unsigned char>(*p))) ++p;
  return p;
}

void append_json_string(std::string& out, std::string_view text) {
  // Room for the plain case up front; escapes grow the buffer as they come.
  ensure_room(out, text.size() + 2);
  out.push_back('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* special = find_json_special(p, end);
    out.append(p, static_cast<std::size_t>(special - p));
    if (special == end) break;
    append_escape(out, static_cast<unsigned char>(*special));
    p = special + 1;
  }
  out.push_back('"');
}

void append_json_int(std::string& out, std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

}  // namespace qb
