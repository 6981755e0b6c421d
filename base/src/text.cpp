/*
 * Walks UTF-8 with ICU's macros and turns percent-escapes into bytes. Forward walks go through
 * decode_at, which marks an ill-formed sequence with a negative code point and still gives the
 * length to skip. The converting functions put U+FFFD there, while validation and trimming stop.
 * Percent decoding works on bytes and does not check that its result is UTF-8.
 */
#include "base/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace base {
namespace {

// Decoding works on windows of at most 4 bytes (the longest sequence), so
// texts of any length fit ICU's 32-bit indices.
constexpr std::size_t kMaxSequence = 4;
constexpr UChar32 kReplacement = 0xFFFD;

// The code point at `at` (negative when ill-formed) and its length.
std::pair<UChar32, std::size_t> decode_at(std::string_view text, std::size_t at) {
  // `at` must be below text.size(), because U8_NEXT reads the first byte before it compares with
  // the length.
  const auto* window = reinterpret_cast<const std::uint8_t*>(text.data() + at);
  const auto length = static_cast<std::int32_t>(std::min(kMaxSequence, text.size() - at));
  std::int32_t next = 0;
  UChar32 c;
  U8_NEXT(window, next, length, c);
  return {c, static_cast<std::size_t>(next)};
}

// The code point ending at `end` (negative when ill-formed) and its length.
std::pair<UChar32, std::size_t> decode_before(std::string_view text, std::size_t begin, std::size_t end) {
  const std::size_t width = std::min(kMaxSequence, end - begin);
  const auto* window = reinterpret_cast<const std::uint8_t*>(text.data() + end - width);
  // U8_PREV moves this index back to the start of the last code point. With a width of 4 and a
  // final 3-byte character it ends at 1, so the length is 4 - 1 = 3.
  auto previous = static_cast<std::int32_t>(width);
  UChar32 c;
  U8_PREV(window, 0, previous, c);
  return {c, width - static_cast<std::size_t>(previous)};
}

// Decodes percent-escapes; a "%" without two hexadecimal digits is kept
// when `keep_bad_escapes`, otherwise the whole text is refused.
std::optional<std::string> decode_escapes(std::string_view text, bool keep_bad_escapes) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
    } else if (i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      // For "%4A" this is 4 * 16 + 10 = 74, the byte 'J'.
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      // The loop's own ++i passes the third character of the escape.
      i += 2;
    } else if (keep_bad_escapes) {
      // Only the percent sign is consumed, so what follows is examined afresh: "%%41" becomes
      // "%A".
      out.push_back('%');
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  // Only a first estimate: a single bad byte grows to the three bytes of U+FFFD.
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto [c, length] = decode_at(bytes, at);
    append_utf8(text, c < 0 ? kReplacement : static_cast<char32_t>(c));
    // The length is at least 1 even for a bad sequence, so the loop ends.
    at += length;
  }
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const auto [c, length] = decode_at(bytes, at);
    if (c < 0) return false;
    at += length;
  }
  return true;
}

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto [c, length] = decode_at(bytes, at);
    out.push_back(c < 0 ? kReplacement : static_cast<char32_t>(c));
    at += length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // U8_APPEND_UNSAFE does no checks, so the replacement must come first.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  char buffer[kMaxSequence];
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buffer), length, static_cast<UChar32>(c));
  out.append(buffer, static_cast<std::size_t>(length));
}

bool is_unicode_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, length] = decode_at(text, begin);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  // For text that is all white space, begin has already reached the end and the result is empty.
  while (end > begin) {
    const auto [c, length] = decode_before(text, begin, end);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

// With true, decode_escapes has no path to nullopt, so the dereference holds.
std::string percent_decode(std::string_view text) { return *decode_escapes(text, true); }

std::optional<std::string> percent_decode_strict(std::string_view text) { return decode_escapes(text, false); }

}  // namespace base
