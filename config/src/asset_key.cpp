// Request path -> table key. The path is read with Windows path rules so that
// "/" and "\" both separate components, whatever the web view sent.
#include <string>
#include <string_view>

#include "config/assets.h"

namespace ovrel::config {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// End of the component that starts at `from`.
std::size_t component_end(std::string_view path, std::size_t from) {
  while (from < path.size() && !is_separator(path[from])) ++from;
  return from;
}

struct Prefix {
  std::size_t length = 0;     // bytes of the path the prefix takes
  bool implies_root = false;  // share, verbatim and device prefixes are rooted
};

// "C:", "\\server\share", "\\?\..." or "\\.\name".
Prefix parse_prefix(std::string_view path) {
  if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') return {2, false};
  if (path.size() < 2 || path[0] != '\\' || path[1] != '\\') return {};
  if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && path[3] == '\\') {
    std::size_t end = component_end(path, 4);
    if (path[2] == '?' && path.substr(4, end - 4) == "UNC") {  // \\?\UNC\server\share
      if (end < path.size()) end = component_end(path, end + 1);
      if (end < path.size()) end = component_end(path, end + 1);
    }
    return {end, true};
  }
  std::size_t end = component_end(path, 2);  // \\server\share
  if (end < path.size()) end = component_end(path, end + 1);
  return {end, true};
}

}  // namespace

std::string asset_key(std::string_view path) {
  std::string rooted;
  Prefix prefix = parse_prefix(path);
  std::string_view rest = path.substr(prefix.length);
  bool physical_root = !rest.empty() && is_separator(rest.front());
  if (prefix.length == 0 && !physical_root) {
    rooted = "/" + std::string(path);
    path = rooted;
    rest = path;
    physical_root = true;
  }
  const bool has_root = physical_root || prefix.implies_root;
  // A leading "." survives only in a path without a root ("C:./x").
  const bool leading_dot = !has_root && !rest.empty() && rest[0] == '.' && (rest.size() == 1 || is_separator(rest[1]));

  std::string key(path.substr(0, prefix.length));
  if (physical_root) key += '/';
  if (leading_dot) key += "./";
  std::size_t at = 0;
  while (at < rest.size()) {
    const std::size_t end = component_end(rest, at);
    const std::string_view part = rest.substr(at, end - at);
    if (!part.empty() && part != ".") {
      key += part;
      key += '/';
    }
    at = end + 1;
  }
  if (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace ovrel::config
