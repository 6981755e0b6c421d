#pragma once
// "clipboard-manager": write_text {text, label?} → null. The text goes to the
// desktop's clipboard on the main loop; without a display the call fails.
#include "shell/plugins/commands.h"

namespace shell::plugins {

class ClipboardPlugin final : public TablePlugin {
 public:
  ClipboardPlugin();
  std::string_view name() const override { return "clipboard-manager"; }
};

}  // namespace shell::plugins
