#pragma once
#include <string>
#include <vector>

#include "shell/app.h"

namespace app {

// Where the shell context's `extra` keeps the full application context
// (`std::shared_ptr<const ovrel::config::ApplicationContext>`).
inline constexpr const char* kApplicationContextKey = "application";

// Turns the process into the running application; never returns.
[[noreturn]] void run(int argc, char** argv);

// The launch arguments after the program's own path, as text (invalid UTF-8
// becomes U+FFFD).
std::vector<std::string> launch_arguments(int argc, char** argv);

// The application's set-up hook: runs once on the main loop before any window
// exists.
shell::Expected<void> setup_app(shell::App& app);

}  // namespace app
