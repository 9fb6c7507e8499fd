// Text rules over UTF-8 that every layer shares: the strict check, one decoder,
// Unicode White_Space and lower-casing. One home, so that no two callers can
// disagree about a byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qb {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const char* begin, const char* end);
inline bool valid_utf8(std::string_view s) { return valid_utf8(s.data(), s.data() + s.size()); }

// The first max characters (Unicode scalar values) of valid UTF-8.
std::string first_chars(const std::string& s, std::size_t max);

// What next_scalar gives for a byte that does not start a valid sequence:
// no scalar value, so no rule (white space, case) ever matches it.
inline constexpr char32_t NOT_A_SCALAR = 0xFFFFFFFF;

// Decodes the scalar value at text[i] (i < text.size()) and moves i past it.
// A byte that does not start a strictly valid sequence moves i by one and
// gives NOT_A_SCALAR.
char32_t next_scalar(std::string_view text, std::size_t& i);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

// Unicode White_Space.
bool is_white_space(char32_t c);

// Empty, or only White_Space characters; a bad byte is not blank.
bool is_blank(std::string_view text);

// Unicode lower case, scalar by scalar (U+0130 becomes two); bad bytes stay as they are.
std::string lower_case(std::string_view text);

}  // namespace qb
