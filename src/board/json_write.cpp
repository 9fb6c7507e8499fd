#include "board/json_write.h"

#include <charconv>
#include <cstring>

#include "base/utf8.h"
#include "board/json_raw.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace qb {

namespace {

// One table for every writer, so the escaped forms cannot drift apart.
constexpr const raw::EscapeForms& kEscapes = raw::kForms;

// The byte a one-letter escape stands for, by its letter; 0 for any other letter.
struct UnescapeTable {
  char byte[256];
  constexpr UnescapeTable() : byte() {
    const char pairs[][2] = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'b', '\b'},
                             {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'}};
    for (const auto& [letter, value] : pairs) byte[static_cast<unsigned char>(letter)] = value;
  }
};

constexpr UnescapeTable kUnescapeTable;
constexpr const char* kUnescape = kUnescapeTable.byte;

// Whether any byte of x is '"', '\\' or below 0x20, a word at a time.
template <class Word>
inline bool has_special(Word x) {
  // For a 4-byte word, ones is 0x01010101 and highs is 0x80808080.
  constexpr Word ones = static_cast<Word>(~Word{0}) / 0xff;
  constexpr Word highs = ones * 0x80;
  // Subtracting 1 sets the high bit of a zero byte, and ~v drops bytes that had it already. A
  // borrow can also mark a 0x01 above a zero byte, so the yes or no is exact but the position is
  // not.
  auto has_zero = [](Word v) { return ((v - ones) & ~v & highs) != 0; };
  const bool below_space = ((x - ones * 0x20) & ~x & highs) != 0;
  return below_space || has_zero(x ^ (ones * '"')) || has_zero(x ^ (ones * '\\'));
}

// Stores exactly 2 or 6 bytes, where raw::escape_byte always stores 6, because a caller's room may
// end right after the escape. c must be a byte that needs escaping: for any other, the form is six
// zero bytes.
inline char* write_escape(char* out, unsigned char c) {
  if (kEscapes.extra[c] == 1) {
    std::memcpy(out, kEscapes.form[c], 2);
    return out + 2;
  }
  std::memcpy(out, kEscapes.form[c], 6);
  return out + 6;
}

// A letter beyond ASCII at p as \uXXXX, or as a surrogate pair above U+FFFF; a byte that
// starts no valid sequence becomes U+FFFD. Moves p past what it used; writes 12 bytes at most.
inline char* write_u_escape(char* out, const char*& p, const char* end) {
  constexpr char kHex[] = "0123456789abcdef";
  auto put = [&](char32_t u) {
    const char e[6] = {'\\',         'u', kHex[u >> 12], kHex[(u >> 8) & 0xf], kHex[(u >> 4) & 0xf],
                       kHex[u & 0xf]};
    std::memcpy(out, e, 6);
    out += 6;
  };
  std::size_t used = 0;
  // A letter is 4 bytes at most: the decoder need not see further.
  char32_t c = next_scalar(std::string_view(p, std::min<std::size_t>(4, end - p)), used);
  p += used;
  if (c == NOT_A_SCALAR) {
    put(0xfffd);
  } else if (c >= 0x10000) {
    c -= 0x10000;
    put(0xd800 + (c >> 10));
    put(0xdc00 + (c & 0x3ff));
  } else {
    put(c);
  }
  return out;
}

#if defined(__SSE2__)
inline __m128i load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void copy16(char* out, const char* p) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), load16(p));
}

inline void copy64(char* out, const char* p) {
  copy16(out, p);
  copy16(out + 16, p + 16);
  copy16(out + 32, p + 32);
  copy16(out + 48, p + 48);
}

// Bit i of the result belongs to byte i, so counting trailing zeros gives the first special byte:
// for ab"c... the lowest set bit is 2.
inline unsigned special_mask16(__m128i v) {
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  // Unsigned v <= 0x1f exactly when min(v, 0x1f) == v.
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v);
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, slash), control)));
}

