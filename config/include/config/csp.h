// The page's content security policy and its completion for each response.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace ovrel::config {

// Directive name -> its sources as one space-separated text. Nothing relies
// on the order of the directives.
using CspDirectiveMap = std::map<std::string, std::string, std::less<>>;

enum class CspHashKind : std::uint8_t { script, style };

// A finished source: "'sha256-" + Base64 digest + "'".
struct CspHashSource {
  CspHashKind kind = CspHashKind::script;
  std::string_view text;
};

// Directives that never receive nonces or hash sources.
inline constexpr std::array<std::string_view, 1> csp_exempt_directives{"style-src"};

// The configured policy, with the hosts of the build's settings.
CspDirectiveMap default_csp();

struct PagePolicy {
  std::string page;    // the page with each nonce placeholder replaced
  std::string header;  // value of the Content-Security-Policy header
};

// Replaces each script-nonce placeholder in the page by a fresh number from
// the system's random source and adds those nonces and the hash sources to
// script-src (style sources to style-src, unless exempt). `policy` is the
// response's own copy.
PagePolicy apply_page_policy(std::string_view page, CspDirectiveMap policy, std::span<const CspHashSource> sources);

// "name sources; name sources; ..." over the whole map.
std::string csp_header(const CspDirectiveMap& policy);

}  // namespace ovrel::config
