#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/schemes.h"

namespace app {

// Where the shell context's `extra` keeps the full application context
// (`std::shared_ptr<const ovrel::config::ApplicationContext>`).
inline constexpr const char* kApplicationContextKey = "application";

// Turns the process into the running application; never returns.
[[noreturn]] void run(int argc, char** argv);

// The launch arguments after the program's own path, as text (invalid UTF-8
// becomes U+FFFD).
std::vector<std::string> launch_arguments(int argc, char** argv);

// The plugins the run routine registers, in the order the shell initialises
// them: the twelve of the launch (a second launch ends in the single-instance
// one), then the shell's own modules that the page calls.
std::vector<std::unique_ptr<shell::Plugin>> launch_plugins(const std::vector<std::string>& command_line);

// The application's set-up hook: runs once on the main loop before any window
// exists. Registers the window-state plugin, opens the window `main` (when
// the app has a window system), registers the updater and process plugins
// and, off the main thread, the deep-link schemes with the desktop.
base::Expected<void> setup_app(shell::App& app);

// A monitor in physical pixels, with its scale factor.
struct MonitorSize {
  double width = 0;
  double height = 0;
  double scale = 1;
};
struct WindowSize {
  double width = 0;
  double height = 0;
};
// The inner size of the window `main`, in logical pixels: the monitor less a
// 48-pixel margin, within 640 × 480 and 1280 × 800 (1280 × 800 without one).
WindowSize main_window_size(std::optional<MonitorSize> monitor);

}  // namespace app
