#pragma once
// The window-state plugin: each window's size, position and modes are saved
// to `.window-state.json` in the config folder when it closes (and when the
// page asks), and put back when a window of the same label is created.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace shell {

inline constexpr const char* kWindowStateFile = ".window-state.json";

// Saved placements by window label. A file that is missing or unreadable, or
// an entry that is malformed, gives nothing for that label.
std::map<std::string, WindowPlacement> read_window_states(const std::filesystem::path& file);
base::Expected<void> write_window_states(const std::filesystem::path& file,
                                         const std::map<std::string, WindowPlacement>& states);

// What to apply of a saved placement: never a hidden window, never a position
// that lies on no current monitor, never a size below one pixel.
struct RestorePlan {
  WindowPlacement placement;
  unsigned flags = 0;
};
RestorePlan plan_restore(const WindowPlacement& saved, unsigned flags, const std::vector<Monitor>& monitors);

class WindowStatePlugin final : public Plugin {
 public:
  explicit WindowStatePlugin(unsigned flags = kStateAll) : flags_(flags) {}
  std::string_view name() const override { return "window-state"; }
  bool handle(std::string_view command, Invocation& call, App& app) override;
  void on_window_created(App& app, Window& window) override;
  void on_window_closing(App& app, Window& window) override;

  std::filesystem::path file(const App& app) const { return app.paths().config / kWindowStateFile; }
  base::Expected<void> save(App& app, const std::vector<std::shared_ptr<Window>>& windows) const;
  void restore(App& app, Window& window, unsigned flags) const;

 private:
  unsigned flags_;
};

}  // namespace shell