inline std::uint64_t special_mask64_sse2(const char* p) {
  return special_mask16(load16(p)) | std::uint64_t{special_mask16(load16(p + 16))} << 16 |
         std::uint64_t{special_mask16(load16(p + 32))} << 32 |
         std::uint64_t{special_mask16(load16(p + 48))} << 48;
}

#define QB_KERNEL(name) name##_sse2
#define QB_TARGET
inline std::uint64_t high64_sse2(const char* p) {
  return static_cast<unsigned>(_mm_movemask_epi8(load16(p))) |
         std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(load16(p + 16)))} << 16 |
         std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(load16(p + 32)))} << 32 |
         std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(load16(p + 48)))} << 48;
}

#define QB_MASK64(p) special_mask64_sse2(p)
#define QB_HIGH64(p) high64_sse2(p)
#include "board/json_kernels.inc"
#undef QB_KERNEL
#undef QB_TARGET
#undef QB_MASK64
#undef QB_HIGH64

// Most machines have AVX2: twice the bytes per step, and no register copies.
#define QB_AVX2 __attribute__((target("avx2")))

// Functions marked QB_AVX2 may hold AVX2 instructions even when the rest of the build does not, so
// they may run only after kHasAvx2 is found true.
QB_AVX2 inline unsigned special_mask32(__m256i v) {
  const __m256i quote = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'));
  const __m256i slash = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'));
  const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1f)), v);
  return static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(quote, slash), control)));
}

QB_AVX2 inline std::uint64_t special_mask64_avx2(const char* p) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return special_mask32(lo) | std::uint64_t{special_mask32(hi)} << 32;
}

#define QB_KERNEL(name) name##_avx2
#define QB_TARGET QB_AVX2
QB_AVX2 inline std::uint64_t high64_avx2(const char* p) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return static_cast<unsigned>(_mm256_movemask_epi8(lo)) |
         std::uint64_t{static_cast<unsigned>(_mm256_movemask_epi8(hi))} << 32;
}

#define QB_MASK64(p) special_mask64_avx2(p)
#define QB_HIGH64(p) high64_avx2(p)
#include "board/json_kernels.inc"
#undef QB_KERNEL
#undef QB_TARGET
#undef QB_MASK64
#undef QB_HIGH64

// Texts of 33 to 127 bytes with room for their worst case: 32 bytes a step,
// one escape a step, and the rest as the inline writer does it.
QB_AVX2 char* escape_mid_avx2(char* w, const char* p, const char* end) {
  while (end - p >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    // Stores all 32 bytes before looking at them; those from the first special byte on are
    // overwritten by the escape and what follows it.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), v);
    const unsigned m = special_mask32(v);
    if (m == 0) {
      p += 32;
      w += 32;
      continue;
    }
    const auto i = static_cast<unsigned>(__builtin_ctz(m));
    w = raw::escape_byte(w + i, static_cast<unsigned char>(p[i]));
    p += i + 1;
  }
  // chars16 needs at least 16 bytes left. chars_rest16 takes fewer, even none, but loads the 16
  // bytes before end, which a text of 33 bytes or more has.
  if (end - p >= 16) return raw::chars16(w, p, end);
  return raw::chars_rest16(w, p, end);
}

