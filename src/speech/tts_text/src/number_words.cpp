/*
 * Words a token by taking off a currency sign and a percent sign, lower-casing the rest and trying
 * the readings in a fixed order: ordinal, currency amount, decimal, four-digit year, plain
 * cardinal. The word builders rest on one another: a cardinal is split into thousands groups
 * worded by hundreds_words, an ordinal changes only the last word of a cardinal, and a year is
 * worded as two halves. The tables are constant, so calls do not affect one another.
 */
#include "tts_text/number_words.h"

#include <array>

namespace tts_text {
namespace {

constexpr std::array<std::string_view, 20> ONES{
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};

// The first two entries are never spoken, because hundreds_words looks here only for remainders of
// 20 or more.
constexpr std::array<std::string_view, 10> TENS{"",      "",      "twenty",  "thirty", "forty",
                                                "fifty", "sixty", "seventy", "eighty", "ninety"};

struct Scale {
  uint64_t value;
  std::string_view name;
};
// Must stay in descending order, since cardinal_words passes the remainder of each scale on to the
// next.
constexpr std::array<Scale, 4> SCALES{
    {{1'000'000'000'000, "trillion"}, {1'000'000'000, "billion"}, {1'000'000, "million"}, {1'000, "thousand"}}};

struct CurrencyUnit {
  std::string_view symbol;
  std::string_view major_singular, major_plural, minor_singular, minor_plural;
};
constexpr std::array<CurrencyUnit, 3> CURRENCY_UNITS{{
    {"$", "dollar", "dollars", "cent", "cents"},
    {"\u00A3", "pound", "pounds", "penny", "pence"},
    {"\u20AC", "euro", "euros", "cent", "cents"},
}};

constexpr std::array<std::string_view, 4> ORDINAL_SUFFIXES{"st", "nd", "rd", "th"};

struct IrregularOrdinal {
  std::string_view cardinal, ordinal;
};
// Last words that would come out wrong with a plain "th", such as "nineth" or "eightth".
constexpr std::array<IrregularOrdinal, 7> IRREGULAR_ORDINALS{{{"one", "first"},
                                                              {"two", "second"},
                                                              {"three", "third"},
                                                              {"five", "fifth"},
                                                              {"eight", "eighth"},
                                                              {"nine", "ninth"},
                                                              {"twelve", "twelfth"}}};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// True for empty text, so a caller that needs a digit has to check the length itself.
bool all_ascii_digits(std::string_view text) {
  for (char c : text)
    if (!is_ascii_digit(c)) return false;
  return true;
}

// Reads the ASCII digits of text as a 64-bit value, skipping every other byte.
// Nothing when there is no digit or the value does not fit.
std::optional<uint64_t> digits_value(std::string_view text) {
  uint64_t value = 0;
  bool any = false;
  for (char c : text) {
    if (!is_ascii_digit(c)) continue;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before the multiplication, so a value that would pass 64 bits is refused instead of
    // wrapping round.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    // Tells a written "0" apart from text without digits, which also leaves value at 0.
    any = true;
  }
  if (!any) return std::nullopt;
  return value;
}

// Skipping empty parts keeps double spaces out of the result, so callers can pass a group that has
// no words.
void append_part(std::string& out, std::string_view part) {
  if (part.empty()) return;
  if (!out.empty()) out += ' ';
  out += part;
}

}  // namespace

std::string hundreds_words(uint64_t n) {
  // Calls back into cardinal_words, which splits the value into smaller groups, so the mutual
  // recursion ends.
  if (n >= 2000) return cardinal_words(n);
  std::string out;
  if (n >= 100) {
    // n is below 2000 here, so the index is at most 19, the last entry: 1999 starts with "nineteen
    // hundred".
    out += ONES[n / 100];
    out += " hundred";
  }
  const uint64_t r = n % 100;
  if (r >= 20) {
    append_part(out, TENS[r / 10]);
    if (r % 10 != 0) append_part(out, ONES[r % 10]);
  } else if (r >= 1) {
    append_part(out, ONES[r]);
  }
  return out;
}

// Peels off one scale at a time and leaves out empty groups: 1,000,021 gives "one million twenty
// one". Zero is handled first because hundreds_words has no word for it.
std::string cardinal_words(uint64_t n) {
  if (n == 0) return std::string(ONES[0]);
  std::string out;
  for (const Scale& scale : SCALES) {
    if (n < scale.value) continue;
    // Only the trillions group can reach 2000; hundreds_words words it as a cardinal then.
    append_part(out, hundreds_words(n / scale.value));
    append_part(out, scale.name);
    n %= scale.value;
  }
  if (n > 0) append_part(out, hundreds_words(n));
  return out;
}

// Rewrites the last word only: 21 goes from "twenty one" to "twenty first", 20 from "twenty" to
// "twentieth", and 100 becomes "one hundredth".
std::string ordinal_words(uint64_t n) {
  std::string words = cardinal_words(n);
  const size_t last_space = words.rfind(' ');
  const size_t last_begin = last_space == std::string::npos ? 0 : last_space + 1;
  // This view points into words and is invalid once words changes, so the loop returns straight
  // after its replace.
  const std::string_view last = std::string_view(words).substr(last_begin);
  for (const IrregularOrdinal& irregular : IRREGULAR_ORDINALS) {
    if (last == irregular.cardinal) {
      words.replace(last_begin, std::string::npos, irregular.ordinal);
      return words;
    }
  }
  if (words.back() == 'y') {
    words.pop_back();
    words += "ieth";
  } else {
    words += "th";
  }
  return words;
}

// Years 2000 to 2009 are left to the cardinal ("two thousand five"). Others are read in halves:
// 1900 gives "nineteen hundred", 1905 "nineteen oh five" and 1984 "nineteen eighty four".
std::string year_words(uint64_t y) {
  if (y < 1100 || y > 2099 || (y >= 2000 && y <= 2009)) return cardinal_words(y);
  const uint64_t r = y % 100;
  std::string out = hundreds_words(y / 100);
  if (r == 0) {
    out += " hundred";
  } else if (r <= 9) {
    out += " oh ";
    out += ONES[r];
  } else {
    out += ' ';
    out += hundreds_words(r);
  }
  return out;
}

std::string spell_digits(std::string_view text) {
  std::string out;
  for (char c : text)
    if (is_ascii_digit(c)) append_part(out, ONES[static_cast<size_t>(c - '0')]);
  return out;
}

std::optional<std::string> number_token_to_words(std::string_view token) {
  std::string_view rest = token;
  const CurrencyUnit* currency = nullptr;
  for (const CurrencyUnit& unit : CURRENCY_UNITS) {
    if (rest.starts_with(unit.symbol)) {
      currency = &unit;
      // Removes the symbol by its byte length, since the pound and euro signs take more than one
      // byte in UTF-8.
      rest.remove_prefix(unit.symbol.size());
      break;
    }
  }
  bool percent = false;
  if (!rest.empty() && rest.back() == '%') {
    percent = true;
    rest.remove_suffix(1);
  }

  std::string text(rest);
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  for (std::string_view suffix : ORDINAL_SUFFIXES) {
    if (!text.ends_with(suffix)) continue;
    const std::string_view number = std::string_view(text).substr(0, text.size() - suffix.size());
    // An ordinary word such as "best" also ends in a suffix; it falls through and is refused by
    // the digit checks below.
    if (number.empty() || !all_ascii_digits(number)) continue;
    const auto value = digits_value(number);
    if (!value || *value > kLargestSpokenNumber) return std::nullopt;
    return ordinal_words(*value);
  }

  // The first character must be a digit, so ".5" is not read as a number.
  if (text.empty() || !is_ascii_digit(text.front())) return std::nullopt;
  for (char c : text)
    if (!is_ascii_digit(c) && c != ',' && c != '.') return std::nullopt;

  std::string_view integer = text;
  std::string_view fraction;
  bool has_fraction = false;
  // A dot at the very end starts no fraction, so "5." is read as plain five.
  if (const size_t dot = text.find('.'); dot != std::string::npos && dot + 1 < text.size()) {
    integer = std::string_view(text).substr(0, dot);
    fraction = std::string_view(text).substr(dot + 1);
    has_fraction = true;
  }
  const auto value = digits_value(integer);
  if (!value || *value > kLargestSpokenNumber) return std::nullopt;

  if (currency) {
    std::string words = cardinal_words(*value);
    words += ' ';
    words += *value == 1 ? currency->major_singular : currency->major_plural;
    // Only a two-character fraction other than "00" adds the minor unit: "$3.50" gives "three
    // dollars and fifty cents", "$3.00" just "three dollars".
    if (has_fraction && fraction.size() == 2 && fraction != "00") {
      if (!all_ascii_digits(fraction)) return std::nullopt;
      const auto cents = static_cast<uint64_t>((fraction[0] - '0') * 10 + (fraction[1] - '0'));
      words += " and ";
      words += cardinal_words(cents);
      words += ' ';
      words += cents == 1 ? currency->minor_singular : currency->minor_plural;
    }
    return words;
  }

  std::string words;
  if (has_fraction) {
    // Digits after the point are read singly: "3.14" gives "three point one four".
    words = cardinal_words(*value) + " point " + spell_digits(fraction);
  } else if (integer.size() == 4 && all_ascii_digits(integer) && *value >= 1100 && *value <= 2099) {
    // Only four bare digits count as a year. "1,999" has five characters and gives "one thousand
    // nine hundred ninety nine".
    words = year_words(*value);
  } else {
    words = cardinal_words(*value);
  }
  if (percent) words += " percent";
  return words;
}

}  // namespace tts_text
