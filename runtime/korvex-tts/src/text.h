// UTF-8 and message helpers shared by the engine's readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvex::text {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code_point;  // kReplacement when the bytes are not UTF-8
  std::size_t length;   // bytes consumed, at least 1
  bool valid;
};

// Decodes the character at pos (pos < s.size()). An invalid sequence yields
// U+FFFD and consumes its maximal valid prefix (at least one byte), so a
// caller never reads past the end and always makes progress.
Decoded decode_utf8(std::string_view s, std::size_t pos);
bool is_valid_utf8(std::string_view s);
// Invalid sequences replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);
void append_utf8(std::string& out, char32_t c);
// Unicode White_Space property.
bool is_white_space(char32_t c);
// A string literal: double quotes, with backslash escapes for quotes,
// backslashes and control characters.
std::string quote_literal(std::string_view s);
// Removes leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view s);

}  // namespace korvex::text
