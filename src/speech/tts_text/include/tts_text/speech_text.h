// Turns one sentence of book text into the text a voice engine is given:
// typographic folding, then a word-by-word rewrite for the Korvex engine or for
// the Kitten front end. Pure functions over UTF-8 text; they cannot fail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tts_text {

// Curly quotes, dashes, the ellipsis, brackets and the common title
// abbreviations ("Mr. " becomes "Mister ").
std::string normalize_typography(std::string_view text);

// Text for the Korvex engine: numbers, "&" and Roman numerals after context
// words, headings and regnal names are worded.
std::string korvex_speech_text(std::string_view sentence);

// Text for the Kitten segmentation: numbers worded, symbols dropped.
std::string kitten_speech_text(std::string_view sentence);

struct SplitWord {
  std::string_view core;
  std::string_view tail;  // the trailing run of ! , . : ; ?
};
SplitWord split_trailing_punctuation(std::string_view word);

// Appends word and tail to out, after one space when out is not empty.
void push_word(std::string& out, std::string_view word, std::string_view tail);

// Appends piece, trimmed of white space, unless it is then empty.
void push_text_piece(std::vector<std::string>& pieces, std::string_view piece);

bool is_sentence_end(char32_t c);                 // . ! ? and their full-width forms
bool is_pause_punctuation(char32_t c);            // sentence ends and , : ; (also full-width)
bool is_space_or_clause_punctuation(char32_t c);  // White_Space and , : ; (also full-width)

}  // namespace tts_text
