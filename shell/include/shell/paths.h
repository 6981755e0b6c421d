#pragma once
// The application's own folders, after the XDG base-directory variables.
#include <filesystem>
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

}  // namespace shell
