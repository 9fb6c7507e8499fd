// Unchecked JSON writers for short records (a clip, a tile): the caller makes
// room for the whole record at its worst once (raw::record_room), then writes
// every piece through a raw cursor with no further checks. The escaping is
// that of json_write.h, byte for byte.
//
// Why: a history of short clips is thousands of tiny pieces, and a room check,
// a call and a dispatch per piece cost more than the bytes themselves.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "board/json_write.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qb::raw {

// Per byte: its escaped form and how many bytes that form adds.
struct EscapeForms {
  unsigned char extra[256];
  char form[256][6];
  constexpr EscapeForms() : extra(), form() {
    constexpr char kHex[] = "0123456789abcdef";
    for (int c = 0; c < 0x20; ++c) {
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      for (int i = 0; i < 6; ++i) form[c][i] = esc[i];
      extra[c] = 5;
    }
    const char named[][2] = {{'"', '"'},  {'\\', '\\'}, {'\b', 'b'}, {'\t', 't'},
                             {'\n', 'n'}, {'\f', 'f'},  {'\r', 'r'}};
    for (const auto& [byte, letter] : named) {
      const auto c = static_cast<unsigned char>(byte);
      form[c][0] = '\\';
      form[c][1] = letter;
      extra[c] = 1;
    }
  }
};

inline constexpr EscapeForms kForms;

// Texts longer than this in one record go through the checked JsonOut path,
// so that the worst-case room (six bytes per byte) stays small.
inline constexpr std::size_t kShortRecordText = 4096;

// Room for a record of at most `fixed` bytes outside its texts plus texts of
// `text_bytes` bytes in all, each byte escaped at its worst, and the 16 bytes
// the copies below may store past their end.
inline void record_room(JsonOut& o, std::size_t fixed, std::size_t text_bytes) {
  o.room(fixed + 6 * text_bytes + 16);
}

template <std::size_t N>
inline char* lit(char* w, const char (&text)[N]) {
  std::memcpy(w, text, N - 1);
  return w + N - 1;
}

inline char* flag(char* w, bool value) {
  std::memcpy(w, value ? "true" : "false", 5);  // "true" and one byte that is cut off
  return w + 5 - static_cast<int>(value);
}

// Eight decimal digits of x < 10^8, the first in the lowest byte, as ASCII:
// both halves, then their hundreds, then their tens are split in parallel.
inline std::uint64_t eight_digits(std::uint32_t x) {
  std::uint64_t v = (x / 10000) | (std::uint64_t{x % 10000} << 32);
  const std::uint64_t hundreds = ((v * 10486) >> 20) & 0x0000007f0000007fULL;
  v = hundreds | ((v - hundreds * 100) << 16);
  const std::uint64_t tens = ((v * 103) >> 10) & 0x000f000f000f000fULL;
  return tens | ((v - tens * 10) << 8);
}

// Writes the digits of word (from eight_digits) without its leading zeros;
// word must not be zero. Stores 8 bytes.
inline char* put_digits(char* w, std::uint64_t word) {
  const auto zeros = static_cast<unsigned>(__builtin_ctzll(word)) / 8;
  word = (word >> (8 * zeros)) + 0x3030303030303030ULL;
  std::memcpy(w, &word, 8);
  return w + 8 - zeros;
}

__attribute__((always_inline)) inline char* num(char* w, std::int64_t value) {
  const auto u = static_cast<std::uint64_t>(value);
  if (u < 10) {  // orders and counts are mostly one digit
    *w = static_cast<char>('0' + value);
    return w + 1;
  }
  if (u < 100000000) return put_digits(w, eight_digits(static_cast<std::uint32_t>(u)));
  if (u < 10000000000000000ULL) {  // times in milliseconds
    w = put_digits(w, eight_digits(static_cast<std::uint32_t>(u / 100000000)));
    const std::uint64_t low =
        eight_digits(static_cast<std::uint32_t>(u % 100000000)) + 0x3030303030303030ULL;
    std::memcpy(w, &low, 8);
    return w + 8;
  }
  return std::to_chars(w, w + 20, value).ptr;
}

__attribute__((always_inline)) inline char* escape_byte(char* w, unsigned char c) {
  std::memcpy(w, kForms.form[c], 6);
  return w + 1 + kForms.extra[c];
}

// Copies n < 16 bytes in at most two overlapping moves, reading only [p, p+n).
__attribute__((always_inline)) inline void copy_short(char* w, const char* p, std::size_t n) {
  if (n >= 8) {
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    std::memcpy(w, &a, 8);
    std::memcpy(w + n - 8, &b, 8);
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    std::memcpy(w, &a, 4);
    std::memcpy(w + n - 4, &b, 4);
  } else if (n) {
    w[0] = p[0];
    w[n >> 1] = p[n >> 1];
    w[n - 1] = p[n - 1];
  }
}

