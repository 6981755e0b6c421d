#pragma once
// The release manifest, a JSON document at the configured address:
//
//   {"version": "0.2.0", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../ovrel.tar.gz",
//                                   "signature": "<the package's .sig file, Base64>"}}}
//
// and the rule that decides whether it offers an update.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "config/context.h"

namespace shell::plugins {

// The package this build installs.
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";

struct Release {
  std::string version;  // as the manifest gives it, without a leading "v"
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;
  nlohmann::json raw;
};

// The release for `target`; a malformed manifest, a version that is not
// semantic or a missing package fails with the reason.
base::Expected<Release> parse_release(std::string_view body, std::string_view target = kUpdateTarget);

// < 0, 0 or > 0 as `a` has lower, equal or higher precedence than `b`
// (Semantic Versioning 2.0: build metadata ignored, a pre-release below its release).
int compare_versions(const ovrel::config::SemanticVersion& a, const ovrel::config::SemanticVersion& b);

// True only when `offered` is strictly newer than `running`; false for any
// text that is not a semantic version.
bool is_newer_version(std::string_view offered, std::string_view running);

}  // namespace shell::plugins
