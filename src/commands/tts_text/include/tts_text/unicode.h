// Unicode helpers for speech text, backed by ICU. Text is UTF-8; a character
// is a Unicode scalar value. Ill-formed UTF-8 is read as U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovrel::tts_text {

bool is_white_space(char32_t c);    // White_Space property
bool is_alphanumeric(char32_t c);   // Alphabetic, or a numeric general category (Nd, Nl, No)
bool is_uppercase(char32_t c);      // Uppercase property
bool is_lowercase(char32_t c);      // Lowercase property
bool is_combining_mark(char32_t c); // general category M (Mn, Mc, Me)

std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view chars);
void append_utf8(std::string& out, char32_t c);
bool is_valid_utf8(std::string_view text);

std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
// Full, locale-independent case mapping ("ß" upper-cases to "SS").
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

std::string_view trim_white_space(std::string_view text);
// The maximal runs of non-White_Space characters, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

} // namespace ovrel::tts_text
