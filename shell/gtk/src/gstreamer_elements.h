#pragma once
// Our own GStreamer elements for what the web view's media pipelines ask of
// GStreamer and the system's release lacks: autovideoflip (GStreamer 1.24),
// which WebKitGTK's media recorder puts in front of its video encoder
// (shell/gtk/gstreamer/autovideoflip.c).
#include <filesystem>
#include <string_view>

namespace shell::gtk {

// The name our autovideoflip's plugin registers under, which tells it from the system's in the registry.
inline constexpr std::string_view kOwnFlipPluginName = "ovrelautovideoflip";

// Where our plugins lie: the folder gstreamer-1.0 beside the running program.
std::filesystem::path own_gstreamer_plugin_folder();

// When the system's GStreamer has no autovideoflip of its own and `folder`
// exists, puts `folder` first in GST_PLUGIN_PATH (a value already there stays
// after it), so that the web processes, which inherit the environment, find
// ours; a newer GStreamer (1.24 on) keeps its own. Sets an environment
// variable: call it before any thread starts.
// True when `folder` is on the path afterwards.
bool offer_own_gstreamer_elements(const std::filesystem::path& folder);

}  // namespace shell::gtk
