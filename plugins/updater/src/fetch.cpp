/*
 * Performs an HTTP GET with libcurl, following redirects itself so that each address passes
 * `check_update_address` before a request goes to it. Each round of `fetch` uses a new handle and
 * a new `Hop`, which `on_body` fills as bytes arrive. The body goes to the caller's sink only for
 * a 2xx answer, and an error raised in the callback is carried back through `Hop::error`.
 */
#include "fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace shell::plugins {
namespace {

constexpr int kMaxRedirects = 10;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct HandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// The URL parser returns an IPv6 host with its brackets, hence "[::1]".
bool is_loopback(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

// One answer; whether its body passes is decided at its first byte.
struct Hop {
  CURL* handle;
  const FetchOptions& options;
  const BodySink& sink;
  bool decided = false;
  bool passing = false;
  std::uint64_t received = 0;
  std::string error;

  // Runs once per answer, when the status line and headers are already in, so the status and
  // announced length can be read before the sink sees a byte.
  void begin() {
    decided = true;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    passing = status >= 200 && status < 300;
    if (!passing) return;
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (sink.start) sink.start(length >= 0 ? static_cast<std::int64_t>(length) : -1);
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::size_t length = size * count;
  if (!hop.decided) hop.begin();
  hop.received += length;
  // The limit is tested before the block is passed on: with a limit of 100, blocks of 60 and 50
  // bytes deliver the first 60 and then fail at 110. Zero means no limit, and dropped bodies count
  // as well.
  if (hop.options.max_bytes && hop.received > hop.options.max_bytes) {
    hop.error = "the answer is larger than " + std::to_string(hop.options.max_bytes) + " bytes";
    // Returning fewer bytes than were offered makes curl abort the transfer.
    return 0;
  }
  // Claiming the bytes as taken discards them and lets the transfer finish normally, so its status
  // can still be read.
  if (!hop.passing) return length;
  if (auto taken = hop.sink.data(std::span(reinterpret_cast<const std::uint8_t*>(data), length)); !taken) {
    hop.error = std::move(taken).error();
    return 0;
  }
  return length;
}

}  // namespace

base::Expected<void> check_update_address(std::string_view url, const AddressPolicy& policy) {
  const std::string refused = "update addresses must use https: " + std::string(url);
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  // Parsing with curl's own parser means the host checked here is read the same way as the one the
  // transfer connects to.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return base::unexpected("not a valid update address: " + std::string(url));
  }
  CurlText scheme, host;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK) {
    return base::unexpected(refused);
  }
  const std::string_view s = scheme.text;
  if (s == "https") return {};
  if (s == "http" && policy.allow_loopback_http && is_loopback(host.text)) return {};
  return base::unexpected(refused);
}

base::Expected<long> fetch(const std::string& first_url, const FetchOptions& options, const BodySink& sink) {
  static std::once_flag curl_ready;
  // Global setup must happen once before any handle is used, even when several threads fetch at
  // the same time.
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::string url = first_url;
  // The bound is inclusive: the first request plus 10 redirects makes at most 11 requests.
  for (int hop_count = 0; hop_count <= kMaxRedirects; ++hop_count) {
    if (auto allowed = check_update_address(url, options.policy); !allowed) return base::unexpected(allowed.error());
    std::unique_ptr<CURL, HandleDeleter> handle(curl_easy_init());
    if (!handle) return base::unexpected(std::string("cannot start a transfer"));
    CURL* h = handle.get();
    Hop hop{h, options, sink, false, false, 0, {}};
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Curl itself also refuses other schemes; the loopback condition on http is enforced only by
    // the address check above.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, options.policy.allow_loopback_http ? "http,https" : "https");
    // Redirects are followed here, one checked hop at a time.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for timeouts, which is unsuitable in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer below 1 byte per second for 60 seconds is ended, which still catches a stall when
    // the total timeout is 0.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, options.timeout_seconds);
    curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    const CURLcode result = curl_easy_perform(h);
    // This comes before the curl result, which would report only a generic write error after
    // `on_body` stopped the transfer.
    if (!hop.error.empty()) return base::unexpected(std::move(hop.error));
    if (result != CURLE_OK)
      return base::unexpected(std::string(error_text[0] ? error_text : curl_easy_strerror(result)));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* next = nullptr;
    // A 3xx answer without a redirect target isn't followed; its status is returned as the final
    // one.
    if (status >= 300 && status < 400 && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) {
      // `next` belongs to the handle, which is freed at the end of this round, so the text is
      // copied into `url` first.
      url = next;
      continue;
    }
    // `on_body` never ran, so this is where a 2xx answer still gets its `start` call.
    if (!hop.decided) hop.begin();  // an answer with an empty body
    // Statuses such as 404 are returned as values, not errors, so the caller has to check them.
    return status;
  }
  return base::unexpected(std::string("too many redirects"));
}

}  // namespace shell::plugins