// Settled during static initialisation, which may run before libgcc's own.
const bool kHasAvx2 = [] {
  // Until this initialiser has run the flag reads false, so a call from another file's static
  // initialiser takes the SSE2 kernels.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

inline char* escape_blocks(char* out, const char* limit, const char*& p, const char* end) {
  return kHasAvx2 ? escape_blocks_avx2(out, limit, p, end) : escape_blocks_sse2(out, limit, p, end);
}
inline const char* skip_plain_blocks(const char* p, const char* end) {
  return kHasAvx2 ? skip_plain_blocks_avx2(p, end) : skip_plain_blocks_sse2(p, end);
}
inline char* decode_plain_blocks(char* out, const char* limit, const char*& p, const char* end) {
  return kHasAvx2 ? decode_plain_blocks_avx2(out, limit, p, end)
                  : decode_plain_blocks_sse2(out, limit, p, end);
}
inline std::size_t escape_extra(const char*& p, const char* end) {
  return kHasAvx2 ? escape_extra_avx2(p, end) : escape_extra_sse2(p, end);
}
inline char* escape_ascii_blocks(char* out, const char* limit, const char*& p, const char* end) {
  return kHasAvx2 ? escape_ascii_blocks_avx2(out, limit, p, end)
                  : escape_ascii_blocks_sse2(out, limit, p, end);
}
#else
inline char* decode_plain_blocks(char* out, const char*, const char*&, const char*) { return out; }
inline std::size_t escape_extra(const char*&, const char*) { return 0; }
inline char* escape_ascii_blocks(char* out, const char*, const char*&, const char*) { return out; }
inline char* escape_blocks(char* out, const char*, const char*&, const char*) { return out; }
inline const char* skip_plain_blocks(const char* p, const char*) { return p; }
#endif

}  // namespace

const char* find_json_special(const char* p, const char* end) {
#if defined(__SSE2__)
  // Keys and ids are short: look at their first bytes before the block loop.
  if (end - p >= 16) {
    const unsigned m = special_mask16(load16(p));
    if (m) return p + __builtin_ctz(m);
    p += 16;
  }
#endif
  // The block scan need not reach the end or the special byte itself; the loops below go on from
  // wherever it returns.
  p = skip_plain_blocks(p, end);
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const unsigned m = special_mask16(load16(p));
    if (m) return p + __builtin_ctz(m);
  }
#endif
  while (p < end && kEscapes.extra[static_cast<unsigned char>(*p)] == 0) ++p;
  return p;
}

namespace {

// With a null limit the room is exactly the escaped length (see escape_blocks).
inline char* escape_into(char* out, const char* limit, const char*& p, const char* end) {
  out = escape_blocks(out, limit, p, end);
#if defined(__SSE2__)
  // Up to 15 plain bytes and a 6-byte escape end at most 21 bytes on, within the 22 asked for.
  // With a null limit the 16-byte store still fits, since each of the 16 or more source bytes left
  // takes at least one byte of output.
  while (end - p >= 16 && (!limit || limit - out >= 16 + 6)) {
    const __m128i v = load16(p);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    const unsigned m = special_mask16(v);
    if (m == 0) {
      p += 16;
      out += 16;
      continue;
    }
    const auto plain = static_cast<unsigned>(__builtin_ctz(m));
    p += plain;
    out = write_escape(out + plain, static_cast<unsigned char>(*p));
    ++p;
  }
#endif
  // A short rest (ids, names, the end of a text) without a special byte is
  // copied in two overlapping moves, reading nothing outside the string.
  const auto n = static_cast<std::size_t>(end - p);
  // For n = 11 the words cover bytes 0 to 7 and 3 to 10. If either holds a special byte nothing
  // has been stored, and the byte loop takes the rest from p.
  if (n >= 4 && n < 16 && (!limit || static_cast<std::size_t>(limit - out) >= n)) {
    if (n >= 8) {
      std::uint64_t head, tail;
      std::memcpy(&head, p, 8);
      std::memcpy(&tail, end - 8, 8);
      if (!has_special(head) && !has_special(tail)) {
        std::memcpy(out, &head, 8);
        std::memcpy(out + n - 8, &tail, 8);
        p = end;
        return out + n;
      }
    } else {
      std::uint32_t head, tail;
      std::memcpy(&head, p, 4);
      std::memcpy(&tail, end - 4, 4);
      if (!has_special(head) && !has_special(tail)) {
        std::memcpy(out, &head, 4);
        std::memcpy(out + n - 4, &tail, 4);
        p = end;
        return out + n;
      }
    }
  }
  // Asks for six bytes even before a plain byte, so an escape is never cut in two; with a limit it
  // may therefore stop with p short of end.
  for (; p < end && (!limit || limit - out >= 6); ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (kEscapes.extra[c] == 0) {
      *out++ = static_cast<char>(c);
    } else {
      out = write_escape(out, c);
    }
  }
  return out;
}

}  // namespace

