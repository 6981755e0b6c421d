// The build's settings (config/settings.json), compiled in as constants.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ovrel::config {

struct ProductSettings {
  std::string_view name;
  std::string_view version;
  std::string_view identifier;
  std::string_view package_name;
  std::string_view description;
  std::span<const std::string_view> deep_link_schemes;
};

// Every outside address the program talks to, and the two origins of the
// window (the embedded interface and the IPC channel).
struct EndpointSettings {
  std::string_view app_origin;
  std::string_view ipc_origin;
  std::string_view update_manifest;
  std::string_view crash_report_dsn;
  std::string_view analytics_host;
  std::string_view font_service;
  std::string_view font_cdn;
  std::string_view connectivity_probe;
  std::string_view maker_service;
  // Where the voice models are published: the maker's file host (the Kitten
  // archive), the speech library's model releases (the Supertonic archive)
  // and the Korvex weights' release. A file's address is the base, "/" and
  // its name.
  std::string_view voice_models;
  std::string_view supertonic_models;
  std::string_view korvex_weights;
};

struct KeySettings {
  std::string_view update_public_key;
  std::string_view analytics_website_id;
  std::string_view cloud_database_app_id;
};

struct PageSettings {
  // Written by the page as the nonce of each script tag that needs one;
  // replaced by a fresh number in every page response.
  std::string_view script_nonce_placeholder;
};

struct IconSettings {
  std::string_view window;  // file of the embedded window icon
  std::span<const std::string_view> installer;
};

// JSON settings handed to plugins as they start, derived from the above.
struct PluginSettings {
  std::string_view deep_link;  // {"desktop":{"schemes":[...]},"mobile":[...]}
  std::string_view updater;    // {"endpoints":[...],"pubkey":"..."}
};

// One published file: its name, SHA-256 (64 lower-case hex digits) and size.
struct VoiceModelFile {
  std::string_view name;
  std::string_view sha256;
  std::uint64_t size;
};

// What a downloaded voice model is checked against. An archive digest may be
// empty (not published): the archive is then checked only by unpacking it.
struct VoiceModelFileSettings {
  std::string_view kitten_archive_sha256;
  std::string_view supertonic_archive_sha256;
  std::span<const VoiceModelFile> korvex;  // five files, in download order
};

struct Settings {
  ProductSettings product;
  EndpointSettings endpoints;
  KeySettings keys;
  PageSettings page;
  IconSettings icons;
  PluginSettings plugins;
  VoiceModelFileSettings voice_model_files;
};

const Settings& settings();

// The PNG named by settings().icons.window, embedded in the executable.
std::span<const std::uint8_t> window_icon_png();

}  // namespace ovrel::config
