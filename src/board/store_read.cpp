// The state file's strict reader: one pass over the bytes, strings decoded
// into one scratch buffer, records by key or in table order.
#include "board/store_read.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "base/utf8.h"
#include "board/json_write.h"
#include "board/store_files.h"

namespace qb {

namespace {

// Parses the state file's JSON text into a Store, driven by tables of fields. A Reader carries the
// position, the end, the first error and the shared scratch buffer through the calls, and a
// function that returns false has left its reason there. read_store starts at the outermost
// record; read_record matches keys or positions to a table and calls that field's reader, which
// may lead through read_list into further records. Values under unknown keys go through
// skip_value, which checks their grammar but stores nothing. The containers skip whitespace, so a
// field's reader starts on its value's first byte and stops just past its last.
struct Reader {
  const char* p;
  const char* end;
  std::string error;
  std::string scratch;  // strings are decoded here, then copied out in one piece

  // The first message is kept, so the innermost reason survives while the callers pass false
  // upwards.
  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }
  bool at_end() const { return p == end; }
  // The end reads as '\0', and so does a NUL byte in the text. Neither starts a token or closes a
  // container, so the callers' ordinary refusals cover both without a separate end check.
  char peek() const { return p < end ? *p : '\0'; }
};

inline void skip_ws(Reader& r) {
  // The cast matters where char is signed: bytes from 0x80 up would compare as negative and miss
  // the shortcut. Control bytes other than tab, newline and carriage return stay in place for the
  // caller to refuse.
  if (r.p<r.end&& static_cast<unsigned char>(*r.p)> ' ') return;  // compact files have none
  while (r.p < r.end && (*r.p == ' ' || *r.p == '\t' || *r.p == '\n' || *r.p == '\r')) ++r.p;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool read_hex4(Reader& r, unsigned& value) {
  // The length test keeps the loop from reading past the end. r.p moves on only after four good
  // digits; 20ac gives ((2*16 + 0)*16 + 10)*16 + 12 = 8364.
  if (r.end - r.p < 4) return r.fail("EOF while parsing a string");
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(r.p[i]);
    if (h < 0) return r.fail("invalid escape");
    value = value * 16 + static_cast<unsigned>(h);
  }
  r.p += 4;
  return true;
}

// Writes one to four bytes and returns the new write position; U+20AC becomes e2 82 ac. Neither
// the room nor the code point is checked here: scan_string makes room for 4 bytes beforehand, and
// read_escape passes on no surrogates and nothing above 0x10ffff.
char* put_utf8(char* w, unsigned cp) {
  if (cp < 0x80) {
    *w++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *w++ = static_cast<char>(0xc0 | (cp >> 6));
    *w++ = static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    *w++ = static_cast<char>(0xe0 | (cp >> 12));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *w++ = static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    *w++ = static_cast<char>(0xf0 | (cp >> 18));
    *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *w++ = static_cast<char>(0x80 | (cp & 0x3f));
  }
  return w;
}

// r.p is just past the backslash. Decodes one escape at w (at most 4 bytes).
// A lone surrogate is refused: it has no UTF-8 form.
bool read_escape(Reader& r, char*& w) {
  if (r.at_end()) return r.fail("EOF while parsing a string");
  const char c = *r.p++;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      *w++ = c;
      return true;
    case 'b':
      *w++ = '\b';
      return true;
    case 'f':
      *w++ = '\f';
      return true;
    case 'n':
      *w++ = '\n';
      return true;
    case 'r':
      *w++ = '\r';
      return true;
    case 't':
      *w++ = '\t';
      return true;
    case 'u': {
      unsigned cp;
      if (!read_hex4(r, cp)) return false;
      if (cp >= 0xdc00 && cp <= 0xdfff) return r.fail("lone trailing surrogate");
      if (cp >= 0xd800 && cp <= 0xdbff) {
        if (r.end - r.p < 2 || r.p[0] != '\\' || r.p[1] != 'u')
          return r.fail("lone leading surrogate");
        r.p += 2;
        unsigned low;
        if (!read_hex4(r, low)) return false;
        if (low < 0xdc00 || low > 0xdfff) return r.fail("lone leading surrogate");
        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
      }
      w = put_utf8(w, cp);
      return true;
    }
    default:
      return r.fail("invalid escape");
  }
}

