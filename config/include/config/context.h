// The application context: everything the shell needs to know before it
// opens a window, built once at start-up from constants.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/assets.h"
#include "config/csp.h"
#include "config/icon.h"

namespace ovrel::config {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the "-"
  std::string build;        // without the "+"
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Semantic Versioning 2.0 ("0.1.58", "1.0.0-rc.1+build.5"); nothing for other texts.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageDetails {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct SecurityConfig {
  CspDirectiveMap csp;
  std::vector<std::string> csp_exempt_directives;  // {"style-src"}
  bool freeze_prototype = false;
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers: none
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string app_origin;  // where the interface is served from
  SecurityConfig security;
  std::vector<std::string> installer_icons;
  // Plugin name -> the JSON settings it starts with ("deep-link", "updater").
  std::map<std::string, std::string> plugins;
};

struct ApplicationContext {
  ApplicationConfig config;
  const AssetTable* assets = nullptr;  // static data, never null once built
  std::optional<RgbaImage> default_window_icon;
  PackageDetails package;
  // The capability list is compiled from config/capabilities.json into the
  // shell's check (shell/capability), and each own plugin carries its
  // permission catalogue; the context does not hold a second copy.
};

ApplicationContext generate_context(const AssetTable& assets);

struct ContextBuildError {
  enum class Kind { thread_unavailable, generation_failed };
  Kind kind;
  std::string message;
};

// Runs generate_context on a thread of its own with an 8 MiB stack and
// waits for it. The caller ends the process on an error: status 101 for
// generation_failed.
std::variant<ApplicationContext, ContextBuildError> generate_context_on_own_thread(const AssetTable& assets);

// serve_asset with the context's table, origin and policy.
AssetResponse serve_asset(const ApplicationContext& context, std::string_view request_url);

}  // namespace ovrel::config
