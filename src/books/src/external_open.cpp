#include "books/external_open.h"

#include <glib.h>

#include <algorithm>

#include "base/text.h"

namespace books {
namespace {

// The local path of a file URL, as GLib's URL parser reads it: dot segments
// resolved, percent-escapes decoded, query and fragment dropped. A host other
// than none or "localhost" (in any case) names no local file here; a URL that
// does not parse (an escape that decodes to NUL or to text that is not UTF-8)
// names nothing.
std::optional<std::string> file_url_path(std::string_view url) {
  GUri* parsed = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return std::nullopt;
  std::optional<std::string> path;
  const char* host = g_uri_get_host(parsed);
  if (!host || !*host || g_ascii_strcasecmp(host, "localhost") == 0) path = g_uri_get_path(parsed);
  g_uri_unref(parsed);
  if (path && path->empty()) path = "/";
  return path;
}

bool ends_with_epub(std::string_view candidate) {
  if (candidate.size() < 5) return false;
  std::string tail(candidate.substr(candidate.size() - 5));
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return tail == ".epub";
}

}  // namespace

ExternalOpenState::ExternalOpenState(ExternalOpenState&& other) noexcept {
  if (auto theirs = other.pending_paths.lock()) {
    if (auto mine = pending_paths.lock()) **mine = std::move(**theirs);
  }
  listener_ready.store(other.listener_ready.load());
}

std::optional<std::string> external_epub_path(std::string_view argument) {
  argument = base::trim_unicode_space(argument);
  while (!argument.empty() && argument.front() == '"') argument.remove_prefix(1);
  while (!argument.empty() && argument.back() == '"') argument.remove_suffix(1);
  if (argument.empty()) return std::nullopt;

  std::string candidate;
  if (argument.starts_with("file://")) {
    auto path = file_url_path(argument);
    if (!path) return std::nullopt;
    candidate = std::move(*path);
  } else {
    candidate = std::string(argument);
  }
  if (!ends_with_epub(candidate)) return std::nullopt;
  return candidate;
}

void queue_new_paths(std::vector<std::string>& queue, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (std::find(queue.begin(), queue.end(), path) == queue.end()) queue.push_back(path);
  }
}

std::vector<std::string> collect_epub_paths(const std::vector<std::string>& arguments) {
  std::vector<std::string> paths;
  for (const auto& argument : arguments) {
    if (auto path = external_epub_path(argument)) queue_new_paths(paths, {*path});
  }
  return paths;
}

}  // namespace books

namespace books {

base::Expected<std::vector<std::string>> take_pending_paths(ExternalOpenState& state, bool mark_ready) {
  if (mark_ready) state.listener_ready.store(true, std::memory_order_seq_cst);
  auto queue = state.pending_paths.lock();
  if (!queue) return base::unexpected(std::move(queue).error());
  return std::exchange(**queue, {});
}

}  // namespace books
