/*
 * Checks how book text is made ready for speech, mostly through one table of inputs and expected
 * outputs. A row names its function by a short string, and run_example maps that to the typography
 * step, to one of the two voice preparations or to the number wording. Keeping the rows in one
 * table shows where the two voices treat the same text differently. Two further tests cover the
 * helpers that split, join and classify characters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tts_text/number_words.h"
#include "tts_text/speech_text.h"

namespace {

using namespace tts_text;

std::string number_or_none(std::string_view token) { return number_token_to_words(token).value_or("<none>"); }

// Rows for the same input often sit next to each other under different functions, and such pairs
// show which step is responsible for a change. Inputs are UTF-8, so a letter may take several
// bytes.
struct Example {
  const char* function;
  std::string input;
  std::string expected;
};

std::string run_example(std::string_view function, std::string_view input) {
  // This step does not tidy spaces: a dash between spaces becomes a comma and leaves two spaces
  // behind it. The korvex row for the same input has one.
  if (function == "typography") return normalize_typography(input);
  if (function == "korvex") return korvex_speech_text(input);
  // Here "&" is dropped where korvex says "and", and a hyphen separates words, so "e-mail" becomes
  // "e mail". Letters followed by a combining accent come out as one composed letter.
  if (function == "kitten") return kitten_speech_text(input);
  // The way a number is written decides its reading. "1999" is a year, but "1,999" and "1999." are
  // counts. An ordinal follows its number and not its suffix, so "21th" gives "twenty first".
  // Signs and stray letters refuse the token.
  if (function == "number") return number_or_none(input);
  // A misspelt name in the table has to fail loudly, since an empty result could otherwise agree
  // with an empty expectation.
  ADD_FAILURE() << "unknown function " << function;
  return {};
}

// Every worked example of the normalisation and number-words rules, plus the
// Unicode cases book text brings: NBSP, full-width forms, accents, "ß".
const Example kExamples[] = {
    // Typography.
    {"typography", "He said \u201Cyes\u201D \u2014 then left\u2026", "He said yes ,  then left..."},
    {"korvex", "He said \u201Cyes\u201D \u2014 then left\u2026", "He said yes , then left..."},
    {"typography", "Mr. Smith met Dr. Jones etc.", "Mister Smith met Doctor Jones etc."},
    {"typography", "Mrs. Ms. Prof. St. Jr. Sr. Capt. Gen. vs. etc. x",
     "Missus Miz Professor Saint Junior Senior Captain General versus et cetera x"},
    {"typography", "It\u2019s \u00ABfine\u00BB (really) [sic] {x} *bold* _u_ it\u02BCs",
     "It's fine really sic x bold u it's"},
    {"typography", "Mr.", "Mr."},
    {"korvex", "...", "..."},
    {"korvex", "Wait ...", "Wait ..."},
    {"korvex", "\u2018Hello,\u2019 she said.", "Hello, she said."},
    // "&".
    {"korvex", "Tom & Jerry", "Tom and Jerry"},
    {"kitten", "Tom & Jerry", "Tom Jerry"},
    // Roman numerals.
    {"korvex", "Chapter I", "Chapter one"},
    {"korvex", "I think", "I think"},
    {"korvex", "World War II", "World War two"},
    {"korvex", "Louis XIV wept", "Louis the fourteenth wept"},
    {"korvex", "Louis xiv", "Louis xiv"},
    {"korvex", "MIX", "MIX"},
    {"korvex", "Part MIX", "Part one thousand nine"},
    {"korvex", "XI: Home", "eleven: Home"},
    {"korvex", "The XI", "The the eleventh"},
    {"korvex", "A XI", "A XI"},
    {"korvex", "Chapter XII", "Chapter twelve"},
    {"korvex", "Vol. III", "Vol. three"},
    {"korvex", "Book. III", "Book. III"},
    {"korvex", "IV. The Storm", "four. The Storm"},
    {"korvex", "Henry VIII", "Henry the eighth"},
    {"korvex", "Chapter IIII", "Chapter IIII"},
    {"korvex", "Chapter VX", "Chapter VX"},
    {"korvex", "Part MMMM", "Part MMMM"},
    {"korvex", "Part MMMCMXCIX", "Part three thousand nine hundred ninety nine"},
    {"korvex", "CHAPTER XII", "CHAPTER twelve"},
    {"korvex", "\u00C9lodie XIV", "\u00C9lodie the fourteenth"},
    {"korvex", "\u00C9COLE XIV", "\u00C9COLE XIV"},
    // Numbers inside sentences.
    {"korvex", "It costs $3.50, or 50% off in 1999.",
     "It costs three dollars and fifty cents, or fifty percent off in nineteen ninety nine."},
    {"korvex", "The 21st of May", "The twenty first of May"},
    {"kitten", "e-mail, (see #4)!", "e mail, see four!"},
    {"kitten", "Rock'n'roll 'quoted' \u00A35!", "Rock'n'roll quoted five pounds!"},
    // Unicode: NBSP and other White_Space separate words; letters are kept whole.
    {"korvex", "Chapter\u00A0XII", "Chapter twelve"},
    {"korvex", "a\u2003b\u3000c\n\td", "a b c d"},
    {"kitten", "Hello\u00A0world", "Hello world"},
    {"kitten", "nai\u0308ve cafe\u0301", "na\u00EFve caf\u00E9"},
    {"kitten", "\u00C5ngstr\u00F6m, \u00C9COLE, Stra\u00DFe.", "\u00C5ngstr\u00F6m, \u00C9COLE, Stra\u00DFe."},
    {"korvex", "\u00C5ngstr\u00F6m \u00C9COLE \u00DF", "\u00C5ngstr\u00F6m \u00C9COLE \u00DF"},
    {"kitten", "\u4F60\u597D\uFF0C\u4E16\u754C\u3002", "\u4F60\u597D \u4E16\u754C"},
    // Number tokens.
    {"number", "$5", "five dollars"},
    {"number", "$1", "one dollar"},
    {"number", "$3.50", "three dollars and fifty cents"},
    {"number", "$1.01", "one dollar and one cent"},
    {"number", "$2.00", "two dollars"},
    {"number", "\u20AC1.5", "one euro"},
    {"number", "\u00A32.75", "two pounds and seventy five pence"},
    {"number", "\u00A31.01", "one pound and one penny"},
    {"number", "$5%", "five dollars"},
    {"number", "$1.5x", "<none>"},
    {"number", "$1.,5", "<none>"},
    {"number", "50%", "fifty percent"},
    {"number", "5.5%", "five point five percent"},
    {"number", "%", "<none>"},
    {"number", "3.14", "three point one four"},
    {"number", "1.2.3", "one point two three"},
    {"number", "1,000", "one thousand"},
    {"number", "1,999", "one thousand nine hundred ninety nine"},
    {"number", "1999", "nineteen ninety nine"},
    {"number", "1999.", "one thousand nine hundred ninety nine"},
    {"number", "2005", "two thousand five"},
    {"number", "2024", "twenty twenty four"},
    {"number", "1905", "nineteen oh five"},
    {"number", "1900", "nineteen hundred"},
    {"number", "2010", "twenty ten"},
    {"number", "1100", "eleven hundred"},
    {"number", "2100", "two thousand one hundred"},
    {"number", "1066", "one thousand sixty six"},
    {"number", "0000", "zero"},
    {"number", "007", "seven"},
    {"number", "21st", "twenty first"},
    {"number", "2ND", "second"},
    {"number", "100th", "one hundredth"},
    {"number", "21th", "twenty first"},
    {"number", "12th", "twelfth"},
    {"number", "0th", "zeroth"},
    {"number", "20th", "twentieth"},
    {"number", "$21st", "twenty first"},
    {"number", "-5", "<none>"},
    {"number", "+5", "<none>"},
    {"number", ".5", "<none>"},
    {"number", "5a", "<none>"},
    {"number", "", "<none>"},
    {"number", "first", "<none>"},
    {"number", "123456789012",
     "one hundred twenty three billion four hundred fifty six million seven hundred eighty nine "
     "thousand twelve"},
    {"number", "1234567", "one million two hundred thirty four thousand five hundred sixty seven"},
    {"number", "1000000000000000", "ten hundred trillion"},
    {"number", "18446744073709551616", "<none>"},
    {"number", "123456789012345678901", "<none>"},
};

TEST(SpeechText, WorkedExamples) {
  // EXPECT lets the loop go on after a mismatch, so one run lists all rows that a rule change has
  // affected.
  for (const Example& example : kExamples)
    EXPECT_EQ(run_example(example.function, example.input), example.expected)
        << example.function << "(\"" << example.input << "\")";
}

TEST(SpeechText, TrailingPunctuationAndPushWord) {
  // The tail takes the whole run of closing marks, not just the last one, and keeps their order.
  const auto [core, tail] = split_trailing_punctuation("well?!.");
  EXPECT_EQ(core, "well");
  EXPECT_EQ(tail, "?!.");
  // A token made of marks alone leaves an empty core, which push_word below accepts together with
  // its tail.
  EXPECT_EQ(split_trailing_punctuation("...").core, "");
  EXPECT_EQ(split_trailing_punctuation("\u3002").tail, "");  // ASCII marks only

  std::string out;
  // With neither a word nor marks nothing is added, not even a space, so dropped symbols leave no
  // double spaces behind.
  push_word(out, "", "");
  EXPECT_EQ(out, "");
  push_word(out, "", "...");
  // The space goes in front of a word when the text already has content; that is why the result
  // neither starts nor ends with one.
  push_word(out, "word", ",");
  EXPECT_EQ(out, "... word,");

  std::vector<std::string> pieces;
  // A piece made up of blanks, including the no-break and the ideographic space, is dropped and
  // does not become an empty entry.
  push_text_piece(pieces, " \u00A0\u3000 ");
  // Unicode spaces are trimmed at both ends while the space inside "Hi, there" stays.
  push_text_piece(pieces, "\u2003 Hi, there \n");
  EXPECT_EQ(pieces, std::vector<std::string>{"Hi, there"});
}

TEST(SpeechText, CharacterClasses) {
  // The three ASCII sentence marks and their East Asian forms behave alike. They count as a pause
  // but not as a space or clause mark, so a caller can tell a full stop from a comma.
  for (char32_t c : {U'.', U'!', U'?', U'\u3002', U'\uFF01', U'\uFF1F'}) {
    EXPECT_TRUE(is_sentence_end(c));
    EXPECT_TRUE(is_pause_punctuation(c));
    EXPECT_FALSE(is_space_or_clause_punctuation(c));
  }
  // Clause marks are the mirror image: they pause without ending the sentence.
  for (char32_t c : {U',', U':', U';', U'\uFF0C', U'\uFF1A', U'\uFF1B'}) {
    EXPECT_FALSE(is_sentence_end(c));
    EXPECT_TRUE(is_pause_punctuation(c));
    EXPECT_TRUE(is_space_or_clause_punctuation(c));
  }
  for (char32_t c : {U' ', U'\t', U'\n', U'\u00A0', U'\u2003', U'\u3000', U'\u2028'})
    EXPECT_TRUE(is_space_or_clause_punctuation(c));
  // The ideographic comma U+3001 is not in the clause set, although the full-width comma is. The
  // zero-width space U+200B is no White_Space character in Unicode and so does not separate words.
  for (char32_t c : {U'a', U'\u00C5', U'3', U'\u3001', U'\u200B'}) EXPECT_FALSE(is_space_or_clause_punctuation(c));
}

}  // namespace
