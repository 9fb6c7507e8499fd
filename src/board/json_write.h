// Compact JSON output appended to a byte buffer, and the UTF-8 rules it relies on. The escaping is
// the state file's exact form: \" \\ \b \t \n \f \r, other controls as \u00xx, every other byte
// (including "/", DEL and all UTF-8) as it is. The page's payload may ask for ASCII output
// instead, every letter beyond it as \uXXXX: the same values, and the engine keeps a text
// of one-byte characters at one byte each.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qb {

void append_json_string(std::string& out, std::string_view text);
void append_json_int(std::string& out, std::int64_t value);
inline void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// Appends to a string through a raw cursor, for writers of many small pieces
// (records of the state file, payloads): room is made in steps, the string's
// size running ahead of what is written, and finish() (or the destructor)
// trims it to what was written. Touch the string only after finish().
struct JsonOut {
  explicit JsonOut(std::string& out) : s(out), w(out.data() + out.size()), limit(w) {}
  // Writes from the start of out over its old content, which serves as room:
  // a buffer reused for the same record is then filled without zeroing it first.
  struct Overwrite {};
  JsonOut(std::string& out, Overwrite) : s(out), w(out.data()), limit(out.data() + out.size()) {}
  ~JsonOut() { finish(); }
  JsonOut(const JsonOut&) = delete;
  JsonOut& operator=(const JsonOut&) = delete;

  void room(std::size_t n) {
    if (static_cast<std::size_t>(limit - w) < n) grow(n);
  }
  template <std::size_t N>
  void lit(const char (&text)[N]) {
    room(N - 1);
    std::memcpy(w, text, N - 1);
    w += N - 1;
  }
  void ch(char c) {
    room(1);
    *w++ = c;
  }
  void str(std::string_view text);
  void num(std::int64_t value) {
    room(20);
    w = std::to_chars(w, w + 20, value).ptr;
  }
  void flag(bool value) {
    room(5);
    std::memcpy(w, value ? "true" : "false", 5);  // "true" and one byte that is cut off
    w += value ? 4 : 5;
  }
  // Goes on at the string's end after it was changed from outside (say, cleared
  // once its bytes were used), keeping its capacity.
  void resync() {
    w = s.data() + s.size();
    limit = w;
  }
  void finish() {
    if (w != s.data() + s.size()) s.resize(static_cast<std::size_t>(w - s.data()));
    limit = w;
  }

  std::string& s;
  char* w;
  char* limit;
  bool ascii = false;  // str() writes letters beyond ASCII as \uXXXX

 private:
  void grow(std::size_t n);
};

// The two halves of append_json_string, for writers that size a whole record
// first and then fill it: the bytes the JSON form of text takes (quotes
// included), and the writing of that form at out, which must have exactly that
// much room. Returns the end of what was written.
std::size_t json_string_size(std::string_view text);
char* write_json_string(char* out, std::string_view text);

// Writes the escaped form of [p, end), without quotes, at out but never at or
// past limit; advances p past what it wrote and returns the new end. Stops
// early, with p short of end, when the room before limit runs short.
char* write_json_chars(char* out, const char* limit, const char*& p, const char* end);

// The same with every letter beyond ASCII as \uXXXX (a pair above U+FFFF; a byte of
// broken UTF-8 as U+FFFD). limit must not be null; stops early, as above, when fewer
// than 12 bytes of room are left.
char* write_json_chars_ascii(char* out, const char* limit, const char*& p, const char* end);

// The first byte in [begin, end) that a JSON string cannot hold as it is:
// '"', '\\' or a control below 0x20; end when there is none. Shared by the
// writer and the state file's reader, which both spend their time here.
const char* find_json_special(const char* begin, const char* end);
// Copies a JSON string's bytes from p to out, decoding the one-letter escapes
// (\" \\ \/ \b \f \n \r \t) on the way, and stops with p at the first byte it
// leaves to the caller: the closing quote, a \u escape, a control byte, an
// escape it cannot see whole, or any byte when the room before limit runs
// short. May store up to 64 bytes past what it copies, never at or past limit.
// Returns the end of what was copied.
char* decode_json_plain(char* out, const char* limit, const char*& p, const char* end);

}  // namespace qb
