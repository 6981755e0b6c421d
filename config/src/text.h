// Small text helpers of the asset handler.
#pragma once

#include <string>
#include <string_view>

namespace ovrel::config::detail {

// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD (one per
// maximal subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

// "%" and two hexadecimal digits become that byte; any other "%" stays.
std::string percent_decode(std::string_view text);

inline bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace ovrel::config::detail
