#pragma once
// One HTTP GET streamed into a file, with its progress events and the checks
// of a published file. Safe by construction: HTTPS with certificate checks
// (plain http only to this machine, for tests), at most 10 redirects each
// checked the same way, a stalled transfer ends, and a cancel is seen both
// between chunks and while the transfer waits.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/expected.h"
#include "tts/download.h"

namespace tts {

// The payload of "tts-download-progress".
struct TtsDownloadProgress {
  std::string file;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  double percent = 0;
  std::string status;  // "downloading", "extracting", "ready", "cancelled", "error"
};

// The event's JSON text, members in the order above and `percent` always
// written as a floating-point number: {"file":"all",...,"percent":100.0,...}.
std::string progress_json(const TtsDownloadProgress& progress);

using ProgressSink = std::function<void(const TtsDownloadProgress&)>;

// Shared by the files of one download: at most one event per whole percent
// (or per mebibyte when the total is unknown).
struct DownloadProgressTracker {
  std::optional<std::uint64_t> last_step;
  std::uint64_t completed_bytes = 0;
  std::uint64_t expected_bytes = 0;  // 0: unknown
};

// The HTTP client of one download, used for each of its files. Every request
// (each file, each redirect hop) gets an easy handle of its own: a handle
// reused across requests carries the earlier response's headers into the
// next one, where libcurl 7.88 reads freed memory on a folded header line.
class HttpClient {
 public:
  // The client's error text when it cannot be built.
  static base::Expected<std::unique_ptr<HttpClient>> create(long stall_seconds);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  struct Cancelled {};
  // Bytes written, Cancelled, or the failure text ("Download failed: ...",
  // "Download error: ...", "Failed to create file: ...", "Write error: ...",
  // "Flush error: ...", "{name} did not match the published file. Try the
  // download again."). A cancelled or failed transfer may leave `destination`
  // behind for the caller to remove; a mismatching file is removed here. A
  // file with a published size stops as soon as it would pass that size.
  using Outcome = std::variant<std::uint64_t, Cancelled, std::string>;
  Outcome download_to_file(const std::string& url, const std::filesystem::path& destination,
                           const std::string& display_name, const PublishedFile* expected,
                           DownloadProgressTracker& tracker, const std::atomic<bool>& cancel, const ProgressSink& sink);

 private:
  explicit HttpClient(long stall_seconds) : stall_seconds_(stall_seconds) {}
  long stall_seconds_;
};

// Whether the address may be fetched: https to anywhere, plain http only to
// this machine (127.0.0.0/8, ::1, localhost).
bool download_address_allowed(const std::string& url);

}  // namespace tts
