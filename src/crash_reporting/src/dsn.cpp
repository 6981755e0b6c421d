/*
 * Uses curl's URL parser both to take a crash-report address apart and to normalise the endpoint
 * built from it. parse_dsn yields a complete Dsn or nothing; envelope_url and auth_header then
 * rely on its fields without checking them again.
 */
#include "crash_reporting/dsn.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace crash_reporting {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  // A part the URL lacks is reported by curl as an error, so it comes back as nothing.
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string value(text);
  // curl allocated the text, so it is copied first and released with curl's own function.
  curl_free(text);
  return value;
}

Url parse_url(const std::string& text) {
  Url url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return nullptr;
  return url;
}

}  // namespace

std::optional<Dsn> parse_dsn(std::string_view text) {
  // The parser takes a C string and would silently ignore everything after a NUL.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Url url = parse_url(std::string(text));
  if (!url) return std::nullopt;

  Dsn dsn;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto user = url_part(url.get(), CURLUPART_USER);
  auto host = url_part(url.get(), CURLUPART_HOST);
  auto path = url_part(url.get(), CURLUPART_PATH);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  if (!user || user->empty() || !host || host->empty()) return std::nullopt;
  dsn.scheme = std::move(*scheme);
  dsn.public_key = std::move(*user);
  dsn.host = std::move(*host);
  if (auto secret = url_part(url.get(), CURLUPART_PASSWORD); secret && !secret->empty())
    dsn.secret = std::move(*secret);
  if (auto port = url_part(url.get(), CURLUPART_PORT)) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
    // The whole text must be a number that fits 16 bits; otherwise the cast below would cut it.
    if (error != std::errc() || end != port->data() + port->size() || value > 65535) return std::nullopt;
    dsn.port = static_cast<std::uint16_t>(value);
  }

  // "/prefix/segments/42": the last segment is the project.
  std::string_view segments = path ? std::string_view(*path) : std::string_view();
  if (segments.starts_with('/')) segments.remove_prefix(1);
  // For "a/b/42" the project is "42" and the prefix "a/b"; for "42" alone the prefix stays empty.
  // A trailing slash leaves an empty project, which is refused.
  const auto last_slash = segments.rfind('/');
  const std::string_view project = last_slash == std::string_view::npos ? segments : segments.substr(last_slash + 1);
  if (project.empty()) return std::nullopt;
  dsn.project_id = std::string(project);
  if (last_slash != std::string_view::npos) dsn.path_prefix = std::string(segments.substr(0, last_slash));
  return dsn;
}

std::string envelope_url(const Dsn& dsn) {
  // With https, port 443 is left out while 8443 is written.
  const std::uint16_t default_port = dsn.scheme == "https" ? 443 : 80;
  std::string text = dsn.scheme + "://" + dsn.host;
  if (dsn.port && *dsn.port != default_port) text += ":" + std::to_string(*dsn.port);
  text += "/";
  if (!dsn.path_prefix.empty()) text += dsn.path_prefix + "/";
  text += "api/" + dsn.project_id + "/envelope/";
  // Normalised the way the HTTP client will read it.
  if (Url url = parse_url(text)) {
    if (auto normal = url_part(url.get(), CURLUPART_URL)) return *normal;
  }
  // If curl cannot parse or rebuild the address, the joined text is used as it is.
  return text;
}

std::string auth_header(const Dsn& dsn, double unix_seconds, std::string_view client_name) {
  char timestamp[64];
  // to_chars writes no terminating NUL, so the string below ends at written.ptr. The comparison
  // also turns NaN into 0.
  const auto written = std::to_chars(timestamp, timestamp + sizeof timestamp, unix_seconds > 0 ? unix_seconds : 0.0);
  std::string header = "Sentry sentry_key=" + dsn.public_key +
                       ", sentry_version=7, sentry_timestamp=" + std::string(timestamp, written.ptr) +
                       ", sentry_client=" + std::string(client_name);
  if (dsn.secret) header += ", sentry_secret=" + *dsn.secret;
  return header;
}

}  // namespace crash_reporting
