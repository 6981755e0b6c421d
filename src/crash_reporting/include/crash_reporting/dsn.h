#pragma once
// The crash-report address (a Sentry DSN) and what is derived from it once at
// start-up: the envelope endpoint and the authentication header.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace crash_reporting {

struct Dsn {
  std::string scheme;  // "http" or "https"
  std::string public_key;
  std::optional<std::string> secret;
  std::string host;
  std::optional<std::uint16_t> port;  // only when the address names one
  std::string path_prefix;            // the path segments before the project id, without outer slashes
  std::string project_id;
};

// Nothing when the text is not a DSN: scheme http(s), a non-empty public key
// as the user part, an optional secret as the password, a host, an optional
// port, and a non-empty project id as the last path segment.
std::optional<Dsn> parse_dsn(std::string_view text);

// scheme://host[:port]/[prefix/]api/<project>/envelope/, the port only when it
// differs from the scheme's default.
std::string envelope_url(const Dsn& dsn);

// The X-Sentry-Auth value: "Sentry sentry_key=K, sentry_version=7,
// sentry_timestamp=T, sentry_client=C" and ", sentry_secret=S" with a secret.
// T is `unix_seconds` in its shortest exact decimal form (0 before 1970).
std::string auth_header(const Dsn& dsn, double unix_seconds, std::string_view client_name);

}  // namespace crash_reporting
