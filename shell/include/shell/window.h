#pragma once
// Windows as the application sees them, apart from the toolkit that draws
// them: the window system creates them, the app keeps them by label, and
// plugins (the window state) read and set their placement.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"

namespace shell {

// A monitor in the desktop's logical coordinates, with its scale factor
// (physical pixels = logical × scale).
struct Monitor {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale = 1.0;
};

// An icon as plain pixels: 8-bit RGBA, not premultiplied, rows top to bottom,
// no padding (width × height × 4 bytes).
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct WindowOptions {
  std::string label;
  std::string url;  // the page, e.g. "app://localhost/index.html"
  std::string title;
  double width = 800;  // inner size, logical pixels
  double height = 600;
  bool centered = false;
};

// Where a window is and how it is shown; sizes are the inner (client) size in
// logical pixels, and for a maximised or full-screen window the size and
// position it returns to.
struct WindowPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool decorated = true;
};

// Which parts of a placement to apply when restoring one.
enum WindowStateFlags : unsigned {
  kStateSize = 1,
  kStatePosition = 2,
  kStateMaximized = 4,
  kStateVisible = 8,
  kStateDecorations = 16,
  kStateFullscreen = 32,
  kStateAll = 63,
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual base::Expected<void> show() = 0;
  virtual base::Expected<void> unminimize() = 0;
  virtual base::Expected<void> set_focus() = 0;
  virtual WindowPlacement placement() const = 0;
  // Applies the parts of `placement` that `flags` (WindowStateFlags) name.
  virtual void restore(const WindowPlacement& placement, unsigned flags) = 0;
  // Asks for the dark or the light variant of the desktop theme, which colours
  // the title bar. Windows without one ignore it.
  virtual void set_dark_theme(bool) {}
};

// The toolkit side: monitors, and windows with their web views.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual std::vector<Monitor> monitors() const = 0;
  virtual base::Expected<std::shared_ptr<Window>> create_window(const WindowOptions& options) = 0;
};

}  // namespace shell
