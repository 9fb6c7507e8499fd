/*
 * Checks that read_store accepts exactly the text it should and refuses the rest. Two
 * parameterised suites hold small named cases: accepted texts run a check on the resulting Store,
 * while refused ones must give an error and leave the caller's Store as it was. The remaining
 * tests sweep positions instead of naming cases, moving an escape, a multi-byte letter, a bad byte
 * or the end of the text through every offset that could upset the string decoder. Most inputs are
 * written out by hand, and the round trips take theirs from to_json, so a change to the writer's
 * form can show up here too.
 */
#include "board/store_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "board/clip_rules.h"
#include "board/json_write.h"
#include "support/store_samples.h"

namespace qb {
namespace {

using test::clip;
using test::kClip;
using test::reads;
using test::sample_store;
using test::tile;
using test::to_json;

// Compares whole stores, so a field that the writer and reader treat differently shows up here as
// long as sample_store gives it a value other than its default.
TEST(StoreReader, ReadsBackWhatItWrites) {
  Store back;
  ASSERT_TRUE(reads(to_json(sample_store()), &back));
  EXPECT_EQ(back, sample_store());
}

// One accepted input. The text is a std::string because some cases are joined at run time, and
// check is a plain function pointer, so its lambda cannot capture anything.
struct Accepted {
  const char* name;
  std::string text;
  void (*check)(const Store&);
};

// GoogleTest finds this through argument-dependent lookup and prints the case by name. Without it
// a failure would dump the parameter itself, whose text can be hundreds of thousands of characters
// long.
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

class StoreReaderAccepts : public testing::TestWithParam<Accepted> {};

// The ASSERT ends the test when reading fails, so check never looks at a store that was not
// filled.
TEST_P(StoreReaderAccepts, Reads) {
  Store store;
  std::string error;
  ASSERT_TRUE(read_store(GetParam().text, store, error)) << error;
  GetParam().check(store);
}

// Gives balanced empty arrays: depth 2 yields [[]], and depth 200000 yields 400,000 characters. A
// reader that recursed once per bracket could run out of stack on that.
std::string deep_nesting(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The lambda at the end turns each case name into part of the test name, so names must be unique
// and hold only letters, digits and underscores. Among the less obvious cases, -0 is a valid
// integer that reads as 0, and keys may come in an order other than the writer's.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreReaderAccepts,
    testing::Values(
        Accepted{"MinimalObject", R"({"deviceId":"d"})",
                 [](const Store& s) {
                   EXPECT_EQ(s.deviceId, "d");
                   // With no settings key at all, the defaults must equal default_settings(), not
                   // a zeroed struct.
                   EXPECT_EQ(s.settings, default_settings());
                   EXPECT_TRUE(s.clips.empty());
                 }},
        Accepted{"WhitespaceAround", " \t\r\n{ \"deviceId\" : \"d\" , \"cursor\" :\n-0 } \n",
                 [](const Store& s) { EXPECT_EQ(s.cursor, 0); }},
        Accepted{"KeysInAnyOrder", R"({"cursor":5,"clips":[],"deviceId":"d","token":"t"})",
                 [](const Store& s) {
                   EXPECT_EQ(s.cursor, 5);
                   EXPECT_EQ(s.token, "t");
                 }},
        Accepted{
            "RecordsAsArrays",
            R"(["d","tok","",1,[["c1","hello",42],{"clientId":"c2","text":"x","createdAt":1}],)"
            R"([["t","T","cat","body",true]],[false,true,true,"Alt+V"]])",
            [](const Store& s) {
              // Records may be written as arrays, with fields taken by position. The two forms mix
              // freely: the first clip is an array and the second an object, inside a store that
              // is itself an array. An array may also stop early, as the four-element settings do,
              // and the fields it leaves out keep their defaults.
              EXPECT_EQ(s.token, "tok");
              ASSERT_EQ(s.clips.size(), 2u);
              EXPECT_EQ(s.clips[0].createdAt, 42);
              EXPECT_EQ(s.clips[1].clientId, "c2");
              ASSERT_EQ(s.tiles.size(), 1u);
              EXPECT_TRUE(s.tiles[0].pinned);
              EXPECT_FALSE(s.settings.autoCopyIncoming);
              EXPECT_EQ(s.settings.hotkey, "Alt+V");
              EXPECT_EQ(s.settings.settingsRev, 0u);  // absent: the load migrates it
            }},
        Accepted{"UnknownKeysAtEveryLevel",
                 R"({"x":null,"deviceId":"d","y":{"a":[1,2.5e-3,true,null,{"b":"\u00e9"}]},)"
                 R"("clips":[{"clientId":"c","zz":[[{}]],"text":"t","createdAt":1}],)"
                 R"("tiles":[{"id":"i","title":"T","text":"x","q":-1.0E+2}],)"
                 R"("settings":{"future":{"k":"v"},"language":"tl"}})",
                 [](const Store& s) {
                   // Unknown values are skipped whole, whatever they nest, and the known keys
                   // after them must still be found. Counting the clips and tiles shows that the
                   // skip stopped at the right bracket.
                   EXPECT_EQ(s.clips.size(), 1u);
                   EXPECT_EQ(s.tiles.size(), 1u);
                   EXPECT_EQ(s.settings.language, "tl");
                 }},
        Accepted{"DeepNestingInAnUnknownKey",
                 R"({"deviceId":"d","deep":)" + deep_nesting(200000) + "}",
                 [](const Store& s) { EXPECT_EQ(s.deviceId, "d"); }},
        Accepted{"EscapesInKeysAndValues",
                 R"({"device\u0049d":"\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t\u0000"})",
                 [](const Store& s) {
                   EXPECT_EQ(s.deviceId,
                             std::string("\xc3\xa9\xf0\x9f\x98\x80/\"\\\b\f\n\r\t\0", 15));
                 }},
        Accepted{
            "IntegerLimits",
            R"({"deviceId":"d","cursor":-9223372036854775808,"pinBlockedUntil":9223372036854775807,)"
            R"("pinFails":4294967295})",
            [](const Store& s) {
              // The smallest int64 has no positive counterpart, so a reader that parsed the digits
              // first and negated afterwards would overflow on it. The refused cases hold the
              // neighbours just outside each limit.
              EXPECT_EQ(s.cursor, INT64_MIN);
              EXPECT_EQ(s.pinBlockedUntil, INT64_MAX);
              EXPECT_EQ(s.pinFails, UINT32_MAX);
            }}),
    [](const testing::TestParamInfo<Accepted>& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  std::string text;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class StoreReaderRefuses : public testing::TestWithParam<Refused> {};

// The marker in deviceId proves that a failed read does not hand back a half-filled store, even
// when the fault comes after a valid deviceId.
TEST_P(StoreReaderRefuses, Fails) {
  Store store;
  store.deviceId = "untouched";
  std::string error;
  EXPECT_FALSE(read_store(GetParam().text, store, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(store.deviceId, "untouched");
}


// Several cases sit one step past an accepted one: 4294967296 is UINT32_MAX plus one, and the
// two-element clip array lacks only createdAt. Integers must be written as integers, so 1.0 and
// 1e3 fail although their values are whole. Skipped values get the same scrutiny as known ones:
// bad UTF-8, a bad literal, mismatched brackets or a repeated unknown key refuse the whole file.
// Keys are compared decoded, so a second deviceId spelled with an escape is a duplicate.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreReaderRefuses,
    testing::Values(
        Refused{"Empty", ""}, Refused{"OnlyWhitespace", " \n"},
        Refused{"ByteOrderMark", "\xef\xbb\xbf{\"deviceId\":\"d\"}"},
        Refused{"TextAfterValue", R"({"deviceId":"d"}x)"},
        Refused{"SecondValue", R"({"deviceId":"d"} {})"}, Refused{"NoDeviceId", R"({"token":"t"})"},
        Refused{"NullDeviceId", R"({"deviceId":null})"},
        Refused{"NullSetting", R"({"deviceId":"d","settings":{"hotkey":null}})"},
        Refused{"NullClips", R"({"deviceId":"d","clips":null})"},
        Refused{"DuplicateKnownKey", R"({"deviceId":"d","deviceId":"e"})"},
        Refused{"DuplicateKeyViaEscape", R"({"deviceId":"d","device\u0049d":"e"})"},
        Refused{"DuplicateUnknownKey", R"({"deviceId":"d","x":1,"x":2})"},
        Refused{
            "DuplicateKeyInClip",
            R"({"deviceId":"d","clips":[{"clientId":"c","text":"t","text":"u","createdAt":1}]})"},
        Refused{"ClipWithoutCreatedAt",
                R"({"deviceId":"d","clips":[{"clientId":"c","text":"t"}]})"},
        Refused{"TileWithoutTitle", R"({"deviceId":"d","tiles":[{"id":"i","text":"x"}]})"},
        Refused{"ShortArrayMissingRequired", R"({"deviceId":"d","clips":[["c","t"]]})"},
        Refused{"ArrayTooLong",
                R"({"deviceId":"d","tiles":[["i","T","c","x",false,0,0,0,false,1]]})"},
        Refused{"ClipsAsObject", R"({"deviceId":"d","clips":{}})"},
        Refused{"ClipAsString", R"({"deviceId":"d","clips":["c"]})"},
        Refused{"SettingsAsString", R"({"deviceId":"d","settings":"x"})"},
        Refused{"StoreAsString", R"("d")"},
        Refused{"NegativeUint32", R"({"deviceId":"d","settings":{"pinLockMinutes":-1}})"},
        Refused{"Uint32TooLarge", R"({"deviceId":"d","pinFails":4294967296})"},
        Refused{"Fraction", R"({"deviceId":"d","settings":{"pinLockMinutes":1.5}})"},
        Refused{"ZeroFraction", R"({"deviceId":"d","cursor":1.0})"},
        Refused{"Exponent", R"({"deviceId":"d","cursor":1e3})"},
        Refused{"Int64TooLarge", R"({"deviceId":"d","cursor":9223372036854775808})"},
        Refused{"Int64TooSmall", R"({"deviceId":"d","cursor":-9223372036854775809})"},
        Refused{"HugeNumber", R"({"deviceId":"d","cursor":123456789012345678901234567890})"},
        Refused{"LeadingZero", R"({"deviceId":"d","cursor":01})"},
        Refused{"PlusSign", R"({"deviceId":"d","cursor":+1})"},
        Refused{"NumberAsString", R"({"deviceId":"d","cursor":"1"})"},
        Refused{"BoolAsNumber", R"({"deviceId":"d","firstRunDone":1})"},
        Refused{"TextAsNumber", R"({"deviceId":5})"},
        Refused{"RawControlInString", "{\"deviceId\":\"a\nb\"}"},
        Refused{"BadEscape", R"({"deviceId":"\x41"})"},
        Refused{"LoneLeadingSurrogate", R"({"deviceId":"\ud83d"})"},
        Refused{"LoneTrailingSurrogate", R"({"deviceId":"\ude00x"})"},
        Refused{"InvalidUtf8InString", "{\"deviceId\":\"\xff\"}"},
        Refused{"InvalidUtf8InSkippedValue", "{\"deviceId\":\"d\",\"x\":\"\xc3\"}"},
        Refused{"InvalidUtf8InUnknownKey", "{\"deviceId\":\"d\",\"\xff\":1}"},
        Refused{"InvalidUtf8InClipKey",
                "{\"deviceId\":\"d\",\"clips\":[{\"clientId\":\"c\",\"text\":\"t\","
                "\"createdAt\":1,\"x\xc3\":0}]}"},
        Refused{"OverlongUtf8", "{\"deviceId\":\"\xc0\xaf\"}"},
        Refused{"EncodedSurrogate", "{\"deviceId\":\"\xed\xa0\x80\"}"},
        Refused{"AboveUnicodeRange", "{\"deviceId\":\"\xf4\x90\x80\x80\"}"},
        Refused{"TrailingComma", R"({"deviceId":"d",})"},
        Refused{"MissingColon", R"({"deviceId" "d"})"},
        Refused{"SingleQuotes", R"({'deviceId':'d'})"},
        Refused{"UnclosedDeepNesting", R"({"deviceId":"d","x":)" + std::string(100000, '[') + "}"},
        Refused{"MismatchedBrackets", R"({"deviceId":"d","x":[1}})"},
        Refused{"BadLiteralInSkippedValue", R"({"deviceId":"d","x":nul})"},
        Refused{"BadNumberInSkippedValue", R"({"deviceId":"d","x":1.})"},
        Refused{"NonStringKeyInSkippedValue", R"({"deviceId":"d","x":{1:2}})"},
        Refused{"ClipNullInList", R"({"deviceId":"d","clips":[)" + kClip + ",null]}"}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// Long strings go through the block loops; a special or multi-byte letter at
// any position of a block, or across two, must read back exactly.
TEST(StoreReader, ReadsLongStringsWithEscapesAndLettersAtEveryPosition) {
  // The NUL is built with a count because a "\0" literal would convert to an empty string. The
  // others cover characters the writer must escape and letters of two, three and four bytes.
  const std::vector<std::string> inserts = {
      "\n",   "\"",       "\\",           std::string(1, '\0'),
      "\x1f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  for (std::size_t len : {70u, 130u, 200u}) {
    for (std::size_t pos = 0; pos < len; ++pos) {
      for (const std::string& insert : inserts) {
        Store store;
        store.deviceId = "d";
        std::string text(len, 'a');
        // One letter a gives way to the insert, so a four-byte letter makes a text of len 70 into
        // 73 bytes, and at a late position it reaches past the original end.
        text.replace(pos, 1, insert);
        store.clips.push_back(clip("c", text, 1));
        Store back;
        ASSERT_TRUE(reads(to_json(store), &back)) << "len " << len << " pos " << pos;
        ASSERT_EQ(back.clips[0].text, text) << "len " << len << " pos " << pos;
      }
    }
  }
}

// The reader decodes into a buffer that grows by doubling from 4 KB. An escape
// that lands where a plain run has just filled it must still have room, for
// every escape form and up to sizes that only downloaded texts reach. The
// expected text comes from another decoder, not from our own writer.
TEST(StoreReader, DecodesEveryEscapeAtEveryBufferEdge) {
  const std::vector<std::string> escapes = {
      R"(\n)",     R"(\t)",     R"(\")",     R"(\\)",           R"(\/)",          R"(\b)",
      R"(\f)",     R"(\r)",     R"(\u0001)", R"(\u0000)",       R"(\u00e9)",      R"(\u20ac)",
      R"(\uffff)", R"(\u07ff)", R"(\u0800)", R"(\uD83D\uDE00)", R"(\udbff\udfff)"};
  for (const std::string& escape : escapes) {
    const std::string decoded = nlohmann::json::parse('"' + escape + '"').get<std::string>();
    // Runs through 4096, 8192 and so on up to 131072, six sizes in all.
    for (std::size_t edge = 4096; edge <= 128 * 1024; edge *= 2) {
      // For the 4096 edge the escape starts at each offset from 3960 to 4104, so the plain run
      // before it ends short of the edge, exactly on it and just past it. The 40 letters after it
      // show that decoding carries on correctly once the buffer has grown.
      for (std::size_t pos = edge - 136; pos <= edge + 8; ++pos) {
        const std::string head(pos, 'a');
        const std::string tail(40, 'b');
        const std::string file = R"({"deviceId":"d","clips":[{"clientId":"c","text":")" + head +
                                 escape + tail + R"(","createdAt":1}]})";
        Store back;
        ASSERT_TRUE(reads(file, &back)) << escape << " at " << pos;
        ASSERT_EQ(back.clips.size(), 1u);
        const std::string expected = head + decoded + tail;
        // Compares inside ASSERT_TRUE so that a failure prints the escape and position, not two
        // strings of up to 128 KB.
        ASSERT_TRUE(back.clips[0].text == expected) << escape << " at " << pos;

        // What load writes back is the writer's own form of that text.
        Store written;
        written.deviceId = "d";
        written.clips.push_back(clip("c", expected, 1));
        ASSERT_EQ(to_json(back), to_json(written)) << escape << " at " << pos;
      }
    }
  }
}

TEST(StoreReader, RefusesBadUtf8AtEveryPositionOfALongString) {
  // In order: a lead byte without its continuation, an overlong form, an encoded surrogate, a
  // value above U+10FFFF, a lone continuation byte, and a byte that UTF-8 never uses.
  const std::vector<std::string> bad = {"\xc3x", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                        "\x80",  "\xff"};
  for (std::size_t pos = 0; pos < 150; ++pos) {
    for (const std::string& insert : bad) {
      std::string text(150, 'a');
      text.replace(pos, 1, insert);
      EXPECT_FALSE(reads(R"({"deviceId":")" + text + "\"}")) << "pos " << pos;
    }
    // The string is pos + 1 bytes long and its last byte is the lead byte, so the closing quote
    // stands where a continuation byte is due.
    std::string truncated(pos + 1, 'a');
    truncated.back() = '\xe2';  // a three-byte letter cut short by the closing quote
    EXPECT_FALSE(reads(R"({"deviceId":")" + truncated + "\"}")) << "pos " << pos;
  }
}

TEST(StoreReader, RefusesEveryTruncationOfAValidFile) {
  Store store = sample_store();
  // The emoji and the quotes make some cuts fall inside a multi-byte letter or between a backslash
  // and the character it escapes.
  store.clips.push_back(clip("c2", "\xf0\x9f\x98\x80 \"x\"", 12));
  const std::string full = to_json(store);
  ASSERT_TRUE(reads(full));
  // Stops before the full length, which was accepted just above. This also relies on the writer
  // ending at the closing bracket: with a newline after it, the longest cut would still be a
  // complete value.
  for (std::size_t len = 0; len < full.size(); ++len)
    EXPECT_FALSE(reads(std::string_view(full).substr(0, len))) << "length " << len;
}

}  // namespace
}  // namespace qb
