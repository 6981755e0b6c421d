#pragma once
// The application folders by the names the page uses for them
// ("AppConfig", "AppData", "AppLocalData", "AppCache", "AppLog").
#include <filesystem>
#include <optional>
#include <string_view>

#include "shell/paths.h"

namespace shell::plugins {

std::optional<std::filesystem::path> app_folder(const AppPaths& paths, std::string_view name);

}  // namespace shell::plugins
