/*
 * Decides whether a URL may be opened. check rejects blanks and control bytes, parses the text
 * with GLib, and matches the parser's rebuilt text against deny and then allow patterns. That
 * rebuilt text is also what the caller gets back, so the string judged and the string used are the
 * same.
 */
#include "shell/capability/url_scope.h"

#include <glib.h>

#include <memory>

#include "glob.h"

namespace shell::capability {
namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct TextDeleter {
  void operator()(char* text) const { g_free(text); }
};
struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};

bool pattern_matches(std::string_view pattern, std::string_view normalised, GUri* uri) {
  if (pattern.ends_with("://*")) {
    const char* host = g_uri_get_host(uri);
    if (!host || !*host) return false;
  }
  return glob_matches(pattern, normalised);
}

std::string refused(std::string_view url) { return "url not allowed by the opener's scope: " + std::string(url); }

}  // namespace

UrlScope::UrlScope(std::vector<std::string> allow, std::vector<std::string> deny)
    : allow_(std::move(allow)), deny_(std::move(deny)) {}

UrlScope UrlScope::from_allow_list(const AllowList& list) {
  return UrlScope(list.allowed_values("opener", "url"), list.denied_values("opener", "url"));
}

base::Expected<std::string> UrlScope::check(std::string_view url) const {
  // The byte must be unsigned: as a negative char, a non-ASCII byte would count as below 0x20.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return base::unexpected(refused(url) + " (blank or control character)");
  }
  const std::string text(url);
  GError* raw_error = nullptr;
  std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &raw_error));
  // Takes ownership of the parser's error, which stays null on success.
  std::unique_ptr<GError, ErrorDeleter> error(raw_error);
  if (!uri) return base::unexpected(refused(url) + " (" + (error ? error->message : "not a URL") + ")");
  std::unique_ptr<char, TextDeleter> normalised_text(g_uri_to_string(uri.get()));
  const std::string normalised = normalised_text ? normalised_text.get() : "";

  for (const auto& pattern : deny_) {
    if (pattern_matches(pattern, normalised, uri.get())) return base::unexpected(refused(url));
  }
  for (const auto& pattern : allow_) {
    if (pattern_matches(pattern, normalised, uri.get())) return normalised;
  }
  // A URL that matches no pattern is refused, so an empty allow list refuses everything.
  return base::unexpected(refused(url));
}

}  // namespace shell::capability
