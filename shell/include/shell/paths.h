#pragma once
// The application's own folders, after the XDG base-directory variables.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

struct AppPaths {
  std::filesystem::path config;      // $XDG_CONFIG_HOME/<identifier>
  std::filesystem::path data;        // $XDG_DATA_HOME/<identifier>
  std::filesystem::path local_data;  // same as data on Linux
  std::filesystem::path cache;       // $XDG_CACHE_HOME/<identifier>
  std::filesystem::path log;         // $XDG_DATA_HOME/<identifier>/logs

  // Reads the environment now; relative XDG values are ignored as the
  // base-directory rules require, falling back to the folders under $HOME.
  static AppPaths from_environment(std::string_view identifier);
};

// The longest path taken from outside, in bytes: the system's own limit.
inline constexpr std::size_t kMaxPathBytes = 4096;

// Why a path that comes from outside is refused before anything looks at it:
// "path contains a NUL character" (system calls stop reading there and would
// see another path than the one checked) or "path is longer than 4096 bytes"
// (checking a path costs time that grows with its length). Nothing for a path
// that may go on.
std::optional<std::string> path_refusal(std::string_view path);

}  // namespace shell
