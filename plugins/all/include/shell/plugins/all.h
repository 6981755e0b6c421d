#pragma once
// The shell's plugins by name: "clipboard-manager", "os", "store", "fs",
// "dialog", "notification", "opener", "upload", "process", and the core
// modules "app", "path" and "resources".
#include <memory>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace shell::plugins {

// The plugin of that name, each with its default settings; null for a name
// the shell has no plugin for.
std::unique_ptr<Plugin> make_plugin(std::string_view name);

// The core modules the page calls: app, path and resources.
std::vector<std::unique_ptr<Plugin>> core_modules();

}  // namespace shell::plugins
