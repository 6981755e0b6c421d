/*
 * Downloads one file with libcurl, following redirects by hand, reporting progress and comparing
 * the bytes with the published size and SHA-256. Each hop gets a fresh handle, while one Transfer
 * object lives across all hops and is fed by the header, body and progress callbacks. A callback
 * can only tell curl to stop, so it records the cancel or the failure text in that object, and the
 * hop loop reads those fields before curl's own code. The destination is opened only once a
 * response is known to be final.
 */
#include "transfer.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <strings.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

namespace tts {
namespace {

constexpr const char* kUserAgent = "ovrel-app/1.0";
constexpr int kMaxRedirects = 10;
constexpr std::size_t kFileBuffer = 1 << 20;
constexpr std::uint64_t kMebibyte = 1'048'576;

// The digits are lowercase, and the digest is later compared as plain text, so a published digest
// must be lowercase too. The byte 0xAF gives "af".
std::string hex(const unsigned char* bytes, unsigned length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Drops the result of fclose, so the success path releases the file and closes it by hand to see a
// late write error.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// A part that cannot be read comes back empty, which matches no accepted scheme or host. The value
// is allocated by curl, hence the copy and curl_free.
std::string part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || !value) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

bool loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 in dotted form; curl has already normalised the host.
  unsigned a = 0, b = 0, c = 0, d = 0;
  char tail = 0;
  // Text after the fourth number is read by %c as a fifth item, so a host name that merely begins
  // with four numbers is refused.
  return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 && b < 256 && c < 256 &&
         d < 256;
}

// The state of one transfer, seen by libcurl's callbacks.
struct Transfer {
  Transfer(CURL* curl, const std::filesystem::path& destination, const std::string& display_name,
           const PublishedFile* expected, DownloadProgressTracker& tracker, const std::atomic<bool>& cancel,
           const ProgressSink& sink)
      : curl(curl),
        destination(destination),
        display_name(display_name),
        expected(expected),
        tracker(tracker),
        cancel(cancel),
        sink(sink) {}

  // Not owned; set anew for each hop before the request runs.
  CURL* curl;
  const std::filesystem::path& destination;
  const std::string& display_name;
  // Null when nothing is published about the file; then neither size nor digest is checked.
  const PublishedFile* expected;
  DownloadProgressTracker& tracker;
  const std::atomic<bool>& cancel;
  const ProgressSink& sink;

  bool cancelled = false;
  bool body_started = false;   // the final response's body has begun
  bool redirecting = false;    // this response is a redirect; its body is dropped
  bool location_seen = false;  // this response names a Location
  std::unique_ptr<std::FILE, FileCloser> file;
  std::unique_ptr<EVP_MD_CTX, DigestFree> digest;
  std::uint64_t file_bytes = 0;
  std::optional<std::string> failure;  // set by a callback that stopped the transfer
  bool mismatched = false;             // the file is not the published one

  // Needs a non-null `expected`. Returns false so that a caller can record the failure and stop in
  // one statement.
  bool mismatch() {
    mismatched = true;
    failure = expected->name + " did not match the published file. Try the download again.";
    return false;
  }
  // Whether `more` bytes would take the file past its published size.
  bool oversized(std::uint64_t more) const {
    // Subtracts instead of adding, so a huge `more` cannot overflow, and the min keeps the
    // difference from wrapping. With a size of 100 and 90 bytes on file, 10 more fit and 11 do
    // not.
    return expected && expected->size && more > *expected->size - std::min(file_bytes, *expected->size);
  }

