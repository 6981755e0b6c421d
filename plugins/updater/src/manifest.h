#pragma once
// The release manifest, a JSON document at the configured address:
//
//   {"version": "0.2.0", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../ovrel.tar.gz",
//                                   "signature": "<the package's .sig file, Base64>"}}}
//
// the rule that decides whether it offers an update, and what the package's
// signature itself says about it. The manifest is not signed, so its version
// only labels the offer: the signature's trusted comment (signed with the
// package) names the release it belongs to, as blank- or tab-separated
// name:value fields of which "version" and "platform" are required and
// others (minisign's "timestamp", "file") are ignored:
//
//   trusted comment: version:0.2.0 platform:linux-x86_64
//
// A package is installed only when those match the offer and the version is
// newer than the running one, so an older, validly signed package offered
// under a newer label is refused.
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

// What a release's signature vouches for.
struct SignedRelease {
  std::string version;  // without a leading "v"
  std::string platform;
};

// The trusted comment a release's signature carries (minisign -t).
std::string release_trusted_comment(std::string_view version, std::string_view platform = kUpdateTarget);

// The fields of a trusted comment; fails when "version" or "platform" is
// missing, empty or given twice.
base::Expected<SignedRelease> parse_trusted_comment(std::string_view comment);

// Passes only when the (already verified) trusted comment names the offered
// version exactly, `target` as its platform, and a version newer than
// `running`.
base::Expected<void> check_signed_release(std::string_view trusted_comment, const Release& offered,
                                          std::string_view running, std::string_view target = kUpdateTarget);

}  // namespace shell::plugins
