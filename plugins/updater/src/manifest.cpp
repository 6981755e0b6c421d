/*
 * Turns a manifest body into a Release and decides whether a signed package may take the place of
 * the running program. parse_release strips a leading "v" and insists on a semantic version, so
 * the later steps compare text of one form. check_signed_release splits the trusted comment into
 * fields and holds them against the offer, the target and the running version. Nothing here keeps
 * state or checks a signature, so the caller must verify the trusted comment before passing it in.
 */
#include "manifest.h"

#include <algorithm>
#include <charconv>

namespace shell::plugins {
namespace {

using json = nlohmann::json;
using ovrel::config::parse_semantic_version;

// Drops one letter at most: "v0.2.0" and "V0.2.0" both become "0.2.0". The result is a view into
// the argument and must not outlive it.
std::string_view without_v(std::string_view version) {
  return version.starts_with('v') || version.starts_with('V') ? version.substr(1) : version;
}

// Empty text gives an empty list, not a list of one empty part. The parts are views into `text`.
std::vector<std::string_view> identifiers(std::string_view text) {
  std::vector<std::string_view> parts;
  if (text.empty()) return parts;
  std::size_t at = 0;
  while (true) {
    const std::size_t dot = text.find('.', at);
    // For the last part `dot` is npos, and substr cuts the huge length down to what is left:
    // "rc.1" gives "rc", then "1".
    parts.push_back(text.substr(at, dot - at));
    if (dot == std::string_view::npos) return parts;
    at = dot + 1;
  }
}

// Tells numbers from words: "12" gives 12, while "", "1a" and "-1" give nothing, because parsing
// must end exactly at the end of the part and takes no sign for an unsigned type.
std::optional<std::uint64_t> numeric(std::string_view part) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// Pre-release precedence: identifier by identifier, numbers below words,
// a shorter list below a longer one that it begins.
int compare_pre_releases(std::string_view a, std::string_view b) {
  // An empty pre-release is a finished release and ranks above any pre-release: "" against "rc.1"
  // gives 1.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : a.empty() ? 1 : -1;
  const auto left = identifiers(a);
  const auto right = identifiers(b);
  for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
    const auto x = numeric(left[i]);
    const auto y = numeric(right[i]);
    // Compared as numbers, so "rc.10" ranks above "rc.9"; as text the order would be reversed.
    if (x && y) {
      if (*x != *y) return *x < *y ? -1 : 1;
    } else if (x || y) {
      return x ? -1 : 1;
    } else if (const int order = left[i].compare(right[i]); order != 0) {
      return order < 0 ? -1 : 1;
    }
  }
  // All shared identifiers were equal, so the length decides: "rc" against "rc.1" gives -1.
  return left.size() == right.size() ? 0 : left.size() < right.size() ? -1 : 1;
}

// A missing, non-string or empty member fails alike, so a successful result is never empty.
// `where` only completes the message.
base::Expected<std::string> text_member(const json& object, const char* key, std::string_view where) {
  auto it = object.find(key);
  // The type test has to come before get_ref, which throws on a value that is not a string.
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return base::unexpected("the release manifest has no " + std::string(key) + std::string(where));
  }
  return it->get<std::string>();
}

// A member of the wrong type counts as missing and gives empty text, so it cannot make the release
// fail.
std::string optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

int compare_versions(const ovrel::config::SemanticVersion& a, const ovrel::config::SemanticVersion& b) {
  // The first differing number decides: 1.2.0 is above 1.1.9 without the patch numbers being
  // looked at.
  for (const auto& [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  return compare_pre_releases(a.pre_release, b.pre_release);
}

bool is_newer_version(std::string_view offered, std::string_view running) {
  const auto a = parse_semantic_version(without_v(offered));
  const auto b = parse_semantic_version(without_v(running));
  return a && b && compare_versions(*a, *b) > 0;
}

// Writes the form that parse_trusted_comment reads back: "v0.2.0" and "linux-x86_64" give
// "version:0.2.0 platform:linux-x86_64".
std::string release_trusted_comment(std::string_view version, std::string_view platform) {
  return "version:" + std::string(without_v(version)) + " platform:" + std::string(platform);
}

base::Expected<SignedRelease> parse_trusted_comment(std::string_view comment) {
  std::optional<std::string> version;
  std::optional<std::string> platform;
  while (!comment.empty()) {
    const std::size_t end = comment.find_first_of(" \t");
    const std::string_view field = comment.substr(0, end);
    // Two blanks in a row leave an empty field, which has no colon and is skipped below.
    comment = end == std::string_view::npos ? std::string_view() : comment.substr(end + 1);
    // The first colon splits the field, so a value may itself contain colons.
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = field.substr(0, colon);
    std::optional<std::string>* slot = name == "version" ? &version : name == "platform" ? &platform : nullptr;
    if (!slot) continue;
    // A repeated field could be read either way; a signed release says it once.
    if (*slot) {
      return base::unexpected("the update signature's trusted comment names its " + std::string(name) + " twice");
    }
    *slot = std::string(field.substr(colon + 1));
  }
  for (const auto& [name, value] : {std::pair{"version", &version}, {"platform", &platform}}) {
    if (!*value || (*value)->empty()) {
      return base::unexpected("the update signature's trusted comment names no " + std::string(name));
    }
  }
  return SignedRelease{std::string(without_v(*version)), std::move(*platform)};
}

base::Expected<void> check_signed_release(std::string_view trusted_comment, const Release& offered,
                                          std::string_view running, std::string_view target) {
  auto signed_release = parse_trusted_comment(trusted_comment);
  if (!signed_release) return base::unexpected(std::move(signed_release).error());
  // Compared as text, so versions of equal precedence that differ in build metadata, such as 0.2.0
  // and 0.2.0+1, do not match.
  if (signed_release->version != offered.version) {
    return base::unexpected("the update is signed as version " + signed_release->version + ", not the offered " +
                            offered.version);
  }
  if (signed_release->platform != target) {
    return base::unexpected("the update is signed for " + signed_release->platform + ", not for " +
                            std::string(target));
  }
  if (!is_newer_version(signed_release->version, running)) {
    return base::unexpected("the update is signed as version " + signed_release->version +
                            ", which is not newer than the running " + std::string(running));
  }
  return {};
}

base::Expected<Release> parse_release(std::string_view body, std::string_view target) {
  // With exceptions turned off, broken JSON gives a discarded value, which the object test below
  // rejects.
  const json manifest = json::parse(body, nullptr, false);
  if (!manifest.is_object()) return base::unexpected(std::string("the release manifest is not a JSON object"));
  auto version = text_member(manifest, "version", "");
  if (!version) return base::unexpected(std::move(version).error());
  Release release;
  release.version = std::string(without_v(*version));
  if (!parse_semantic_version(release.version)) {
    return base::unexpected("the release manifest's version is not a semantic version: " + *version);
  }
  // Points into `manifest`, which therefore has to stay alive and unchanged until the members are
  // read.
  const json* package = nullptr;
  if (const auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
    if (const auto found = platforms->find(target); found != platforms->end()) package = &*found;
  }
  if (!package || !package->is_object()) {
    return base::unexpected("the release manifest offers no package for " + std::string(target));
  }
  const std::string where = " for " + std::string(target);
  auto url = text_member(*package, "url", where);
  if (!url) return base::unexpected(std::move(url).error());
  auto signature = text_member(*package, "signature", where);
  if (!signature) return base::unexpected(std::move(signature).error());
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  release.notes = optional_text(manifest, "notes");
  release.date = optional_text(manifest, "pub_date");
  release.raw = manifest;
  return release;
}

}  // namespace shell::plugins
