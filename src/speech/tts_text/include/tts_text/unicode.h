// Unicode helpers for speech text, backed by ICU. Text is UTF-8; a character
// is a Unicode scalar value. Ill-formed UTF-8 is read as U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace tts_text {

bool is_alphanumeric(char32_t c);    // Alphabetic, or a numeric general category (Nd, Nl, No)
bool is_uppercase(char32_t c);       // Uppercase property
bool is_lowercase(char32_t c);       // Lowercase property
bool is_combining_mark(char32_t c);  // general category M (Mn, Mc, Me)

// Speech text reads and writes UTF-8 with the base library's helpers.
using base::append_utf8;
using base::decode_utf8;
using base::is_valid_utf8;
std::string encode_utf8(std::u32string_view chars);

std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
// Full, locale-independent case mapping ("ß" upper-cases to "SS").
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// The maximal runs of non-White_Space characters, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace tts_text
