/*
 * Folds the typography of a sentence, splits it at white space and rewrites it word by word in one
 * of two ways. Both set aside a word's trailing punctuation, reword the core and join the two
 * again with single spaces between words, so pauses survive the rewrite. The korvex path tries
 * "&", then numbers, then Roman numerals, and carries the previous word along because the reading
 * of a numeral depends on it. The kitten path treats each word alone and turns symbols it cannot
 * read into spaces.
 */
#include "tts_text/speech_text.h"

#include <array>
#include <optional>

#include "tts_text/number_words.h"
#include "tts_text/unicode.h"

namespace tts_text {
namespace {

struct Abbreviation {
  std::string_view abbreviation, expansion;
};
// Applied in this order; each matches only when a space follows it.
constexpr std::array<Abbreviation, 12> ABBREVIATIONS{{{"Mr.", "Mister"},
                                                      {"Mrs.", "Missus"},
                                                      {"Ms.", "Miz"},
                                                      {"Dr.", "Doctor"},
                                                      {"Prof.", "Professor"},
                                                      {"St.", "Saint"},
                                                      {"Jr.", "Junior"},
                                                      {"Sr.", "Senior"},
                                                      {"Capt.", "Captain"},
                                                      {"Gen.", "General"},
                                                      {"vs.", "versus"},
                                                      {"etc.", "et cetera"}}};

struct RomanRow {
  uint64_t value;
  std::string_view symbol;
  int max_repeats;
};
// Descending, with the subtractive pairs in their place by value, so that both reading and writing
// a numeral can take the largest symbol first.
constexpr std::array<RomanRow, 13> ROMAN_NUMERALS{{{1000, "M", 3},
                                                   {900, "CM", 1},
                                                   {500, "D", 1},
                                                   {400, "CD", 1},
                                                   {100, "C", 3},
                                                   {90, "XC", 1},
                                                   {50, "L", 1},
                                                   {40, "XL", 1},
                                                   {10, "X", 3},
                                                   {9, "IX", 1},
                                                   {5, "V", 1},
                                                   {4, "IV", 1},
                                                   {1, "I", 3}}};

// Kept in lower case, because the word before a numeral is lower-cased before the lookup.
constexpr std::array<std::string_view, 27> ROMAN_CONTEXT_WORDS{
    "chapter",  "part",    "book",   "volume",  "vol",    "act",   "scene",  "section", "canto",
    "appendix", "stave",   "letter", "episode", "war",    "phase", "stage",  "level",   "type",
    "class",    "article", "psalm",  "plate",   "figure", "table", "series", "season",  "round"};

constexpr std::string_view kTrailingPunctuation = "!,.:;?";

bool is_trailing_punctuation(char c) { return kTrailingPunctuation.find(c) != std::string_view::npos; }

// The search goes on after the inserted text, so a replacement is never scanned again. from must
// not be empty, as an empty string is found at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string_view trim_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// The value of a canonical upper-case Roman numeral (I to MMMCMXCIX).
std::optional<uint64_t> read_roman_numeral(std::string_view text) {
  uint64_t value = 0;
  std::string_view rest = text;
  for (const RomanRow& row : ROMAN_NUMERALS) {
    int repeats = 0;
    while (rest.starts_with(row.symbol)) {
      rest.remove_prefix(row.symbol.size());
      value += row.value;
      // Refuses runs that are too long, such as the fourth "I" of "IIII".
      if (++repeats > row.max_repeats) return std::nullopt;
    }
  }
  if (!rest.empty() || value == 0) return std::nullopt;
  // Writes the value back as a numeral, since the greedy reading also accepts wrong orders: "VIV"
  // adds up to 9, but 9 is written "IX", so it is refused.
  std::string canonical;
  uint64_t left = value;
  for (const RomanRow& row : ROMAN_NUMERALS)
    for (; left >= row.value; left -= row.value) canonical += row.symbol;
  if (canonical != text) return std::nullopt;
  return value;
}

bool is_context_word(std::string_view lower_core) {
  for (std::string_view word : ROMAN_CONTEXT_WORDS)
    if (word == lower_core) return true;
  return false;
}

// "Henry", "Élodie": more than one byte, an upper-case first letter, the rest lower case.
bool looks_like_a_name(std::string_view core) {
  // Besides ruling out single letters, this makes sure there is a first character to look at
  // below.
  if (core.size() <= 1) return false;
  const std::u32string chars = decode_utf8(core);
  const char32_t first = chars.front();
  // ASCII is settled by range; the property lookup is needed only from U+00C0 on, where upper-case
  // letters outside ASCII begin.
  if (!((first >= U'A' && first <= U'Z') || (first > 0xBF && is_uppercase(first)))) return false;
  for (size_t i = 1; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (!((c >= U'a' && c <= U'z') || (c > 0xA9 && is_lowercase(c)))) return false;
  }
  return true;
}

// The preceding word as written, not as spoken. Both views point into the folded text of
// korvex_speech_text, which must outlive them.
struct WordContext {
  std::string_view core, tail;
};

// Chooses a reading by context, and the order of the tests matters: after a context word the
// numeral is a cardinal ("Chapter IV" gives "four"), then as a heading at the start of the
// sentence, then as a regnal number after a name ("Henry VIII" gives "the eighth"). A numeral that
// fits none of these is kept as written.
std::string roman_words(std::string_view core, uint64_t value, std::string_view tail, size_t index, size_t word_count,
                        const std::optional<WordContext>& previous) {
  if (previous) {
    const std::string lower = to_lower(previous->core);
    // Punctuation after the context word breaks the link, except for the dot of the abbreviation
    // "vol.".
    if (is_context_word(lower) && (previous->tail.empty() || (lower == "vol" && previous->tail == ".")))
      return cardinal_words(value);
  }
  // Comes after the context test, so "Part I" is still worded, but before the heading test, so a
  // lone "I" stays the pronoun.
  if (core == "I") return std::string(core);
  // Leaves out numerals with D or M, so that a word such as "MIX", which is also a valid 1009, is
  // not worded as a heading.
  const bool heading_letters = core.find_first_of("DM") == std::string_view::npos;
  if (heading_letters && index == 0 && (word_count == 1 || tail == ":" || tail == ".")) return cardinal_words(value);
  // Needs at least two letters, so a single initial after a name, as in "Malcolm X", stays a
  // letter.
  const bool regnal_letters = core.size() >= 2 && core.find_first_not_of("IVX") == std::string_view::npos;
  if (regnal_letters && previous && previous->tail.empty() && looks_like_a_name(previous->core))
    return "the " + ordinal_words(value);
  return std::string(core);
}

bool is_currency_symbol(char32_t c) { return c == U'$' || c == U'\u00A3' || c == U'\u20AC'; }

bool kept_at_word_edge(char32_t c) { return is_alphanumeric(c) || c == U'%' || is_currency_symbol(c); }

// Strips symbols from both edges, tries the rest as a number, and otherwise keeps only letters,
// digits and apostrophes. "#5" gives "five" and "well-known" gives "well known".
std::string kitten_word(std::string_view core) {
  std::u32string chars = decode_utf8(core);
  size_t begin = 0, end = chars.size();
  while (begin < end && !kept_at_word_edge(chars[begin])) ++begin;
  while (end > begin && !kept_at_word_edge(chars[end - 1])) --end;
  // Percent and currency signs survive the stripping because number_token_to_words reads them as
  // part of the number.
  const std::string stripped = encode_utf8(std::u32string_view(chars).substr(begin, end - begin));
  if (auto words = number_token_to_words(stripped)) return std::move(*words);

  std::string spaced;
  for (size_t i = begin; i < end; ++i)
    append_utf8(spaced, is_alphanumeric(chars[i]) || chars[i] == U'\'' ? chars[i] : U' ');
  // A percent or currency sign left at an edge has become a space by now, and is trimmed off. A
  // core without any letter or digit ends up empty.
  return std::string(base::trim_unicode_space(trim_char(spaced, '\'')));
}

}  // namespace

std::string normalize_typography(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : decode_utf8(text)) {
    switch (c) {
      case U'\u2018':
      case U'\u2019':
      // One plain apostrophe for all forms lets the later steps test for a single character.
      case U'\u02BC': out += '\''; break;
      case U'\u2014':
      // The comma keeps the pause of the dash, and the space separates the words on either side
      // when the text is split.
      case U'\u2013': out += ", "; break;
      case U'\u2026': out += "..."; break;
      case U'"':
      case U'\u201C':
      case U'\u201D':
      case U'\u00AB':
      case U'\u00BB':
      case U'(':
      case U')':
      case U'[':
      case U']':
      case U'{':
      case U'}':
      case U'*':
      // Dropped without a space, so the letters on both sides join into one word.
      case U'_': break;
      default: append_utf8(out, c);
    }
  }
  // Runs on the folded text, so an abbreviation before a closing bracket is found too: "(etc.)
  // and" has become "etc. and" by now.
  for (const Abbreviation& row : ABBREVIATIONS)
    replace_all(out, std::string(row.abbreviation) + ' ', std::string(row.expansion) + ' ');
  return out;
}

