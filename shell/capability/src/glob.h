#pragma once
#include <string_view>

namespace shell::capability {

// "*" matches any run of characters, "?" any one; everything else itself.
// Callers that must not cross "/" match one path segment at a time.
inline bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative, with one backtrack point for the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] != '*' && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace shell::capability
