// English words for numbers in book text: "$3.50", "21st", "1999", "50%".
// Words are joined by single spaces, with no "and" and no hyphens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tts_text {

// The largest value a numeric token is read aloud for. Larger values (their
// trillions group would be 2000 or more) are kept as written, like values
// beyond 64 bits.
inline constexpr uint64_t kLargestSpokenNumber = 1'999'999'999'999'999;

// Words for one token of book text (currency, percent, ordinal, decimal, year
// or plain integer), or nothing when the token is not read as a number.
std::optional<std::string> number_token_to_words(std::string_view token);

// Total for every 64-bit value: a trillions group of 2000 or more is itself
// worded as a cardinal ("two thousand trillion").
std::string cardinal_words(uint64_t n);
std::string ordinal_words(uint64_t n);
// 1 to 1999 ("nineteen hundred ninety nine"); 0 gives "", larger values their cardinal.
std::string hundreds_words(uint64_t n);
// 1100 to 2099 ("nineteen oh five"); other values give their cardinal.
std::string year_words(uint64_t n);
// One word per ASCII digit ("3.14" gives "three one four").
std::string spell_digits(std::string_view text);

}  // namespace tts_text