  // Called at the first byte of the final body (or at its end when it is empty).
  bool begin_body() {
    body_started = true;
    // A total already in the tracker is kept; this response's length stands in only when there is
    // none. curl reports -1 for an unknown length.
    if (tracker.expected_bytes == 0) {
      curl_off_t length = -1;
      if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
        tracker.expected_bytes = static_cast<std::uint64_t>(length);
      }
    }
    // A declared length past the published size needs no byte of the body.
    curl_off_t declared = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK && declared > 0 &&
        oversized(static_cast<std::uint64_t>(declared))) {
      return mismatch();
    }
    // Opening truncates an existing file, so a download starts at byte 0 and never resumes. The
    // "e" closes the descriptor in programs started by exec.
    file.reset(std::fopen(destination.c_str(), "wbe"));
    if (!file) {
      failure = "Failed to create file: " + std::string(std::strerror(errno));
      return false;
    }
    // Must come before the first write. With this buffer a write can succeed before its bytes
    // reach the system, so errors may first show at the flush.
    std::setvbuf(file.get(), nullptr, _IOFBF, kFileBuffer);
    if (expected && !expected->sha256.empty()) {
      digest.reset(EVP_MD_CTX_new());
      if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
        failure = "Failed to create file: cannot start the SHA-256 digest";
        return false;
      }
    }
    return true;
  }

  // Reports only when the step changes: a whole percent if the total is known, otherwise a whole
  // MiB. At 5 of 200 MiB the percentage is 2.5 and the step 2, so the next report comes at 6 MiB.
  // Without a total, 5.5 MiB is step 5 and the percentage stays 0.
  void progress_step() {
    const std::uint64_t downloaded = tracker.completed_bytes + file_bytes;
    const std::uint64_t total = tracker.expected_bytes;
    double percent = 0;
    std::uint64_t step = downloaded / kMebibyte;
    if (total > 0) {
      percent = std::min(100.0, static_cast<double>(downloaded) / static_cast<double>(total) * 100.0);
      step = static_cast<std::uint64_t>(percent);  // 0 ... 100, truncated
    }
    if (tracker.last_step == step) return;
    tracker.last_step = step;
    sink({display_name, downloaded, total, percent, "downloading"});
  }

  // Takes one chunk of a response body; false stops the transfer.
  bool take(const char* data, std::size_t size) {
    if (cancel.load()) {
      cancelled = true;
      return false;
    }
    // Decided at the first chunk of a response, when its headers are complete. A 3xx status
    // without a Location counts as final, and its body is written to the file.
    if (!body_started && !redirecting) {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 300 && status < 400 && location_seen) {
        redirecting = true;
      } else if (!begin_body()) {
        return false;
      }
    }
    // Answers true although the bytes are dropped, so that the redirect response ends normally and
    // the loop can go on to the next hop.
    if (redirecting) return true;
    if (size == 0) return true;
    // A broken or hostile server must not fill the disk before the checks run.
    if (oversized(size)) return mismatch();
    if (std::fwrite(data, 1, size, file.get()) != size) {
      failure = "Write error: " + std::string(std::strerror(errno));
      return false;
    }
    if (digest) EVP_DigestUpdate(digest.get(), data, size);
    file_bytes += size;
    progress_step();
    return true;
  }
};

// Notes whether the response being received names a Location.
std::size_t on_header(char* data, std::size_t, std::size_t size, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size);
  // A status line opens a new header block, for instance after an interim 100 response, so a
  // Location from an earlier block must not count.
  if (line.starts_with("HTTP/")) transfer->location_seen = false;
  // The line is not null-terminated, so its length is checked before the nine characters of
  // "location:" are compared.
  if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) transfer->location_seen = true;
  return size;
}

// A count other than `size` makes curl stop with a write error; the actual reason is then in the
// Transfer.
std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) {
  return static_cast<Transfer*>(user)->take(data, size) ? size : 0;
}

// Called often, also while no byte arrives: a cancel ends a stalled transfer.
int on_transfer_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->cancel.load()) {
    transfer->cancelled = true;
    // A nonzero result makes curl abort the transfer.
    return 1;
  }
  return 0;
}

}  // namespace

// Put together by hand, which fixes the key order; a default nlohmann object would sort the keys.
// The strings still go through dump for escaping, which throws on invalid UTF-8.
std::string progress_json(const TtsDownloadProgress& progress) {
  // nlohmann writes a double that holds a whole number with ".0".
  return "{\"file\":" + nlohmann::json(progress.file).dump() +
         ",\"downloaded\":" + std::to_string(progress.downloaded) + ",\"total\":" + std::to_string(progress.total) +
         ",\"percent\":" + nlohmann::json(progress.percent).dump() +
         ",\"status\":" + nlohmann::json(progress.status).dump() + "}";
}

// Accepts https to any host but plain http only to this machine. An address curl cannot parse is
// refused.
bool download_address_allowed(const std::string& address) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return false;
  const std::string scheme = part(url.get(), CURLUPART_SCHEME);
  if (scheme == "https") return true;
  return scheme == "http" && loopback_host(part(url.get(), CURLUPART_HOST));
}

namespace {

// A fresh handle for one request (one hop of one file): nothing of an earlier
// response can reach it.
EasyHandle new_request(long stall_seconds) {
  EasyHandle handle(curl_easy_init());
  CURL* curl = handle.get();
  // The empty handle is passed on, so the caller has to test it.
  if (!curl) return handle;
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  // Redirects are followed by hand so that every hop's address is checked.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // A status of 400 or above becomes an error code, so a server's error page is not saved as the
  // file.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // Keeps curl from using signals for its timeouts, which would be a hazard in a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // Less than one byte per second for `stall_seconds` ends the transfer. There is no limit on the
  // whole time, so a slow download that keeps moving may finish.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall_seconds);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
  // curl calls the progress function only with this set to 0, and cancelling a stalled transfer
  // depends on that call.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_transfer_progress);
  return handle;
}

}  // namespace

