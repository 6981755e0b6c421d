/*
 * Maps the page's folder names to paths held in `AppPaths`; matching is exact and case-sensitive,
 * and other names give nullopt.
 */
#include "shell/plugins/folders.h"

namespace shell::plugins {

std::optional<std::filesystem::path> app_folder(const AppPaths& paths, std::string_view name) {
  if (name == "AppConfig") return paths.config;
  if (name == "AppData") return paths.data;
  if (name == "AppLocalData") return paths.local_data;
  if (name == "AppCache") return paths.cache;
  if (name == "AppLog") return paths.log;
  return std::nullopt;
}

}  // namespace shell::plugins