// Long texts land in freshly allocated memory, faulted in at once (prefault).
constexpr std::size_t kPrefaultFrom = 32 * 1024;

// r.p is at the opening quote. The string is decoded into the scratch buffer
// as it is scanned, then copied to out (when given) in one piece.
bool scan_string(Reader& r, std::string* out) {
  const char* const start = ++r.p;
  std::string& buf = r.scratch;
  // The buffer keeps its size from one string to the next, so it grows rarely. buf.size() is the
  // room available; the decoded length is w - buf.data().
  if (buf.size() < 4096) buf.resize(4096);
  char* w = buf.data();
  char* limit = buf.data() + buf.size();
  // Resizing may move the buffer, so the write offset is taken before it and both pointers are
  // rebuilt after it. One doubling is enough, since the buffer has at least 4096 bytes and the
  // requests are for 128 or 4.
  const auto make_room = [&](std::ptrdiff_t need) {
    if (limit - w >= need) return;
    const auto used = static_cast<std::size_t>(w - buf.data());
    buf.resize(buf.size() * 2);
    w = buf.data() + used;
    limit = buf.data() + buf.size();
  };
  for (;;) {
    make_room(128);
    w = decode_json_plain(w, limit, r.p, r.end);
    if (r.at_end()) return r.fail("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(*r.p);
    if (c == '"') break;
    if (c == '\\') {
      // The plain copy may have filled the buffer to its end: an escape needs
      // up to 4 bytes of its own, whatever the offset.
      make_room(4);
      ++r.p;
      if (!read_escape(r, w)) return false;
    } else if (c < 0x20) {
      return r.fail("control character while parsing a string");
    }  // else the room ran short: make more and go on
  }
  // Bytes above 0x7f are refused everywhere outside strings by the grammar, so
  // checking each string's UTF-8 checks the whole file's, while it is in cache.
  if (!valid_utf8(start, r.p)) return r.fail("invalid UTF-8");
  // The closing quote is stepped over after the check, because r.p marks the end of the text being
  // checked. With a null out the string passes the same checks and its decoded text is dropped.
  ++r.p;
  if (out) {
    const auto size = static_cast<std::size_t>(w - buf.data());
    if (size >= kPrefaultFrom) {
      // The block is reserved first, so that assign copies into the memory just prefaulted instead
      // of allocating another.
      out->reserve(size);
      prefault(out->data(), size);
    }
    out->assign(buf.data(), size);
  }
  return true;
}

bool read_text(Reader& r, std::string& out) {
  if (r.peek() != '"') return r.fail("invalid type, expected a string");
  return scan_string(r, &out);
}

bool read_bool(Reader& r, bool& out) {
  // The length test guards memcmp near the end of the text. In truex the x is left behind, and the
  // enclosing record refuses it where it expects a comma or a closing bracket.
  if (r.end - r.p >= 4 && std::memcmp(r.p, "true", 4) == 0) {
    r.p += 4;
    out = true;
    return true;
  }
  if (r.end - r.p >= 5 && std::memcmp(r.p, "false", 5) == 0) {
    r.p += 5;
    out = false;
    return true;
  }
  return r.fail("invalid type, expected a boolean");
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An integer in JSON form, without fraction or exponent; magnitude and sign returned apart.
bool read_integer(Reader& r, bool& negative, std::uint64_t& magnitude) {
  // A minus before zero is accepted and comes back as negative with magnitude 0, a pair the
  // callers have to handle.
  negative = r.peek() == '-';
  if (negative) ++r.p;
  if (!is_digit(r.peek())) return r.fail("invalid type, expected an integer");
  magnitude = 0;
  if (*r.p == '0') {
    ++r.p;
  } else {
    while (is_digit(r.peek())) {
      const auto digit = static_cast<std::uint64_t>(*r.p - '0');
      // Tests for overflow before it can happen. With 1844674407370955161 read so far, a 5 gives
      // exactly UINT64_MAX and passes, while a 6 lowers the limit to 1844674407370955160 and is
      // refused.
      if (magnitude > (UINT64_MAX - digit) / 10) return r.fail("number out of range");
      magnitude = magnitude * 10 + digit;
      ++r.p;
    }
  }
  const char next = r.peek();
  // A digit can still follow here only after a leading zero, so 01 is refused. So are 1.0 and 1e3,
  // although their values are whole.
  if (next == '.' || next == 'e' || next == 'E' || is_digit(next))
    return r.fail("invalid type, expected an integer");
  return true;
}

bool read_int64(Reader& r, std::int64_t& out) {
  bool negative;
  std::uint64_t magnitude;
  if (!read_integer(r, negative, magnitude)) return false;
  if (negative) {
    // The negative range reaches one further than the positive, so 9223372036854775808 is allowed
    // after a minus. It is mapped to INT64_MIN directly, because that magnitude does not fit in an
    // int64_t and so cannot be cast first and negated after.
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return r.fail("number out of range");
    out = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1
              ? INT64_MIN
              : -static_cast<std::int64_t>(magnitude);
  } else {
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return r.fail("number out of range");
    out = static_cast<std::int64_t>(magnitude);
  }
  return true;
}

bool read_uint32(Reader& r, std::uint32_t& out) {
  bool negative;
  std::uint64_t magnitude;
  if (!read_integer(r, negative, magnitude)) return false;
  // -0 passes as 0, while -1 is refused. The range is checked on the 64-bit magnitude before the
  // cast, so 4294967296 fails instead of wrapping to 0.
  if ((negative && magnitude != 0) || magnitude > UINT32_MAX) return r.fail("number out of range");
  out = static_cast<std::uint32_t>(magnitude);
  return true;
}

// Checks the grammar without working out a value, so 1e999 passes. After a leading zero the
// integer part ends: in 01 the 1 is left for the caller, which refuses it for want of a comma or
// closing bracket.
bool skip_number(Reader& r) {
  if (r.peek() == '-') ++r.p;
  if (!is_digit(r.peek())) return r.fail("invalid number");
  if (*r.p == '0') {
    ++r.p;
  } else {
    while (is_digit(r.peek())) ++r.p;
  }
  if (r.peek() == '.') {
    ++r.p;
    if (!is_digit(r.peek())) return r.fail("invalid number");
    while (is_digit(r.peek())) ++r.p;
  }
  if (r.peek() == 'e' || r.peek() == 'E') {
    ++r.p;
    if (r.peek() == '+' || r.peek() == '-') ++r.p;
    if (!is_digit(r.peek())) return r.fail("invalid number");
    while (is_digit(r.peek())) ++r.p;
  }
  return true;
}

bool skip_literal(Reader& r, std::string_view word) {
  if (static_cast<std::size_t>(r.end - r.p) < word.size() ||
      std::memcmp(r.p, word.data(), word.size()) != 0)
    return r.fail("expected value");
  r.p += word.size();
  return true;
}

// Skips one object member's key and colon; r.p at the key's quote.
bool skip_key(Reader& r) {
  // This also refuses a trailing comma: in {"a":1,} the byte after the comma is a brace, not the
  // start of a key.
  if (r.peek() != '"') return r.fail("key must be a string");
  if (!scan_string(r, nullptr)) return false;
  skip_ws(r);
  if (r.peek() != ':') return r.fail("expected ':'");
  ++r.p;
  return true;
}

// Skips any JSON value. Iterative with an explicit stack on the heap, so a
// deeply nested value in an unknown key cannot exhaust the thread's stack.
bool skip_value(Reader& r) {
  // For {"a":[1,2]} the stack grows to "{[" before the 1 is read. The comma leads back for the 2,
  // then ] and } pop one level each, and the empty stack ends the skip.
  std::string open;  // '{' or '[' per level
  for (;;) {
    skip_ws(r);
    switch (r.peek()) {
      case '"':
        if (!scan_string(r, nullptr)) return false;
        break;
      case 't':
        if (!skip_literal(r, "true")) return false;
        break;
      case 'f':
        if (!skip_literal(r, "false")) return false;
        break;
      case 'n':
        if (!skip_literal(r, "null")) return false;
        break;
      case '{':
        ++r.p;
        skip_ws(r);
        // An empty container is a complete value and is not pushed. After a comma no such shortcut
        // applies, so the bracket in [1,] falls through to skip_number and is refused.
        if (r.peek() == '}') {
          ++r.p;
          break;
        }
        open.push_back('{');
        if (!skip_key(r)) return false;
        continue;
      case '[':
        ++r.p;
        skip_ws(r);
        if (r.peek() == ']') {
          ++r.p;
          break;
        }
        open.push_back('[');
        continue;
      default:
        // Stray characters and the end of the text land here too, and are refused as invalid
        // numbers.
        if (!skip_number(r)) return false;
        break;
    }
    // One value is complete: close containers until another value is due.
    for (;;) {
      if (open.empty()) return true;
      skip_ws(r);
      const char c = r.peek();
      if (c == ',') {
        ++r.p;
        if (open.back() == '{') {
          skip_ws(r);
          if (!skip_key(r)) return false;
        }
        // Leaves the inner loop only; the outer loop then reads the value that must follow the
        // comma.
        break;
      }
      // The closing bracket has to match the innermost open one, so [1} is refused.
      if ((c == '}' && open.back() == '{') || (c == ']' && open.back() == '[')) {
        ++r.p;
        open.pop_back();
        continue;
      }
      return r.fail("expected ',' or end of container");
    }
  }
}

// One table row. read is called with r.p on the value's first byte, stores the result in its
// member of T and leaves r.p just past the value. A plain function pointer is enough because the
// lambdas in the tables capture nothing.
template <class T>
struct Field {
  std::string_view key;
  bool required;
  bool (*read)(Reader&, T&);
};

// A record is an object keyed by field name, or an array of field values in table order.
template <class T, std::size_t N>
bool read_record(Reader& r, T& out, const Field<T> (&fields)[N], const char* name) {
  // seen holds one bit per field, and shifting 1u by 32 or more is undefined, so a longer table
  // would need a wider mask.
  static_assert(N <= 32);
  std::uint32_t seen = 0;
  if (r.peek() == '{') {
    ++r.p;
    skip_ws(r);
    // key may be a view into this string, which is therefore declared outside the branch that
    // fills it.
    std::string escaped_key;
    std::set<std::string, std::less<>> unknown_keys;
    std::size_t expected = 0;
    if (r.peek() == '}') {
      ++r.p;
    } else {
      for (;;) {
        if (r.peek() != '"') return r.fail("key must be a string");
        // Keys without escapes are compared in place; others are decoded first.
        const char* key_start = r.p + 1;
        const char* special = find_json_special(key_start, r.end);
        std::string_view key;
        if (special < r.end && *special == '"') {
          // An unknown key is skipped, yet the file must still be UTF-8 throughout.
          if (!valid_utf8(key_start, special)) return r.fail("invalid UTF-8");
          key = std::string_view(key_start, static_cast<std::size_t>(special - key_start));
          r.p = special + 1;
        } else {
          if (!scan_string(r, &escaped_key)) return false;
          key = escaped_key;
        }
        // Files are written in table order, so the next field is tried first.
        std::size_t index = N;
        // After a hit on field 2 the search starts at 3, so keys in table order cost one
        // comparison each, plus one for each field left out between them. The modulo wraps the
        // search, so other orders work too, and expected may equal N.
        for (std::size_t k = 0; k < N; ++k) {
          const std::size_t i = (expected + k) % N;
          if (fields[i].key == key) {
            index = i;
            expected = i + 1;
            break;
          }
        }
        if (index < N) {
          if (seen & (1u << index)) return r.fail("duplicate field `" + std::string(key) + "`");
          seen |= 1u << index;
        } else {
          // The set owns copies of the keys, so it stays valid when escaped_key is overwritten by
          // a later key.
          if (!unknown_keys.emplace(key).second)
            return r.fail("duplicate field `" + std::string(key) + "`");
        }
        skip_ws(r);
        if (r.peek() != ':') return r.fail("expected ':'");
        ++r.p;
        skip_ws(r);
        if (!(index < N ? fields[index].read(r, out) : skip_value(r))) return false;
        skip_ws(r);
        if (r.peek() == ',') {
          ++r.p;
          skip_ws(r);
          continue;
        }
        if (r.peek() == '}') {
          ++r.p;
          break;
        }
        return r.fail("expected ',' or '}'");
      }
    }
    // An absent optional field is left untouched, so the caller sets its default by what it passes
    // in as out.
    for (std::size_t i = 0; i < N; ++i)
      if (fields[i].required && !(seen & (1u << i)))
        return r.fail("missing field `" + std::string(fields[i].key) + "`");
    return true;
  }
  if (r.peek() == '[') {
    ++r.p;
    skip_ws(r);
    std::size_t count = 0;
    if (r.peek() == ']') {
      ++r.p;
    } else {
      for (;;) {
        // Tested before the read, so that fields[count] stays inside the table when an array has
        // too many values.
        if (count == N)
          return r.fail(std::string("invalid length, expected ") + name + " with " +
                        std::to_string(N) + " elements");
        skip_ws(r);
        if (!fields[count].read(r, out)) return false;
        ++count;
        skip_ws(r);
        if (r.peek() == ',') {
          ++r.p;
          continue;
        }
        if (r.peek() == ']') {
          ++r.p;
          break;
        }
        return r.fail("expected ',' or ']'");
      }
    }
    // A short array is accepted if the values left out are optional. ["c","t",5] is a valid Clip
    // because its three required fields come first, while ["c","t"] fails with length 2.
    for (std::size_t i = count; i < N; ++i)
      if (fields[i].required)
        return r.fail(std::string("invalid length ") + std::to_string(count) + ", expected " +
                      name);
    return true;
  }
  return r.fail(std::string("invalid type, expected ") + name);
}

// The readers take the member by non-const reference, so its type must match exactly: QB_INT on a
// 32-bit member does not compile.
#define QB_TEXT(T, f) [](Reader& r, T& o) { return read_text(r, o.f); }
#define QB_INT(T, f) [](Reader& r, T& o) { return read_int64(r, o.f); }
#define QB_U32(T, f) [](Reader& r, T& o) { return read_uint32(r, o.f); }
#define QB_BOOL(T, f) [](Reader& r, T& o) { return read_bool(r, o.f); }

// The order of rows is part of the format, as it gives the array form its positions. A new field
// at the end leaves the other positions alone; one in the middle would shift those after it.
constexpr Field<Clip> kClipFields[] = {
    {"clientId", true, QB_TEXT(Clip, clientId)},  {"text", true, QB_TEXT(Clip, text)},
    {"createdAt", true, QB_INT(Clip, createdAt)}, {"deviceName", false, QB_TEXT(Clip, deviceName)},
    {"deviceId", false, QB_TEXT(Clip, deviceId)}, {"pinned", false, QB_BOOL(Clip, pinned)},
    {"title", false, QB_TEXT(Clip, title)},       {"pinOrder", false, QB_INT(Clip, pinOrder)},
    {"synced", false, QB_BOOL(Clip, synced)},     {"metaDirty", false, QB_BOOL(Clip, metaDirty)},
};

// text is required and stands fourth, so the array form needs at least four values although
// category is optional.
constexpr Field<Tile> kTileFields[] = {
    {"id", true, QB_TEXT(Tile, id)},
    {"title", true, QB_TEXT(Tile, title)},
    {"category", false, QB_TEXT(Tile, category)},
    {"text", true, QB_TEXT(Tile, text)},
    {"pinned", false, QB_BOOL(Tile, pinned)},
    {"sortOrder", false, QB_INT(Tile, sortOrder)},
    {"createdAt", false, QB_INT(Tile, createdAt)},
    {"updatedAt", false, QB_INT(Tile, updatedAt)},
    {"dirty", false, QB_BOOL(Tile, dirty)},
};

// No field is required, so both {} and [] are accepted and give what read_settings starts from.
constexpr Field<Settings> kSettingsFields[] = {
    {"autoCopyIncoming", false, QB_BOOL(Settings, autoCopyIncoming)},
    {"syncEnabled", false, QB_BOOL(Settings, syncEnabled)},
    {"launchAtStartup", false, QB_BOOL(Settings, launchAtStartup)},
    {"hotkey", false, QB_TEXT(Settings, hotkey)},
    {"language", false, QB_TEXT(Settings, language)},
    {"tilesView", false, QB_TEXT(Settings, tilesView)},
    {"openTab", false, QB_TEXT(Settings, openTab)},
    {"settingsRev", false, QB_U32(Settings, settingsRev)},
    {"autoUpdate", false, QB_BOOL(Settings, autoUpdate)},
    {"pinEnabled", false, QB_BOOL(Settings, pinEnabled)},
    {"pinLockMinutes", false, QB_U32(Settings, pinLockMinutes)},
    {"background", false, QB_TEXT(Settings, background)},
    {"tutorialDone", false, QB_BOOL(Settings, tutorialDone)},
};

// Records are read straight into the new last element; nothing else adds to out meanwhile, so the
// reference stays good. A failure leaves a partly filled list behind, which goes away with
// read_store's local Store.
template <class T, std::size_t N>
bool read_list(Reader& r, std::vector<T>& out, const Field<T> (&fields)[N], const char* name) {
  if (r.peek() != '[') return r.fail("invalid type, expected a sequence");
  ++r.p;
  skip_ws(r);
  out.clear();
  // The empty list is handled before the loop because the loop demands a record after the bracket
  // and after each comma. That is how [,] and a trailing comma are refused.
  if (r.peek() == ']') {
    ++r.p;
    return true;
  }
  for (;;) {
    skip_ws(r);
    if (!read_record(r, out.emplace_back(), fields, name)) return false;
    skip_ws(r);
    if (r.peek() == ',') {
      ++r.p;
      continue;
    }
    if (r.peek() == ']') {
      ++r.p;
      return true;
    }
    return r.fail("expected ',' or ']'");
  }
}

bool read_clips(Reader& r, std::vector<Clip>& out) {
  return read_list(r, out, kClipFields, "struct Clip");
}

bool read_tiles(Reader& r, std::vector<Tile>& out) {
  return read_list(r, out, kTileFields, "struct Tile");
}

// A settings record without "settingsRev" reads as revision 0, which the load migrates.
bool read_settings(Reader& r, Settings& out) {
  Settings read = default_settings();
  read.settingsRev = 0;
  if (!read_record(r, read, kSettingsFields, "struct Settings")) return false;
  out = std::move(read);
  return true;
}

// Lists and settings are rows like the others, which is how read_record reaches itself for the
// inner types. The depth of those calls is fixed by the tables, since unknown nested values go to
// the iterative skip_value.
constexpr Field<Store> kStoreFields[] = {
    {"deviceId", true, QB_TEXT(Store, deviceId)},
    {"token", false, QB_TEXT(Store, token)},
    {"email", false, QB_TEXT(Store, email)},
    {"cursor", false, QB_INT(Store, cursor)},
    {"clips", false, [](Reader& r, Store& o) { return read_clips(r, o.clips); }},
    {"tiles", false, [](Reader& r, Store& o) { return read_tiles(r, o.tiles); }},
    {"settings", false, [](Reader& r, Store& o) { return read_settings(r, o.settings); }},
    {"firstRunDone", false, QB_BOOL(Store, firstRunDone)},
    {"pinHash", false, QB_TEXT(Store, pinHash)},
    {"pinSalt", false, QB_TEXT(Store, pinSalt)},
    {"pinFails", false, QB_U32(Store, pinFails)},
    {"pinBlockedUntil", false, QB_INT(Store, pinBlockedUntil)},
};

#undef QB_TEXT
#undef QB_INT
#undef QB_U32
#undef QB_BOOL

}  // namespace

bool read_store(std::string_view text, Store& out, std::string& error) {
  Reader r{text.data(), text.data() + text.size(), {}, {}};
  Store read;
  // Serves a file with no settings at all, which keeps the default revision as well. That differs
  // from a settings record lacking settingsRev, where read_settings puts 0.
  read.settings = default_settings();
  skip_ws(r);
  // An empty or blank text fails here as a wrong type, since peek gives '\0'.
  if (!read_record(r, read, kStoreFields, "struct Store")) {
    error = r.error;
    return false;
  }
  skip_ws(r);
  if (!r.at_end()) {
    error = "trailing characters";
    return false;
  }
  out = std::move(read);
  return true;
}

}  // namespace qb
