/*
 * Checks how numbers become words, from whole tokens down to the functions that word a group or an
 * ending. Tokens have an upper limit and beyond it give no words, while the functions beneath them
 * accept any 64-bit value. One test sweeps token lengths and forms to see that the limit holds for
 * all of them, and others pin exact wordings at the limit, past it and for irregular ordinals.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tts_text/number_words.h"

namespace {

using namespace tts_text;

// A comma goes in wherever the digits still to come are a multiple of three: "1234567" gets one
// before the 2 and one before the 5. The test for i > 0 keeps "123" from starting with a comma.
std::string group_thousands(const std::string& digits) {
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Tokens of 1 to 20 digits in every form a number takes in book text. Values
// up to the largest spoken number are worded; larger ones, including those past
// 64 bits, are kept as written (no words), never read past the word tables.
TEST(NumberWords, EveryLengthUpToTwentyDigits) {
  for (size_t length = 1; length <= 20; ++length) {
    for (char digit : {'1', '2', '9'}) {
      std::string digits(length, digit);
      // The round number tests the edge from the other side: sixteen digits starting with 2 give
      // 2000000000000000, the first value that is no longer spoken.
      std::string round = std::string(1, digit) + std::string(length - 1, '0');
      for (const std::string& number : {digits, round}) {
        // For two strings of 20 digits the alphabetical order is the numerical order, so the
        // largest 64-bit value can be compared as text without converting anything.
        const bool fits = number.size() < 20 || number <= "18446744073709551615";
        // The order matters: std::stoull throws on values past 64 bits, and the check on the left
        // keeps it from being called for them.
        const bool spoken = fits && std::stoull(number) <= kLargestSpokenNumber;
        // Sign, separators, fraction and suffix must not move the limit, so all six forms are
        // expected to be spoken or refused together.
        for (const std::string& token :
             {number, group_thousands(number), "$" + number + ".25", number + "%", number + "th", number + ".5"}) {
          const auto words = number_token_to_words(token);
          EXPECT_EQ(words.has_value(), spoken) << token;
          if (words) {
            EXPECT_FALSE(words->empty()) << token;
          }
        }
      }
    }
  }
}

TEST(NumberWords, LimitOfSpokenNumbers) {
  struct Case {
    const char* token;
    const char* expected;  // nullptr: kept as written
  };
  // The top group may run to 1999, worded as "nineteen hundred ninety nine" trillion. One more
  // makes 2,000 trillion and is refused in each form listed.
  const Case cases[] = {
      {"1,999,999,999,999,999",
       "nineteen hundred ninety nine trillion nine hundred ninety nine billion nine hundred ninety "
       "nine million nine hundred ninety nine thousand nine hundred ninety nine"},
      {"1999999999999999th",
       "nineteen hundred ninety nine trillion nine hundred ninety nine billion nine hundred ninety "
       "nine million nine hundred ninety nine thousand nine hundred ninety ninth"},
      {"2,000,000,000,000,000", nullptr},
      {"2000000000000000", nullptr},
      {"2000000000000000th", nullptr},
      {"$2000000000000000", nullptr},
      {"2000000000000000.5", nullptr},
      {"18,446,744,073,709,551,615", nullptr},
      {"18446744073709551615th", nullptr},
      {"18446744073709551616", nullptr},
      {"18446744073709551616th", nullptr},
      {"18,446,744,073,709,551,616", nullptr},
      {"99999999999999999999", nullptr},
  };
  for (const Case& c : cases) {
    const auto words = number_token_to_words(c.token);
    // The fallback text keeps a missing result from being dereferenced. In the other branch the
    // words are read for the message alone, which is built when there are words after all.
    if (c.expected) EXPECT_EQ(words.value_or("<none>"), c.expected) << c.token;
    else EXPECT_FALSE(words.has_value()) << c.token << " gave " << *words;
  }
}

TEST(NumberWords, CardinalIsTotalForEverySixtyFourBitValue) {
  EXPECT_EQ(cardinal_words(0), "zero");
  EXPECT_EQ(cardinal_words(21), "twenty one");
  EXPECT_EQ(cardinal_words(1'000'000), "one million");
  EXPECT_EQ(cardinal_words(1'999'000'000'000'000), "nineteen hundred ninety nine trillion");
  // This is the value that tokens refuse; called directly, the function still words it, by
  // treating the 2,000 trillions as a number of their own.
  EXPECT_EQ(cardinal_words(2'000'000'000'000'000), "two thousand trillion");
  EXPECT_EQ(cardinal_words(UINT64_MAX),
            "eighteen million four hundred forty six thousand seven hundred forty four trillion "
            "seventy three billion seven hundred nine million five hundred fifty one thousand six "
            "hundred fifteen");
  // An ordinal changes nothing but its last word, so the part from the last space on is enough to
  // check here.
  EXPECT_EQ(ordinal_words(UINT64_MAX).substr(ordinal_words(UINT64_MAX).rfind(' ')), " fifteenth");
  EXPECT_EQ(ordinal_words(2'000'000'000'000'000), "two thousand trillionth");
  // Zero gives no text here, unlike the "zero" of cardinal_words, so an empty group of three
  // digits adds nothing to a longer number.
  EXPECT_EQ(hundreds_words(0), "");
  // Hundreds are counted up to 1999, and from 2000 on the wording changes to thousands, as the
  // next check shows.
  EXPECT_EQ(hundreds_words(1000), "ten hundred");
  EXPECT_EQ(hundreds_words(2000), "two thousand");
  EXPECT_EQ(year_words(99), "ninety nine");
  // Values that can't be read as a year fall back to the plain cardinal wording.
  EXPECT_EQ(year_words(UINT64_MAX), cardinal_words(UINT64_MAX));
  EXPECT_EQ(spell_digits("a1b2"), "one two");
  EXPECT_EQ(spell_digits("none"), "");
}

TEST(NumberWords, OrdinalEndings) {
  // The cases cover the irregular words, the "y" that turns into "ieth", and compounds such as 21,
  // where "twenty" stays as it is.
  const std::pair<uint64_t, const char*> cases[] = {
      {1, "first"},
      {2, "second"},
      {3, "third"},
      {4, "fourth"},
      {5, "fifth"},
      {8, "eighth"},
      {9, "ninth"},
      {12, "twelfth"},
      {20, "twentieth"},
      {21, "twenty first"},
      {0, "zeroth"},
      {100, "one hundredth"},
      {1000, "one thousandth"},
      {90, "ninetieth"},
  };
  for (const auto& [n, expected] : cases) EXPECT_EQ(ordinal_words(n), expected) << n;
}

}  // namespace
