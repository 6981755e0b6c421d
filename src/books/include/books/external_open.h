#pragma once
// EPUB files named on a command line, queued until the interface takes them.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"

namespace books {

struct ExternalOpenState {
  explicit ExternalOpenState(std::vector<std::string> launch_paths = {}) : pending_paths(std::move(launch_paths)) {}
  ExternalOpenState(ExternalOpenState&& other) noexcept;

  base::Guarded<std::vector<std::string>> pending_paths;
  std::atomic<bool> listener_ready{false};
};

// The path an argument names when it names an EPUB file: trimmed of white
// space and of surrounding double quotes; a lower-case "file://" URL becomes
// its local path (parsed as a URL: "file:///a/../b.epub" is "/b.epub").
std::optional<std::string> external_epub_path(std::string_view argument);

// The EPUB paths of `arguments`, in order of first occurrence, without exact
// duplicates.
std::vector<std::string> collect_epub_paths(const std::vector<std::string>& arguments);

// Appends the paths not yet in `queue` (exact comparison).
void queue_new_paths(std::vector<std::string>& queue, const std::vector<std::string>& paths);

}  // namespace books

namespace books {

// Takes the whole queue (leaving it empty); `mark_ready` first declares the
// interface ready for `external-epub-open` events.
base::Expected<std::vector<std::string>> take_pending_paths(ExternalOpenState& state, bool mark_ready);

}  // namespace books
