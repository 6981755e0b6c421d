#include "shell/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace shell {
namespace {

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::filesystem::path xdg_folder(const char* variable, const char* fallback_below_home) {
  if (const char* value = std::getenv(variable); value && *value) {
    std::filesystem::path path(value);
    if (path.is_absolute()) return path;
  }
  return home_folder() / fallback_below_home;
}

}  // namespace

AppPaths AppPaths::from_environment(std::string_view identifier) {
  const std::filesystem::path id(identifier);
  AppPaths paths;
  paths.config = xdg_folder("XDG_CONFIG_HOME", ".config") / id;
  paths.data = xdg_folder("XDG_DATA_HOME", ".local/share") / id;
  paths.local_data = paths.data;
  paths.cache = xdg_folder("XDG_CACHE_HOME", ".cache") / id;
  paths.log = paths.data / "logs";
  return paths;
}

}  // namespace shell