// Whether any byte of x is '"', '\\' or below 0x20.
template <class Word>
inline bool has_special(Word x) {
  constexpr Word ones = static_cast<Word>(~Word{0}) / 0xff;
  constexpr Word highs = ones * 0x80;
  auto has_zero = [](Word v) { return ((v - ones) & ~v & highs) != 0; };
  return ((x - ones * 0x20) & ~x & highs) != 0 || has_zero(x ^ (ones * '"')) ||
         has_zero(x ^ (ones * '\\'));
}

#if defined(__SSE2__)
__attribute__((always_inline)) inline unsigned special_mask(__m128i v) {
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v);
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, slash), control)));
}
#endif

inline char* chars_bytewise(char* w, const char* p, const char* end) {
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (kForms.extra[c] == 0) {
      *w++ = static_cast<char>(c);
    } else {
      w = escape_byte(w, c);
    }
  }
  return w;
}

#if defined(__SSE2__)
// The rest of a text, fewer than 16 bytes before end, in a text of at least
// 16 bytes: the text's last 16 bytes hold it at their end.
__attribute__((always_inline)) inline char* chars_rest16(char* w, const char* p, const char* end) {
  const auto rest = static_cast<unsigned>(end - p);
  unsigned m =
      special_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16))) >> (16 - rest);
  while (m) {
    const auto i = static_cast<unsigned>(__builtin_ctz(m));
    copy_short(w, p, i);
    w = escape_byte(w + i, static_cast<unsigned char>(p[i]));
    p += i + 1;
    m >>= i + 1;
  }
  copy_short(w, p, static_cast<std::size_t>(end - p));
  return w + (end - p);
}

// 16 bytes at a time, one escape a step; at least 16 bytes before end.
__attribute__((always_inline)) inline char* chars16(char* w, const char* p, const char* end) {
  do {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
    const unsigned m = special_mask(v);
    if (m == 0) {
      p += 16;
      w += 16;
      continue;
    }
    const auto i = static_cast<unsigned>(__builtin_ctz(m));
    w = escape_byte(w + i, static_cast<unsigned char>(p[i]));
    p += i + 1;
  } while (end - p >= 16);
  return chars_rest16(w, p, end);
}
#endif

// Texts of 33 to 127 bytes, 32 at a time on machines that can (json_write.cpp);
// room as for chars.
char* write_json_chars_mid(char* w, const char* p, const char* end);

// The escaped form of text, without quotes. Reads nothing outside text;
// stores up to 16 bytes past what it writes.
__attribute__((always_inline)) inline char* chars(char* w, std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  const char* const end = p + n;
  if (n >= 128) return write_json_chars(w, nullptr, p, end);  // the block kernels
#if defined(__SSE2__)
  if (n > 32) return write_json_chars_mid(w, p, end);
  if (n >= 16) {
    // Ids and names: the first and last 16 bytes, overlapping, cover the text.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    if ((special_mask(a) | special_mask(b)) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w + n - 16), b);
      return w + n;
    }
    return chars16(w, p, end);
  }
  // A short text is looked at in one register: its first and last 8 (or 4)
  // bytes, overlapping, cover it.
  if (n >= 4) {
    std::uint64_t a, b;
    if (n >= 8) {
      std::memcpy(&a, p, 8);
      std::memcpy(&b, end - 8, 8);
    } else {
      std::uint32_t a4, b4;
      std::memcpy(&a4, p, 4);
      std::memcpy(&b4, end - 4, 4);
      a = a4;
      b = b4;
    }
    const __m128i v = _mm_set_epi64x(static_cast<long long>(b), static_cast<long long>(a));
    // Words of 4 bytes leave zero bytes, controls, in the upper half of each lane.
    if ((special_mask(v) & (n >= 8 ? 0xffffu : 0x0f0fu)) == 0) {
      std::memcpy(w, &a, 8);  // then b, over a's zero bytes when they are 4
      std::memcpy(w + n - (n >= 8 ? 8 : 4), &b, 8);
      return w + n;
    }
  }
#else
  if (n > 16) return write_json_chars(w, nullptr, p, end);
  if (n >= 8) {  // two words cover the text
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, end - 8, 8);
    if (!has_special(a) && !has_special(b)) {
      std::memcpy(w, &a, 8);
      std::memcpy(w + n - 8, &b, 8);
      return w + n;
    }
  }
#endif
  return chars_bytewise(w, p, end);
}

// Whether any byte of the short text (fewer than 128 bytes) is 0x80 or above.
inline bool short_has_high(const char* p, std::size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    __m128i any = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    for (std::size_t i = 0; i + 16 <= n; i += 16)
      any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    return _mm_movemask_epi8(any) != 0;
  }
#endif
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    high |= word;
  }
  if (i < n && n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p + n - 8, 8);
    high |= word;
  } else {
    for (; i < n; ++i) high |= static_cast<unsigned char>(p[i]);
  }
  return (high & 0x8080808080808080ULL) != 0;
}

// As chars, with every letter beyond ASCII as \uXXXX; the same room.
inline char* chars_ascii(char* w, std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  // Ids, names and short texts are mostly ASCII: then the usual writer does.
  if (n < 128 && !short_has_high(p, n)) return chars(w, text);
  return write_json_chars_ascii(w, w + 6 * n + 16, p, p + n);
}

}  // namespace qb::raw