char* decode_json_plain(char* out, const char* limit, const char*& p, const char* end) {
  out = decode_plain_blocks(out, limit, p, end);
#if defined(__SSE2__)
  while (end - p >= 16 && limit - out >= 16) {
    const __m128i v = load16(p);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    const unsigned m = special_mask16(v);
    // This loop and the one below decode no escapes: a backslash stops them like a quote or a
    // control, and p stays on it for the caller.
    if (m) {
      const auto i = static_cast<unsigned>(__builtin_ctz(m));
      p += i;
      return out + i;
    }
    p += 16;
    out += 16;
  }
#endif
  while (p < end && out < limit && kEscapes.extra[static_cast<unsigned char>(*p)] == 0)
    *out++ = *p++;
  return out;
}

char* write_json_chars(char* out, const char* limit, const char*& p, const char* end) {
  return escape_into(out, limit, p, end);
}

char* write_json_chars_ascii(char* out, const char* limit, const char*& p, const char* end) {
  out = escape_ascii_blocks(out, limit, p, end);
  while (p < end && limit - out >= 12) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      out = write_u_escape(out, p, end);
    } else if (kEscapes.extra[c] == 0) {
      *out++ = *p++;
    } else {
      out = write_escape(out, c);
      ++p;
    }
  }
  return out;
}

char* raw::write_json_chars_mid(char* w, const char* p, const char* end) {
#if defined(__SSE2__)
  return kHasAvx2 ? escape_mid_avx2(w, p, end) : raw::chars16(w, p, end);
#else
  return escape_into(w, nullptr, p, end);
#endif
}

std::size_t json_string_size(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  // escape_extra moves p past the bytes it counted, so the loop adds only the rest. A text of a, a
  // quote, b and a newline takes 4 + 2 + 1 + 1 = 8 bytes.
  std::size_t size = text.size() + 2 + escape_extra(p, end);
  for (; p < end; ++p) size += kEscapes.extra[static_cast<unsigned char>(*p)];
  return size;
}

char* write_json_string(char* out, std::string_view text) {
  *out++ = '"';
  const char* p = text.data();
  out = escape_into(out, nullptr, p, p + text.size());
  *out++ = '"';
  return out;
}

void JsonOut::grow(std::size_t n) {
  // Taken before the string can reallocate, which would leave w and limit pointing into the old
  // buffer; both are set again from it at the end.
  const std::size_t used = static_cast<std::size_t>(w - s.data());
  // Whole pages at a time, so that a run of small pieces does not resize at each one.
  const std::size_t need = used + std::max<std::size_t>(n, 4096);
  // Doubling keeps repeated growth cheap: with 5000 bytes used, n = 100 and a capacity of 6000,
  // need is 9096 and 12000 is reserved.
  if (need > s.capacity()) s.reserve(std::max(need, s.capacity() * 2));
  s.resize(need);
  w = s.data() + used;
  limit = s.data() + need;
}

void JsonOut::str(std::string_view text) {
  // Room for the text as it is and a few escapes; more is made when they are many.
  room(text.size() + text.size() / 8 + 32);
  *w++ = '"';
  const char* p = text.data();
  const char* const end = p + text.size();
  for (;;) {
    w = ascii ? write_json_chars_ascii(w, limit - 1, p, end)
              : write_json_chars(w, limit - 1, p, end);
    if (p == end) break;
    grow(static_cast<std::size_t>(end - p) * 6 + 32);
  }
  *w++ = '"';
}

void append_json_string(std::string& out, std::string_view text) {
  // The string is longer than its content until the destructor of o trims it on return.
  JsonOut o(out);
  o.str(text);
}

void append_json_int(std::string& out, std::int64_t value) {
  // The longest value, the lowest int64, takes 20 characters with its sign. to_chars adds no
  // terminating zero, so the length comes from result.ptr.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

}  // namespace qb