base::Expected<std::unique_ptr<HttpClient>> HttpClient::create(long stall_seconds) {
  // The global setup runs once per process and its result is kept, so a failed first attempt also
  // fails later calls.
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) return base::unexpected(std::string(curl_easy_strerror(global)));
  // A trial handle, freed at once, which brings a failure to light here instead of at the first
  // download.
  if (!EasyHandle(curl_easy_init())) return base::unexpected(std::string("Failed to create the HTTP client"));
  return std::unique_ptr<HttpClient>(new HttpClient(stall_seconds));
}

// Answers with the byte count, Cancelled or an error text. A file that fails the published checks
// is deleted; a cancel or a transfer error leaves what was already written.
HttpClient::Outcome HttpClient::download_to_file(const std::string& address, const std::filesystem::path& destination,
                                                 const std::string& display_name, const PublishedFile* expected,
                                                 DownloadProgressTracker& tracker, const std::atomic<bool>& cancel,
                                                 const ProgressSink& sink) {
  // Declared before the handle, and so destroyed after it, because the handle's callbacks point
  // here.
  Transfer transfer(nullptr, destination, display_name, expected, tracker, cancel, sink);
  char error_text[CURL_ERROR_SIZE];
  // The last hop's handle answers for the final response until the body is done.
  EasyHandle handle;

  std::string url = address;
  for (int hop = 0;; ++hop) {
    if (!download_address_allowed(url)) {
      return "Download failed: refusing an address that is not HTTPS: " + url;
    }
    handle = new_request(stall_seconds_);
    CURL* curl = handle.get();
    if (!curl) return std::string("Download failed: Failed to create the HTTP client");
    transfer.curl = curl;
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    transfer.redirecting = false;
    // curl may fail without filling the buffer; empty, it lets the general text for the code be
    // used instead.
    error_text[0] = '\0';
    const CURLcode code = curl_easy_perform(curl);
    // Cancel and failure are read first, since a callback that stops the transfer also makes
    // `code` an error, whose text would hide the real reason.
    if (transfer.cancelled) return Cancelled{};
    if (transfer.failure) {
      if (transfer.mismatched) {
        transfer.file.reset();
        std::error_code ignored;
        std::filesystem::remove(destination, ignored);
      }
      return *transfer.failure;
    }
    if (code != CURLE_OK) {
      const std::string why = error_text[0] ? error_text : curl_easy_strerror(code);
      return (transfer.body_started ? "Download error: " : "Download failed: ") + why;
    }
    if (!transfer.redirecting) {
      char* location = nullptr;
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
      // A redirect without a body still leads on; any other response is final.
      if (!(status >= 300 && status < 400 && location) || transfer.body_started) break;
      transfer.redirecting = true;
    }
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    if (!location) return std::string("Download failed: a redirect without a usable address");
    // With a limit of 10, hops 0 to 9 may lead on, which makes 11 requests at most; a redirect
    // from hop 10 fails.
    if (hop == kMaxRedirects) return std::string("Download failed: too many redirects");
    // Copied now, because `location` belongs to the handle that the next hop replaces.
    url = location;
  }
  // An empty final body brings no chunk, so the file is created here. begin_body asks the handle
  // for the length, so the handle is freed only afterwards.
  if (!transfer.body_started && !transfer.begin_body()) return *transfer.failure;
  handle.reset();

  if (std::fflush(transfer.file.get()) != 0) return "Flush error: " + std::string(std::strerror(errno));
  // fclose ends the stream even when it fails, so ownership is released first to avoid closing it
  // twice.
  if (std::fclose(transfer.file.release()) != 0) return "Flush error: " + std::string(std::strerror(errno));
  if (cancel.load()) return Cancelled{};

  if (expected) {
    // Finds a file that is too short; one that is too long was stopped while it arrived. Without a
    // published digest the size alone decides.
    bool matches = !expected->size || *expected->size == transfer.file_bytes;
    if (transfer.digest) {
      unsigned char value[EVP_MAX_MD_SIZE];
      unsigned length = 0;
      matches = matches && EVP_DigestFinal_ex(transfer.digest.get(), value, &length) == 1 &&
                hex(value, length) == expected->sha256;
    }
    if (!matches) {
      std::error_code ignored;
      std::filesystem::remove(destination, ignored);
      transfer.mismatch();
      return *transfer.failure;
    }
  }
  // Added only on success, so the next file's progress continues from here and a failed one adds
  // nothing.
  tracker.completed_bytes += transfer.file_bytes;
  return transfer.file_bytes;
}

}  // namespace tts
