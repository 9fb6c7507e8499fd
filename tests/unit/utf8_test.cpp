#include "base/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/clip_rules.h"

namespace qb {
namespace {

// One table of what is white space, run against both rules that use it: a
// blank copy is not taken, and a title's runs of it become one space.
struct SpaceCase {
  const char* text;
  bool white;
};
constexpr SpaceCase kSpaceCases[] = {
    {"\t", true},
    {"\n", true},
    {"\v", true},
    {"\f", true},
    {"\r", true},
    {" ", true},
    {"\u0085", true},
    {"\u00A0", true},
    {"\u1680", true},
    {"\u2000", true},
    {"\u2001", true},
    {"\u2002", true},
    {"\u2003", true},
    {"\u2004", true},
    {"\u2005", true},
    {"\u2006", true},
    {"\u2007", true},
    {"\u2008", true},
    {"\u2009", true},
    {"\u200A", true},
    {"\u2028", true},
    {"\u2029", true},
    {"\u202F", true},
    {"\u205F", true},
    {"\u3000", true},
    {"a", false},
    {"\u200B", false},
    {"\uFEFF", false},
    {"\u180E", false},
    {"\u2060", false},
    {"\x1F", false},
    {"\xFF", false},
    {"\xE2\x80", false},
    // Bad bytes are no scalar value, even where a lax decoder would find a space.
    {"\xC2", false},
    {"\x85", false},
    {"\xC0\xA0", false},
};

TEST(WhiteSpace, OneTableForBlankCopiesAndTitles) {
  for (const SpaceCase& c : kSpaceCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(is_blank(c.text), c.white);
    EXPECT_EQ(is_blank(std::string(" ") + c.text + "\u3000"), c.white);
    EXPECT_EQ(clean_clip_title(std::string("a") + c.text + "b"),
              c.white ? std::string("a b") : std::string("a") + c.text + "b");
  }
  EXPECT_TRUE(is_blank(""));
  EXPECT_FALSE(is_blank(" a "));
}

TEST(NextScalar, DecodesStrictlyAndStepsOverBadBytes) {
  struct Case {
    std::string text;
    std::vector<char32_t> scalars;
  } cases[] = {
      {"a\u00E9\u65E5\U0001F600", {U'a', 0xE9, 0x65E5, 0x1F600}},
      {"\xC0\x80", {NOT_A_SCALAR, NOT_A_SCALAR}},                    // overlong
      {"\xED\xA0\x80", {NOT_A_SCALAR, NOT_A_SCALAR, NOT_A_SCALAR}},  // surrogate
      {"\xF4\x90\x80\x80x", {NOT_A_SCALAR, NOT_A_SCALAR, NOT_A_SCALAR, NOT_A_SCALAR, U'x'}},
      {"\xE6\x97", {NOT_A_SCALAR, NOT_A_SCALAR}},  // cut short
  };
  for (const Case& c : cases) {
    std::vector<char32_t> got;
    for (std::size_t i = 0; i < c.text.size();) got.push_back(next_scalar(c.text, i));
    EXPECT_EQ(got, c.scalars) << testing::PrintToString(c.text);
    EXPECT_EQ(valid_utf8(c.text), std::find(got.begin(), got.end(), NOT_A_SCALAR) == got.end());
  }
}

TEST(LowerCase, LowerCasesAllOfUnicode) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Me@Example.COM", "me@example.com"},
      {"\xC3\x84NNE \xC3\x96Z", "\xC3\xA4nne \xC3\xB6z"},        // ÄNNE ÖZ
      {"\xC4\x80\xC4\x81\xC4\x82", "\xC4\x81\xC4\x81\xC4\x83"},  // Ā ā Ă: pairs
      {"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"},  // Cyrillic
      {"\xCE\xA9\xCE\x86", "\xCF\x89\xCE\xAC"},                  // Greek
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                          // fullwidth A
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                  // Deseret
      {"\xC4\xB0", "i\xCC\x87"},                                 // İ: two values
      {"\xE1\xBA\x9E", "\xC3\x9F"},                              // capital sharp s
      {"\xE2\x84\xAA", "k"},                                     // Kelvin sign
      {"already lower \xC3\xA4 \xE6\x97\xA5", "already lower \xC3\xA4 \xE6\x97\xA5"},
      {"A\xFF"
       "B\xC3",
       "a\xFF"
       "b\xC3"},  // bad bytes kept
  };
  for (const Case& c : cases) EXPECT_EQ(lower_case(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qb
