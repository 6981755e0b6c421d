/*
 * Works out the application's folders from the environment and checks the form of path texts.
 */
#include "shell/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace shell {
namespace {

std::filesystem::path home_folder() {
  // An empty HOME counts as unset; the user database comes next, then the root folder.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::filesystem::path xdg_folder(const char* variable, const char* fallback_below_home) {
  if (const char* value = std::getenv(variable); value && *value) {
    std::filesystem::path path(value);
    // A relative value is ignored, so XDG_CACHE_HOME=tmp still gives .cache below home.
    if (path.is_absolute()) return path;
  }
  return home_folder() / fallback_below_home;
}

}  // namespace

AppPaths AppPaths::from_environment(std::string_view identifier) {
  const std::filesystem::path id(identifier);
  AppPaths paths;
  // The identifier must be relative, since appending an absolute path would replace the base
  // folder.
  paths.config = xdg_folder("XDG_CONFIG_HOME", ".config") / id;
  paths.data = xdg_folder("XDG_DATA_HOME", ".local/share") / id;
  paths.local_data = paths.data;
  paths.cache = xdg_folder("XDG_CACHE_HOME", ".cache") / id;
  paths.log = paths.data / "logs";
  return paths;
}

std::optional<std::string> path_refusal(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return "path contains a NUL character";
  if (path.size() > kMaxPathBytes) return "path is longer than " + std::to_string(kMaxPathBytes) + " bytes";
  return std::nullopt;
}

}  // namespace shell
