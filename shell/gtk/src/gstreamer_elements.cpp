#include "gstreamer_elements.h"

#include <gst/gst.h>

#include <string>

namespace shell::gtk {
namespace {

// True when the registry holds `name` from a plugin other than ours (ours may
// be there too when GST_PLUGIN_PATH already named our folder at start-up).
bool system_has_element(const char* name) {
  GstPluginFeature* feature = gst_registry_lookup_feature(gst_registry_get(), name);
  if (!feature) return false;
  const char* plugin = gst_plugin_feature_get_plugin_name(feature);
  const bool theirs = !plugin || plugin != kOwnFlipPluginName;
  gst_object_unref(feature);
  return theirs;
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
  if (!gst_init_check(nullptr, nullptr, nullptr) || system_has_element("autovideoflip")) return false;
  const std::string own = folder.string();
  const char* current = g_getenv("GST_PLUGIN_PATH");
  if (current && on_search_path(current, own)) return true;
  const std::string path = current && *current ? own + ":" + current : own;
  g_setenv("GST_PLUGIN_PATH", path.c_str(), TRUE);
  return true;
}

}  // namespace shell::gtk
