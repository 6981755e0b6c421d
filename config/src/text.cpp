/*
 * Turns raw bytes into well-formed UTF-8 and undoes percent escapes. The two functions share no
 * state and do not call each other. Decoding an escape can produce bytes that are not valid UTF-8,
 * so text that must be valid has to pass through utf8_lossy after percent_decode, not before.
 */
#include "text.h"

#include <cstdint>

namespace ovrel::config::detail {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    int continuation = 0;
    // Four lead bytes narrow this range: E0 and F0 to shut out overlong forms, ED to shut out
    // surrogates, F4 to stay at or below U+10FFFF.
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuation = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuation = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuation = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // Stray continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so each costs one
      // replacement.
      out += replacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool complete = true;
    for (int k = 0; k < continuation; ++k, ++j) {
      if (j >= bytes.size()) {
        complete = false;
        break;
      }
      const auto b = static_cast<std::uint8_t>(bytes[j]);
      if (b < (k == 0 ? low : 0x80) || b > (k == 0 ? high : 0xBF)) {
        complete = false;
        break;
      }
    }
    if (complete) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += replacement;  // the offending byte starts the next round
    }
    // j is at least i + 1, so the loop always advances. The bytes E2 82 41 give one replacement
    // for the first two, then "A".
    i = j;
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%4" at the end of the text stays as it is. Output is not scanned again, so "%2541"
    // becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace ovrel::config::detail
