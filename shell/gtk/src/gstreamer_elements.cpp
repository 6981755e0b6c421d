#include "gstreamer_elements.h"

#include <gst/gst.h>

#include <string>

namespace shell::gtk {
namespace {

// autovideoflip came with GStreamer 1.24 (gst-plugins-good's autodetect
// plugin). The version answers at once, where asking the registry would make a
// first start scan every installed plugin (seconds here) before the window shows.
bool system_has_autovideoflip() {
  guint major = 0, minor = 0, micro = 0, nano = 0;
  gst_version(&major, &minor, &micro, &nano);
  return major > 1 || (major == 1 && minor >= 24);
}

bool on_search_path(std::string_view path, std::string_view folder) {
  while (!path.empty()) {
    const auto end = path.find(':');
    if (path.substr(0, end) == folder) return true;
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::filesystem::path own_gstreamer_plugin_folder() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program.parent_path() / "gstreamer-1.0";
}

bool offer_own_gstreamer_elements(const std::filesystem::path& folder) {
  std::error_code error;
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) return false;
  if (system_has_autovideoflip()) return false;
  const std::string own = folder.string();
  const char* current = g_getenv("GST_PLUGIN_PATH");
  if (current && on_search_path(current, own)) return true;
  const std::string path = current && *current ? own + ":" + current : own;
  g_setenv("GST_PLUGIN_PATH", path.c_str(), TRUE);
  return true;
}

}  // namespace shell::gtk
