#pragma once
// The desktop side of the `device-layout` plugin: phones report their screen
// layout through it; the desktop answers no command and sends no event.
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"

namespace device_layout {

inline constexpr const char* kPluginName = "device-layout";

std::unique_ptr<shell::Plugin> make_plugin();

// The plugin's permission manifest and its default set.
std::vector<std::string> permissions();
std::vector<std::string> default_permissions();

}  // namespace device_layout
