// The release manifest (any body the update address answers) and the version
// rule that decides whether it offers an update.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "manifest.h"

namespace sp = shell::plugins;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto release = sp::parse_release(body)) {
    // A release is only ever offered with a version the rule can read.
    const auto version = ovrel::config::parse_semantic_version(release->version);
    if (!version || sp::compare_versions(*version, *version) != 0) __builtin_trap();
    (void)sp::is_newer_version(release->version, "0.1.58");
  }
  // The rule on two raw texts, split at the first newline: never newer than itself.
  const auto cut = body.find('\n');
  const std::string_view a = body.substr(0, cut);
  const std::string_view b = cut == std::string_view::npos ? std::string_view() : body.substr(cut + 1);
  if (sp::is_newer_version(a, a)) __builtin_trap();
  if (sp::is_newer_version(a, b) && sp::is_newer_version(b, a)) __builtin_trap();
  return 0;
}
