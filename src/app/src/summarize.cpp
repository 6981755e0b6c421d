/*
 * Picks the highest-scoring sentences of a text by word frequency, using ICU to find sentence and
 * word boundaries. A first pass splits the text, drops sentences without letters or digits, and
 * counts the content words over all the kept sentences. Scores can only be worked out after that
 * pass, because they depend on the final counts. The sentences are then ranked, cut to the limit
 * and put back into text order.
 */
#include "summarize.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

namespace app {
namespace {

// Entries must be lower case, because words are lowered before the lookup. The array size has to
// follow the list: a size that is too large would add empty entries, and one that is too small
// does not compile.
constexpr std::array<std::string_view, 127> kStopWords{
    "a",       "about",  "above",   "after",  "again",  "against",    "all",       "am",        "an",    "and",
    "any",     "are",    "as",      "at",     "be",     "because",    "been",      "before",    "being", "below",
    "between", "both",   "but",     "by",     "can",    "did",        "do",        "does",      "doing", "don",
    "down",    "during", "each",    "few",    "for",    "from",       "further",   "had",       "has",   "have",
    "having",  "he",     "her",     "here",   "hers",   "herself",    "him",       "himself",   "his",   "how",
    "i",       "if",     "in",      "into",   "is",     "it",         "its",       "itself",    "just",  "me",
    "more",    "most",   "my",      "myself", "no",     "nor",        "not",       "now",       "of",    "off",
    "on",      "once",   "only",    "or",     "other",  "our",        "ours",      "ourselves", "out",   "over",
    "own",     "s",      "same",    "she",    "should", "so",         "some",      "such",      "t",     "than",
    "that",    "the",    "their",   "theirs", "them",   "themselves", "then",      "there",     "these", "they",
    "this",    "those",  "through", "to",     "too",    "under",      "until",     "up",        "very",  "was",
    "we",      "were",   "what",    "when",   "where",  "which",      "while",     "who",       "whom",  "why",
    "will",    "with",   "you",     "your",   "yours",  "yourself",   "yourselves"};

bool is_stop_word(const std::string& word) {
  return std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
}

// Steps by code point rather than by UTF-16 unit, so a letter stored as a surrogate pair is tested
// as one character.
bool has_letter_or_digit(const icu::UnicodeString& text) {
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_isdigit(c)) return true;
  }
  return false;
}

// The lower-cased words (letter or number segments) of `text`.
std::vector<std::string> words_of(const icu::UnicodeString& text, icu::BreakIterator& words) {
  std::vector<std::string> out;
  // The iterator refers to `text` instead of copying it, so `text` must stay unchanged until the
  // loop ends. The next call sets a new text before it reads anything.
  words.setText(text);
  int32_t start = words.first();
  for (int32_t end = words.next(); end != icu::BreakIterator::DONE; start = end, end = words.next()) {
    const int32_t status = words.getRuleStatus();
    // The rule status tells what kind of segment ends here. Spaces and punctuation fall below the
    // number range and are skipped; numbers, letters, kana and ideographs are kept.
    if (status < UBRK_WORD_LETTER && !(status >= UBRK_WORD_NUMBER && status < UBRK_WORD_NUMBER_LIMIT)) continue;
    icu::UnicodeString word(text, start, end - start);
    // The root locale keeps the result independent of the user's language. Under Turkish rules
    // "IS" would get a dotless i and no longer match the stop word "is".
    word.toLower(icu::Locale::getRoot());
    std::string utf8;
    word.toUTF8String(utf8);
    out.push_back(std::move(utf8));
  }
  return out;
}

// `words` holds the content words with repeats, so a word used twice counts twice in the score.
// `position` is the index among the kept sentences.
struct Sentence {
  icu::UnicodeString text;
  std::vector<std::string> words;
  double score = 0;
  std::size_t position = 0;
};

}  // namespace

std::string summarize(std::string_view text, std::size_t max_sentences) {
  const icu::UnicodeString whole =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> sentences(
      icu::BreakIterator::createSentenceInstance(icu::Locale::getEnglish(), status));
  std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getEnglish(), status));
  // ICU calls do nothing once `status` holds a failure, so this one check covers both iterators.
  if (U_FAILURE(status)) return {};

  std::vector<Sentence> found;
  std::unordered_map<std::string, double> frequency;
  sentences->setText(whole);
  int32_t start = sentences->first();
  for (int32_t end = sentences->next(); end != icu::BreakIterator::DONE; start = end, end = sentences->next()) {
    Sentence sentence;
    sentence.text = icu::UnicodeString(whole, start, end - start);
    // Skipped before a position is given out, so positions stay equal to indexes in `found`.
    if (!has_letter_or_digit(sentence.text)) continue;
    sentence.position = found.size();
    for (auto& word : words_of(sentence.text, *words)) {
      if (is_stop_word(word)) continue;
      frequency[word] += 1;
      sentence.words.push_back(std::move(word));
    }
    found.push_back(std::move(sentence));
  }

  // Stays 0 when the text has only stop words. No division by zero follows, because every word
  // list is then empty and all scores remain 0.
  double highest = 0;
  for (const auto& [word, count] : frequency) highest = std::max(highest, count);
  for (auto& sentence : found) {
    // With "cat" counted twice and "dog" once, `highest` is 2 and a sentence holding both scores 1
    // + 0.5 = 1.5. The sum is not divided by the sentence length, so longer sentences tend to rank
    // higher.
    for (const auto& word : sentence.words) sentence.score += frequency[word] / highest;
  }

  // These pointers go into `found`, which must not grow or be reordered from here on.
  std::vector<const Sentence*> ranked;
  for (const auto& sentence : found) ranked.push_back(&sentence);
  // The stable sort keeps equal scores in text order, so the earlier sentence survives the cut
  // below.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Sentence* a, const Sentence* b) { return a->score > b->score; });
  if (ranked.size() > max_sentences) ranked.resize(max_sentences);
  // Scores of 1.5, 0.5 and 2.0 with a limit of 2 rank as positions 2, 0 and come out here as 0, 2.
  std::sort(ranked.begin(), ranked.end(),
            [](const Sentence* a, const Sentence* b) { return a->position < b->position; });

  std::string summary;
  for (const Sentence* sentence : ranked) {
    if (!summary.empty()) summary.push_back(' ');
    sentence->text.toUTF8String(summary);
  }
  return summary;
}

}  // namespace app
