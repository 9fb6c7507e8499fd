#include "board/pin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "board/model.h"
#include "config/build_config.h"

namespace qb {
namespace {

// One derivation shared by the tests that need a stored PIN.
struct StoredPin {
  std::string pin = "4821";
  std::string salt = "0123456789abcdef0123456789abcdef";
  // Repeats the PIN and salt above; if one place changes without the other, the stored hash no
  // longer belongs to pin and salt.
  std::string hash = hash_pin("4821", "0123456789abcdef0123456789abcdef");
};
const StoredPin& stored_pin() {
  // Built on the first call and then reused, since hash_pin runs 150,000 PBKDF2 rounds and many
  // tests need the same result.
  static const StoredPin p;
  return p;
}

Store store_with_pin() {
  Store s;
  s.pinHash = stored_pin().hash;
  s.pinSalt = stored_pin().salt;
  s.settings.pinEnabled = true;
  return s;
}

TEST(PinFormat, AcceptsExactlyFourAsciiDigits) {
  // The rejected texts include four-character ones that a number parser or a wide digit test would
  // accept. In UTF-8 the Arabic-Indic digits take 8 bytes and the full-width ones 12, so neither
  // text is four bytes long.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"0000", true},      {"1234", true},   {"9999", true},  {"", false},
      {"123", false},      {"12345", false}, {"12a4", false}, {"12 4", false},
      {" 123", false},     {"+123", false},  {"١٢٣٤", false},  // Arabic-Indic digits
      {"１２３４", false},                                     // full-width digits
  };
  for (const Case& c : cases) EXPECT_EQ(is_pin_format(c.text), c.ok) << c.text;
  // The length is given because a plain C string would end at the zero byte. The literal is split
  // so that the 4 is not read as part of the octal escape.
  EXPECT_FALSE(
      is_pin_format(std::string_view("12\0"
                                     "4",
                                     4)));
}

TEST(PinHash, MatchesAnIndependentPbkdf2) {
  // The prefix goes in front of the PIN before hashing, as the password below shows, so another
  // configured prefix gives another hash.
  if (std::strcmp(config::PIN_HASH_PREFIX, "quillboard-pin:") != 0)
    GTEST_SKIP() << "known answers are for the default prefix";
  // openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:quillboard-pin:1234
  //   -kdfopt salt:00112233445566778899aabbccddeeff -kdfopt iter:150000 PBKDF2
  EXPECT_EQ(hash_pin("1234", "00112233445566778899aabbccddeeff"),
            "9d16e9220e9a9c300e9353dab2c3bd24022a558912f5f6e2ff9aedf200f7c382");
}

TEST(PinHash, SaltsAreFreshLowerCaseHex) {
  std::string a = new_pin_salt(), b = new_pin_salt();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

// The clock is given, so lock-out times are exact without waiting.
TEST(VerifyPin, LockOutsGrowAndCapAtFifteenMinutes) {
  Store s = store_with_pin();
  std::int64_t now = 1'700'000'000'000;
  // Four tries count down from 4 to 1 and the fifth starts the first lock-out. The text bad is not
  // even a PIN by form, yet it costs a try, because verify_pin_at does not answer differently for
  // a malformed one.
  for (int left = 4; left >= 1; --left)
    EXPECT_EQ(verify_pin_at(s, "bad", now), "wrong:" + std::to_string(left));
  EXPECT_EQ(verify_pin_at(s, "bad", now), "blocked:30");
  EXPECT_EQ(s.pinBlockedUntil, now + 30'000);

  // During a lock-out nothing counts, not even the right PIN.
  EXPECT_EQ(verify_pin_at(s, stored_pin().pin, now + 10'000), "blocked:20");
  EXPECT_EQ(verify_pin_at(s, "bad", now + 10'000), "blocked:20");
  EXPECT_EQ(s.pinFails, 5u);

  // A wrong try after each lock-out starts the next, longer one at once.
  for (std::int64_t seconds : {60, 120, 240, 480, 900, 900, 900}) {
    // At the exact end of a lock-out tries are accepted again. Each further failure doubles the
    // time: 60 at the sixth, 480 at the ninth, and 900 at the tenth, where doubling would give
    // 960.
    now = s.pinBlockedUntil;
    EXPECT_EQ(verify_pin_at(s, "bad", now), "blocked:" + std::to_string(seconds));
    EXPECT_EQ(s.pinBlockedUntil, now + seconds * 1000);
  }
  EXPECT_EQ(s.pinFails, 12u);
}

TEST(VerifyPin, BlockedSecondsAreRoundedUp) {
  struct Case {
    std::int64_t left_ms;
    const char* answer;
  } cases[] = {{29'001, "blocked:30"},
               {29'000, "blocked:29"},
               {1, "blocked:1"},
               {1'000, "blocked:1"},
               {1'001, "blocked:2"}};
  for (const Case& c : cases) {
    Store s = store_with_pin();
    s.pinFails = 6;
    s.pinBlockedUntil = 5'000'000 + c.left_ms;
    EXPECT_EQ(verify_pin_at(s, "bad", 5'000'000), c.answer) << c.left_ms;
    EXPECT_EQ(s.pinFails, 6u);
  }
}

TEST(VerifyPin, RightPinResetsTheCount) {
  Store s = store_with_pin();
  // Three failures leave two tries. The wrong:4 at the end therefore shows that the right PIN
  // started the count afresh; without the reset it would be wrong:1.
  for (int i = 0; i < 3; ++i) verify_pin_at(s, "12345", 1000);
  EXPECT_EQ(verify_pin_at(s, stored_pin().pin, 1000), "");
  EXPECT_EQ(s.pinFails, 0u);
  EXPECT_EQ(s.pinBlockedUntil, 0);
  // A wrong PIN of the right form costs a try like any other.
  EXPECT_EQ(verify_pin_at(s, "4822", 1000), "wrong:4");
}

TEST(VerifyPin, StoredHashDifferingInOneByteNeverMatches) {
  // First, middle and last digit of the 64, so a comparison that leaves out either end is caught.
  for (std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{63}}) {
    Store s = store_with_pin();
    s.pinHash[at] = s.pinHash[at] == '0' ? '1' : '0';
    EXPECT_EQ(verify_pin_at(s, stored_pin().pin, 1000), "wrong:4") << at;
  }
}

TEST(VerifyPin, StoredHashOfAnotherLengthNeverMatches) {
  Store s = store_with_pin();
  // These 63 digits are a true prefix of the right hash, and the 65 below start with it; both must
  // fail although the common part agrees. The second answer is wrong:3 because the Store keeps the
  // first failure.
  s.pinHash.pop_back();
  EXPECT_EQ(verify_pin_at(s, stored_pin().pin, 1000), "wrong:4");
  s.pinHash = stored_pin().hash + "0";
  EXPECT_EQ(verify_pin_at(s, stored_pin().pin, 1000), "wrong:3");
}

TEST(VerifyPin, NoPinStoredPassesUnlessBlocked) {
  Store s;
  EXPECT_EQ(verify_pin_at(s, "anything", 1000), "");
  // The lock-out is looked at before the missing PIN: 2,000 ms are left, so even a Store without a
  // PIN answers blocked:2.
  s.pinBlockedUntil = 3000;
  EXPECT_EQ(verify_pin_at(s, "", 1000), "blocked:2");
  EXPECT_EQ(s.pinFails, 0u);
}

// A hand-edited state file may hold any value in the counters.
TEST(VerifyPin, ExtremeStoredCountersStaySound) {
  Store s = store_with_pin();
  s.pinBlockedUntil = std::numeric_limits<std::int64_t>::max();
  // 9223372036854775807 ms is 9223372036854775.807 s, rounded up. Adding 999 before dividing would
  // overflow at this value.
  EXPECT_EQ(verify_pin_at(s, "bad", 0), "blocked:9223372036854776");

  s.pinBlockedUntil = std::numeric_limits<std::int64_t>::min();
  // One more failure would wrap the count to 0 and forget the earlier ones, so it must stay at its
  // maximum, with the capped 900 seconds.
  s.pinFails = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(verify_pin_at(s, "bad", 1000), "blocked:900");
  EXPECT_EQ(s.pinFails, std::numeric_limits<std::uint32_t>::max());
}

// ---- the commands, as the page calls them

}  // namespace
}  // namespace qb
