/*
 * Turns launch arguments into paths of EPUB books and hands the waiting ones over. Each argument
 * is trimmed, unquoted, decoded if it is a file URL, and kept only if it ends in ".epub"; nothing
 * here checks that the file exists. Collecting drops repeats, and taking empties the shared queue
 * under its lock.
 */
#include "file/external_open.h"


#include <algorithm>

#include "shell/text.h"

namespace file {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of a file URL: hosts other than none or "localhost" name no
// local file here. Percent-escapes are decoded; query and fragment dropped.
std::optional<std::string> file_url_path(std::string_view url) {
  std::string_view rest = url.substr(7);  // after "file://"
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string_view encoded = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  std::string path;
  for (size_t i = 0; i < encoded.size(); ++i) {
    // A broken escape such as "%zz" or a trailing "%4" stays as literal text; "%41" gives 4 * 16 +
    // 1 = 65, "A".
    if (encoded[i] == '%' && i + 2 < encoded.size() && hex_value(encoded[i + 1]) >= 0 && hex_value(encoded[i + 2]) >= 0) {
      path.push_back(static_cast<char>(hex_value(encoded[i + 1]) * 16 + hex_value(encoded[i + 2])));
      i += 2;
    } else {
      path.push_back(encoded[i]);
    }
  }
  // Checked after decoding, so that "%00" is caught too.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return shell::lossy_utf8(path);
}

bool ends_with_epub(std::string_view candidate) {
  // Keeps the unsigned subtraction below from wrapping round.
  if (candidate.size() < 5) return false;
  std::string tail(candidate.substr(candidate.size() - 5));
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return tail == ".epub";
}

}  // namespace

ExternalOpenState::ExternalOpenState(ExternalOpenState&& other) noexcept {
  // Only the queue's contents move; if either lock fails, the new queue stays empty.
  if (auto theirs = other.pending_paths.lock()) {
    if (auto mine = pending_paths.lock()) **mine = std::move(**theirs);
  }
  listener_ready.store(other.listener_ready.load());
}

std::optional<std::string> external_epub_path(std::string_view argument) {
  argument = shell::trim_unicode_space(argument);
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

// The search also sees paths just added, so [a, b] given [b, c, c] becomes [a, b, c], in order of
// first arrival.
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

}  // namespace file

namespace file {

shell::Expected<std::vector<std::string>> take_pending_paths(ExternalOpenState& state, bool mark_ready) {
  // Set before locking, so the flag stays set even when the lock fails.
  if (mark_ready) state.listener_ready.store(true, std::memory_order_seq_cst);
  auto queue = state.pending_paths.lock();
  if (!queue) return shell::unexpected(std::move(queue).error());
  return std::exchange(**queue, {});
}

}  // namespace file
