#pragma once
// "app": name → the product name, version → the package version.
#include "shell/plugins/commands.h"

namespace shell::plugins {

class AppInfoPlugin final : public TablePlugin {
 public:
  AppInfoPlugin();
  std::string_view name() const override { return "app"; }
};

}  // namespace shell::plugins
