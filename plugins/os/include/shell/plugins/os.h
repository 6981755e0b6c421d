#pragma once
// "os": platform → "linux" on this build.
#include "shell/plugins/commands.h"

namespace shell::plugins {

class OsPlugin final : public TablePlugin {
 public:
  OsPlugin();
  std::string_view name() const override { return "os"; }
};

}  // namespace shell::plugins
