#include "shell/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace shell {
namespace {

// Decoding works on windows of at most 4 bytes (the longest sequence), so
// texts of any length fit ICU's 32-bit indices.
constexpr std::size_t kMaxSequence = 4;

// The code point at `at` (negative when ill-formed) and its length.
std::pair<UChar32, std::size_t> decode_at(std::string_view text, std::size_t at) {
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
  auto previous = static_cast<std::int32_t>(width);
  UChar32 c;
  U8_PREV(window, 0, previous, c);
  return {c, width - static_cast<std::size_t>(previous)};
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, length] = decode_at(text, begin);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const auto [c, length] = decode_before(text, begin, end);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto [c, length] = decode_at(bytes, at);
    if (c < 0) c = 0xFFFD;
    char buffer[kMaxSequence];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buffer), n, c);
    text.append(buffer, static_cast<std::size_t>(n));
    at += length;
  }
  return text;
}

}  // namespace shell
