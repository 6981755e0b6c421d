#pragma once
// The deep-link plugin: links of the application's own URL schemes that a
// launch names. The first launch's link is kept for `get_current`; a second
// launch's link becomes current and is sent as the event "deep-link://new-url"
// (payload: the list of links). Schemes are registered with the desktop
// through a .desktop entry and xdg-mime.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace shell {

inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// The link of a launch: exactly one argument after the program path, and it
// is a URL of one of `schemes` (the scheme compared without letter case).
std::optional<std::string> deep_link_in(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

// The Exec value that runs `program` with the link as its argument, quoted by
// the desktop-entry rules; nothing for a path that cannot be written there.
std::optional<std::string> desktop_exec_line(const std::string& program);

struct SchemeRegistration {
  std::string app_name;                // Name= of the entry
  std::filesystem::path program;       // the executable that opens links
  std::filesystem::path applications;  // $XDG_DATA_HOME/applications
  std::string desktop_id;              // file name of the entry
  std::string xdg_mime = "xdg-mime";   // found on PATH
};

// Writes the entry with every scheme's x-scheme-handler type, then makes it
// the default handler of each scheme in order, stopping at the first failure.
base::Expected<void> register_url_schemes(const SchemeRegistration& registration,
                                          const std::vector<std::string>& schemes);

class DeepLinkPlugin final : public Plugin {
 public:
  DeepLinkPlugin(std::vector<std::string> schemes, const std::vector<std::string>& launch_args);
  std::string_view name() const override { return "deep-link"; }
  bool handle(std::string_view command, Invocation& call, App& app) override;

  const std::vector<std::string>& schemes() const { return schemes_; }
  std::optional<std::string> current() const;
  // A second launch's arguments (program path first).
  void handle_cli_arguments(App& app, const std::vector<std::string>& args);

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::string> current_;
};

}  // namespace shell
