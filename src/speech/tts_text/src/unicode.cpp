/*
 * Wraps ICU so the rest of the program can classify characters and normalize, case-map or split
 * UTF-8 text without handling ICU types. The text functions pick an ICU entry point and pass it to
 * one of two shared helpers, which return the input unchanged when ICU reports an error, so a
 * caller cannot tell a failure from text that needed no change. Splitting decodes one character at
 * a time and returns views into the caller's text. No state is kept between calls.
 */
#include "tts_text/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tts_text {
namespace {

// Decodes the character at text[i], advancing i; ill-formed bytes give U+FFFD.
char32_t next_char(std::string_view text, size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  // The macro needs pos to be below the length, which the caller's loop condition ensures. It
  // moves pos forward even on ill-formed bytes, so that loop ends.
  U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
  i = static_cast<size_t>(pos);
  return static_cast<char32_t>(c);
}

std::string normalize(const icu::Normalizer2* (*instance)(UErrorCode&), std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = instance(status);
  std::string out;
  // Checked before the pointer is used, because a failed lookup gives no usable normalizer.
  if (U_FAILURE(status)) return std::string(text);
  // The size is only a capacity hint; the sink lets out grow past it.
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  normalizer->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
  // After a failure out may hold a partial result, so it is dropped in favour of the input.
  return U_SUCCESS(status) ? out : std::string(text);
}

using Utf8CaseMapping = void (*)(const char* locale, uint32_t options, icu::StringPiece source, icu::ByteSink& sink,
                                 icu::Edits* edits, UErrorCode& status);

// Full case mapping of the root locale ("" names it; null would mean the user's locale).
std::string map_case(Utf8CaseMapping mapping, std::string_view text) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  mapping("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
  return U_SUCCESS(status) ? out : std::string(text);
}

}  // namespace

bool is_alphanumeric(char32_t c) {
  auto uc = static_cast<UChar32>(c);
  // The N mask covers letter-like and other numbers as well as decimal digits, so U+00B2
  // (superscript two) counts.
  return u_isUAlphabetic(uc) || (U_GET_GC_MASK(uc) & U_GC_N_MASK) != 0;
}

bool is_uppercase(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)); }
bool is_lowercase(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)); }

bool is_combining_mark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }

std::string encode_utf8(std::u32string_view chars) {
  std::string out;
  // One byte per character is exact for ASCII only; other characters make the string grow.
  out.reserve(chars.size());
  for (char32_t c : chars) base::append_utf8(out, c);
  return out;
}

std::string nfc(std::string_view text) { return normalize(&icu::Normalizer2::getNFCInstance, text); }
std::string nfd(std::string_view text) { return normalize(&icu::Normalizer2::getNFDInstance, text); }

// Full mappings can change the length: to_upper turns "ß" into "SS".
std::string to_lower(std::string_view text) { return map_case(&icu::CaseMap::utf8ToLower, text); }
std::string to_upper(std::string_view text) { return map_case(&icu::CaseMap::utf8ToUpper, text); }

// The views point into text's buffer and must not outlive it. word_begin is npos between words, so
// runs of spaces give no empty entries: "ab  c" gives "ab" and "c".
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  size_t word_begin = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    // Kept because next_char moves i past the character; the word must end before the space, which
    // can be several bytes long.
    const size_t at = i;
    const bool space = base::is_unicode_space(next_char(text, i));
    if (space && word_begin != std::string_view::npos) {
      words.push_back(text.substr(word_begin, at - word_begin));
      word_begin = std::string_view::npos;
    } else if (!space && word_begin == std::string_view::npos) {
      word_begin = at;
    }
  }
  if (word_begin != std::string_view::npos) words.push_back(text.substr(word_begin));
  return words;
}

}  // namespace tts_text
