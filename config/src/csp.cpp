/*
 * Builds the Content-Security-Policy of served pages. default_csp supplies the base directives;
 * apply_page_policy puts fresh nonces into the page, adds them and the page's hash sources to the
 * matching directives, and has csp_header join the result into one line. The policy is passed by
 * value, so additions made for one page do not reach the caller's map. Directives listed as exempt
 * are left as they are.
 */
#include "config/csp.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "config/settings.h"

namespace ovrel::config {
namespace {

// Eight bytes from the kernel's random source. The nonce is what keeps
// injected scripts out, so there is no weaker fallback: without randomness
// the process stops.
std::uint64_t random_nonce() {
  std::uint64_t value = 0;
  auto* out = reinterpret_cast<unsigned char*>(&value);
  std::size_t filled = 0;
  while (filled < sizeof value) {
    // getrandom may be interrupted or return fewer bytes than asked, so the loop continues behind
    // what is already filled.
    const ssize_t got = getrandom(out + filled, sizeof value - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::perror("getrandom");
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
  return value;
}

bool is_exempt(std::string_view directive) {
  return std::find(csp_exempt_directives.begin(), csp_exempt_directives.end(), directive) !=
         csp_exempt_directives.end();
}

bool has_source(std::string_view sources, std::string_view wanted) {
  std::size_t at = 0;
  while (at < sources.size()) {
    const std::size_t space = std::min(sources.find(' ', at), sources.size());
    if (sources.substr(at, space - at) == wanted) return true;
    at = space + 1;
  }
  return false;
}

void append_source(std::string& sources, std::string_view source) {
  if (!sources.empty()) sources += ' ';
  sources += source;
}

// Adds the page's sources to one directive; creates it when missing.
void complete_directive(CspDirectiveMap& policy, std::string_view directive, const std::vector<std::string>& nonces,
                        const std::vector<std::string_view>& hashes) {
  // Returns before try_emplace, so a page that has nothing to add does not gain an empty
  // directive.
  if (is_exempt(directive) || (nonces.empty() && hashes.empty())) return;
  auto [it, inserted] = policy.try_emplace(std::string(directive));
  std::string& sources = it->second;
  // A directive that exists no longer falls back to default-src. One created here therefore needs
  // 'self', or the application's own files would be blocked.
  if (!has_source(sources, "'self'")) append_source(sources, "'self'");
  for (const auto& nonce : nonces) append_source(sources, "'nonce-" + nonce + "'");
  for (const auto hash : hashes) append_source(sources, hash);
}

}  // namespace

CspDirectiveMap default_csp() {
  const EndpointSettings& hosts = settings().endpoints;
  const std::string loopback = "http://localhost:* http://127.0.0.1:*";
  CspDirectiveMap policy;
  policy.emplace("base-uri", "'self'");
  policy.emplace("connect-src",
                 "'self' ipc: " + std::string(hosts.ipc_origin) + " data: blob: https: wss: " + loopback);
  policy.emplace("default-src", "'self'");
  policy.emplace("font-src",
                 "'self' data: blob: " + std::string(hosts.font_service) + " " + std::string(hosts.font_cdn));
  policy.emplace("frame-src", "'self' blob:");
  policy.emplace("img-src", "'self' data: blob: https: " + loopback);
  policy.emplace("media-src", "'self' data: blob: mediastream:");
  policy.emplace("object-src", "'none'");
  // 'wasm-unsafe-eval' permits compiling WebAssembly without permitting eval of JavaScript.
  policy.emplace("script-src", "'self' 'wasm-unsafe-eval' " + std::string(hosts.analytics_host));
  // Browsers ignore 'unsafe-inline' once the directive also carries a hash or nonce, so a style
  // hash added by complete_directive changes what this value allows.
  policy.emplace("style-src", "'self' 'unsafe-inline' blob:");
  policy.emplace("worker-src", "'self' blob:");
  return policy;
}

PagePolicy apply_page_policy(std::string_view page, CspDirectiveMap policy, std::span<const CspHashSource> sources) {
  const std::string_view placeholder = settings().page.script_nonce_placeholder;
  PagePolicy result;
  std::vector<std::string> nonces;
  result.page.reserve(page.size());
  std::size_t at = 0;
  // An empty placeholder would match at each position without moving forward, so it is ruled out
  // first. With placeholder "N", "aNbNc" becomes a, nonce 1, b, nonce 2, c; both nonces go into
  // the policy.
  for (std::size_t found; !placeholder.empty() && (found = page.find(placeholder, at)) != std::string_view::npos;
       at = found + placeholder.size()) {
    nonces.push_back(std::to_string(random_nonce()));
    result.page.append(page.substr(at, found - at));
    result.page.append(nonces.back());
  }
  // Copies what follows the last placeholder, or the whole page when there is none.
  result.page.append(page.substr(at));

  std::vector<std::string_view> script_hashes;
  std::vector<std::string_view> style_hashes;
  for (const auto& source : sources) {
    (source.kind == CspHashKind::script ? script_hashes : style_hashes).push_back(source.text);
  }
  // The nonces go to script-src alone; style-src receives just its hashes.
  complete_directive(policy, "script-src", nonces, script_hashes);
  complete_directive(policy, "style-src", {}, style_hashes);
  result.header = csp_header(policy);
  return result;
}

std::string csp_header(const CspDirectiveMap& policy) {
  std::string header;
  for (const auto& [name, sources] : policy) {
    // The separator goes between directives, giving for example "base-uri 'self'; object-src
    // 'none'" in the map's own order.
    if (!header.empty()) header += "; ";
    header += name;
    header += ' ';
    header += sources;
  }
  return header;
}

}  // namespace ovrel::config
