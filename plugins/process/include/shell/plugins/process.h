#pragma once
// "process": exit {code?} ends the program with that status (0 by default);
// restart starts the same program again with the same arguments and
// environment. Both act on the main loop, once the plugins have seen the
// windows close (so the window state is kept). A restart replaces the
// process image in place, with every descriptor but the standard three
// closed, so the new program inherits no socket or lock (the single-instance
// socket among them) and finds itself the only instance.
#include "shell/plugins/commands.h"

namespace shell::plugins {

class ProcessPlugin final : public TablePlugin {
 public:
  ProcessPlugin();
  std::string_view name() const override { return "process"; }
};

// Replaces the process with a fresh start of its own program; returns only
// on failure.
base::Expected<void> restart_process();

}  // namespace shell::plugins
