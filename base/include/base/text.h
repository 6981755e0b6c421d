#pragma once
// Helpers for text that comes from outside (arguments, file names, URLs,
// model files): UTF-8 checks and repair, Unicode trimming, percent-escapes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The bytes as UTF-8 text; every ill-formed sequence (each maximal subpart,
// as the Unicode standard recommends) becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

bool is_valid_utf8(std::string_view bytes);
// The code points of `bytes`; each ill-formed sequence reads as U+FFFD.
std::u32string decode_utf8(std::string_view bytes);
// Appends `c` as UTF-8; a surrogate or a value past U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t c);

// The Unicode White_Space property.
bool is_unicode_space(char32_t c);
// `text` without Unicode white space at either end; an ill-formed sequence
// stops the trimming where it stands.
std::string_view trim_unicode_space(std::string_view text);

// The value of a hexadecimal digit (either case), or -1.
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hexadecimal digits become that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text);
// Like percent_decode, but nothing when a "%" is not followed by two
// hexadecimal digits.
std::optional<std::string> percent_decode_strict(std::string_view text);

}  // namespace base
