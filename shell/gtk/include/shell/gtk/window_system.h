#pragma once
// GTK 3 windows with WebKitGTK web views. One web context serves them all:
// the application origin (app://localhost, secure and CORS-enabled, answered
// by the resolver), the ipc scheme (calls from the top frame of the
// application origin in the IPC window, checked by the bridge's key), the
// website data folder, and WebDriver automation when asked for.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/schemes.h"
#include "shell/window.h"

typedef struct _WebKitWebView WebKitWebView;

namespace shell::gtk {

struct ShellOptions {
  SchemeResolver resolver;                 // answers app://localhost/...
  std::filesystem::path website_data;      // local storage, IndexedDB, cache
  bool automation = false;                 // hand the IPC window to WebDriver
  std::string ipc_window = "main";         // the one window whose page may call commands
  std::optional<WindowIcon> default_icon;  // every window's icon; none: the desktop's default
};

// Before any thread starts (it sets environment variables): offers the web
// processes our own GStreamer elements where the system's GStreamer lacks
// them (the folder gstreamer-1.0 beside the program), and on a machine
// without a graphics device tells GTK and WebKit to set up no GL.
void prepare_toolkit_environment();

// Initialises GTK; false when there is no display to open.
bool init_toolkit(int& argc, char**& argv);

// True when the machine has a graphics device that draws for programs (a DRM
// render node, or NVIDIA's own device) under `devices`. Without one, GL is
// emulated on the CPU, and the web views draw pages themselves instead: the
// emulation is slower to start and holds far more memory.
bool has_graphics_device(const std::filesystem::path& devices = "/dev");

class GtkWindowSystem final : public WindowSystem {
 public:
  // After init_toolkit; lives as long as the process.
  GtkWindowSystem(App& app, ShellOptions options);
  ~GtkWindowSystem() override;

  std::optional<Monitor> primary_monitor() const override;
  std::vector<Monitor> monitors() const override;
  base::Expected<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The web view of a window made here, or null.
WebKitWebView* web_view(const Window& window);

// On SIGTERM, SIGINT or SIGHUP the plugins see every window close (the
// window state is saved), then the main loop quits.
void quit_on_signals(App& app);

}  // namespace shell::gtk
