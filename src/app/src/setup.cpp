/*
 * Completes a built app: it registers the remaining plugins, opens the window `main` at a size
 * that fits the monitor, and starts the registration of the deep-link schemes. setup_app runs
 * these steps in order and returns the first plugin or updater error to its caller, while a window
 * that cannot be created ends the program on the spot. Scheme registration comes last and runs in
 * the background, so its outcome never changes the result of the set-up.
 */
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "app/run.h"
#include "config/settings.h"
#include "crash_reporting/crash_reporting.h"
#include "shell/plugins/all.h"
#include "shell/plugins/deep_link.h"
#include "shell/plugins/updater.h"
#include "shell/plugins/window_state.h"

namespace app {
namespace {

// Falls back to the first listed monitor when none is marked primary, and to nothing when there
// are no monitors. Sizes are multiplied by the scale here and divided by it again in
// main_window_size: 1440 wide at scale 2 is passed on as 2880.
std::optional<MonitorSize> sizing_monitor(const shell::WindowSystem& system) {
  auto monitor = system.primary_monitor();
  if (!monitor) {
    const auto all = system.monitors();
    if (!all.empty()) monitor = all.front();
  }
  if (!monitor) return std::nullopt;
  return MonitorSize{monitor->width * monitor->scale, monitor->height * monitor->scale, monitor->scale};
}

std::filesystem::path own_executable() {
  char buffer[PATH_MAX];
  // readlink adds no terminating NUL, so the path is built from the returned length. A failure
  // gives an empty path.
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return length > 0 ? std::filesystem::path(std::string(buffer, static_cast<std::size_t>(length)))
                    : std::filesystem::path();
}

// Registers the schemes with the desktop on the blocking pool: xdg-mime is a
// script that takes a while, and nothing waits for it.
void register_deep_links(shell::App& app) {
  auto* deep_link = dynamic_cast<shell::DeepLinkPlugin*>(app.plugin("deep-link"));
  if (!deep_link) return;
  shell::SchemeRegistration registration;
  registration.app_name = app.context().product_name;
  registration.program = own_executable();
  // The folder beside the app's own data folder: a data path of /x/share/app gives
  // /x/share/applications.
  registration.applications = app.paths().data.parent_path() / "applications";
  registration.desktop_id = app.context().identifier + ".desktop";
  app.runtime().spawn_blocking<base::Expected<void>>(
      [registration, schemes = deep_link->schemes()] { return shell::register_url_schemes(registration, schemes); },
      [](base::Expected<base::Expected<void>> done) {
        // The outer Expected tells whether the job itself ran, the inner one whether the
        // registration worked. Either failure is only logged.
        const std::string error = !done ? done.error() : !*done ? done->error() : std::string();
        if (!error.empty()) std::fprintf(stderr, "Failed to register deep link schemes: %s\n", error.c_str());
      });
}

}  // namespace

// Works in unscaled units, leaves 48 free in each direction, and applies the lower bound last so
// that it wins on small screens. At scale 1, 1366x768 gives 1280x720, and 600x400 gives 640x480
// although that is larger than the screen.
WindowSize main_window_size(std::optional<MonitorSize> monitor) {
  if (!monitor) return {1280, 800};
  return {std::max(std::min(monitor->width / monitor->scale - 48, 1280.0), 640.0),
          std::max(std::min(monitor->height / monitor->scale - 48, 800.0), 480.0)};
}

base::Expected<void> setup_app(shell::App& app) {
  if (auto done = app.register_plugin(std::make_unique<shell::WindowStatePlugin>(shell::kStateAll)); !done) {
    return done;
  }
  // Without a window system no window is opened, but the plugins below are still registered.
  if (const shell::WindowSystem* system = app.window_system()) {
    const WindowSize size = main_window_size(sizing_monitor(*system));
    shell::WindowOptions options;
    options.label = "main";
    options.url = std::string(shell::kAppOrigin) + "/index.html";
    options.title = app.context().product_name;
    options.width = size.width;
    options.height = size.height;
    options.centered = true;
    if (auto window = app.create_window(options); !window) {
      crash_reporting::fatal("cannot create the window main: " + window.error());
    }
  }
  auto updater = shell::plugins::updater_settings(ovrel::config::settings().plugins.updater);
  // With the prefix added in run, the user sees "Failed to setup app: updater: ..." followed by
  // the cause.
  if (!updater) return base::unexpected("updater: " + updater.error());
  if (auto done = app.register_plugin(std::make_unique<shell::plugins::UpdaterPlugin>(std::move(*updater))); !done) {
    return done;
  }
  if (auto done = app.register_plugin(shell::plugins::make_plugin("process")); !done) return done;
  register_deep_links(app);
  return {};
}

}  // namespace app
