#pragma once
// Small helpers for text that comes from outside (arguments, file names).
#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

// `text` without Unicode white space (the White_Space property) at either end.
// `text` must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// The bytes as UTF-8 text; every ill-formed sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace shell