// Testing single bytes is enough, because ASCII punctuation never occurs inside a multi-byte UTF-8
// character. Both parts are views into word, and the core is empty when the word is all
// punctuation.
SplitWord split_trailing_punctuation(std::string_view word) {
  size_t core_end = word.size();
  while (core_end > 0 && is_trailing_punctuation(word[core_end - 1])) --core_end;
  return {word.substr(0, core_end), word.substr(core_end)};
}

void push_word(std::string& out, std::string_view word, std::string_view tail) {
  // A word that was rewritten to nothing and has no tail leaves no double space; with a tail, the
  // punctuation still goes out on its own.
  if (word.empty() && tail.empty()) return;
  if (!out.empty()) out += ' ';
  out += word;
  out += tail;
}

void push_text_piece(std::vector<std::string>& pieces, std::string_view piece) {
  const std::string_view trimmed = base::trim_unicode_space(piece);
  if (!trimmed.empty()) pieces.emplace_back(trimmed);
}

std::string korvex_speech_text(std::string_view sentence) {
  const std::string text = normalize_typography(sentence);
  // The words are views into text, so text must stay unchanged until the loop is done.
  const std::vector<std::string_view> words = split_white_space(text);
  std::string out;
  std::optional<WordContext> previous;
  for (size_t i = 0; i < words.size(); ++i) {
    auto [core, tail] = split_trailing_punctuation(words[i]);
    // Quotes round the word would hide a number or numeral from the tests below.
    core = trim_char(core, '\'');
    std::string spoken;
    if (core == "&") {
      spoken = "and";
    } else if (auto number = number_token_to_words(core)) {
      spoken = std::move(*number);
    } else if (auto value = core.size() <= 15 ? read_roman_numeral(core) : std::nullopt) {
      // Only cores of up to 15 bytes get here, the length of the longest numeral, MMMDCCCLXXXVIII
      // (3888).
      spoken = roman_words(core, *value, tail, i, words.size(), previous);
    } else {
      spoken = core;
    }
    push_word(out, spoken, tail);
    // Keeps the written core, because the tests in roman_words look for a name or context word as
    // it stood in the text.
    previous = WordContext{core, tail};
  }
  return out;
}

std::string kitten_speech_text(std::string_view sentence) {
  // Composed first: a decomposed accent is no letter and would split its word.
  const std::string text = normalize_typography(nfc(sentence));
  std::string out;
  for (std::string_view word : split_white_space(text)) {
    const auto [core, tail] = split_trailing_punctuation(word);
    // A lone symbol such as "&" becomes empty and is left out, so "salt & pepper" gives "salt
    // pepper".
    push_word(out, kitten_word(core), tail);
  }
  return out;
}

bool is_sentence_end(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?' || c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
}

bool is_pause_punctuation(char32_t c) {
  return is_sentence_end(c) || c == U',' || c == U':' || c == U';' || c == U'\uFF0C' || c == U'\uFF1A' ||
         c == U'\uFF1B';
}

// Differs from is_pause_punctuation in both directions: white space counts here, while sentence
// ends such as "." do not.
bool is_space_or_clause_punctuation(char32_t c) {
  return base::is_unicode_space(c) || c == U',' || c == U':' || c == U';' || c == U'\uFF0C' || c == U'\uFF1A' ||
         c == U'\uFF1B';
}

}  // namespace tts_text
