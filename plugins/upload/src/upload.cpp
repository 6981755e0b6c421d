/*
 * Downloads a URL into a file for the page, with optional progress messages. The "download"
 * handler checks and copies the arguments into a Request, then hands a job to reply_blocking. The
 * job resolves the path against the file-system scope and calls download, which drives one libcurl
 * transfer. libcurl passes each piece of the body to on_body, which writes it to the temporary
 * file and counts it in the Transfer shared with download. init must succeed before the first
 * download, because it sets the scope and the user agent that the job reads.
 */
#include "shell/plugins/upload.h"

#include <curl/curl.h>

#include <chrono>
#include <map>
#include <mutex>

#include "shell/args.h"
#include "shell/plugins/channel.h"
#include "shell/plugins/files.h"

namespace shell::plugins {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Filled in two steps: the handler sets url, headers and progress, and the job sets file once the
// scope check has given the resolved path. download therefore works on the checked path.
struct Request {
  std::string url;
  fs::path file;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<Channel> progress;
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Turns the optional "headers" object into lines for libcurl. Absent headers give an empty list,
// and the first bad entry fails the whole call.
base::Expected<std::vector<std::string>> header_lines(const Invocation& call) {
  auto headers = optional_object(call, "headers");
  if (!headers) return base::unexpected(std::move(headers).error());
  std::vector<std::string> lines;
  if (!*headers) return lines;
  for (const auto& [name, value] : (*headers)->items()) {
    if (!value.is_string()) {
      return base::unexpected(
          args::invalid(call, "headers", "header " + name + ": " + args::type_mismatch(value, "a string")));
    }
    const std::string text = value.get<std::string>();
    // A colon or blank would end the name early, and a line break in the name or value would start
    // another header line in the request.
    const bool valid_name = !name.empty() && name.find_first_of(": \t\r\n") == std::string::npos;
    if (!valid_name || text.find_first_of("\r\n") != std::string::npos) {
      return base::unexpected(args::invalid(call, "headers", "header " + name + " is not a valid header"));
    }
    lines.push_back(name + ": " + text);
  }
  return lines;
}

// What the transfer callbacks share.
struct Transfer {
  Transfer(App& app, const Request& request, CURL* handle, TempFile& file)
      : app(app), request(request), handle(handle), file(file) {}

  // None of these is owned. The request, handle and file must outlive the transfer, since on_body
  // reaches them from inside curl_easy_perform.
  App& app;
  const Request& request;
  CURL* handle;
  TempFile& file;
  // Keeps the reason for a failed file write, which libcurl's own result code cannot carry back to
  // download.
  std::string write_error;
  curl_off_t received = 0;
  curl_off_t reported = 0;
  Clock::time_point last_report{};

  // Sends the growth since the last message. With reported = 4096 and received = 12288 it sends
  // progress 8192 and progressTotal 12288, then moves reported up to 12288.
  void report(bool final) {
    if (!request.progress) return;
    const auto now = Clock::now();
    if (!final && now - last_report < kProgressInterval) return;
    // The last chunk may already have been reported in full. An empty body has reported = 0, so it
    // still gets its one closing message.
    if (final && received == reported && reported > 0) return;
    // libcurl gives -1 for a length the server did not announce; the message below turns that into
    // 0.
    curl_off_t total = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    request.progress->send(
        app, {{"progress", received - reported}, {"progressTotal", received}, {"total", total > 0 ? total : 0}});
    reported = received;
    last_report = now;
  }
};

// libcurl takes any return value other than the length it passed as a failure, so a full write
// must return exactly that length.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (auto written = transfer.file.write(std::span(reinterpret_cast<const std::uint8_t*>(data), length)); !written) {
    transfer.write_error = std::move(written).error();
    return 0;  // stops the transfer
  }
  transfer.received += static_cast<curl_off_t>(length);
  transfer.report(false);
  return length;
}

struct HandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

base::Expected<void> download(App& app, const Request& request, const std::string& user_agent) {
  auto file = TempFile::beside(request.file);
  if (!file) return base::unexpected("download failed: " + file.error());
  std::unique_ptr<CURL, HandleDeleter> handle(curl_easy_init());
  if (!handle) return base::unexpected(std::string("download failed: cannot start a transfer"));
  std::unique_ptr<curl_slist, ListDeleter> headers;
  // Append returns the list's head, which from the second header on is the pointer already owned.
  // Releasing before the reset keeps unique_ptr from freeing the list it is about to hold. On
  // failure the old list is still owned and gets freed.
  for (const auto& line : request.headers) {
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (!extended) return base::unexpected(std::string("download failed: out of memory"));
    headers.release();
    headers.reset(extended);
  }
  Transfer transfer(app, request, handle.get(), *file);
  // libcurl writes here during the transfer, so the buffer must live until it ends. Starting it
  // empty lets the error path see whether a detailed text was given.
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed inside libcurl and do not pass the handler's URL check, so they need
  // their own protocol limit.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Makes a status of 400 or more end the transfer with an error, so the server's error page is
  // not saved as the file.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  // Keeps libcurl from using signals for timeouts; signals affect the whole process and do not mix
  // with threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer that stalls (under one byte a second for a minute) ends.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode result = curl_easy_perform(h);
  if (result != CURLE_OK) {
    // Checked first, because libcurl would describe a failed disk write just as a callback error.
    if (!transfer.write_error.empty()) return base::unexpected("download failed: " + transfer.write_error);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (result == CURLE_HTTP_RETURNED_ERROR && status > 0) {
      return base::unexpected("download failed: the server answered with status " + std::to_string(status));
    }
    return base::unexpected("download failed: " + std::string(error_text[0] ? error_text : curl_easy_strerror(result)));
  }
  // The file is put in place before the closing message, so a failed commit sends no final
  // progress.
  if (auto committed = file->commit(); !committed) return base::unexpected("download failed: " + committed.error());
  transfer.report(true);
  return {};
}

}  // namespace

UploadPlugin::UploadPlugin(std::shared_ptr<const capability::AllowList> allow_list)
    : allow_list_(std::move(allow_list)) {
  on("download", [this](Invocation& call, App& app) {
    Request request;
    auto url = args::text(call, "url");
    if (!url) return fail(call.responder, std::move(url).error());
    if (!starts_with_ignoring_case(*url, "http://") && !starts_with_ignoring_case(*url, "https://")) {
      return fail(call.responder, args::invalid(call, "url", "only http and https URLs can be downloaded"));
    }
    request.url = std::move(*url);
    auto file = args::path(call, "filePath");
    if (!file) return fail(call.responder, std::move(file).error());
    auto headers = header_lines(call);
    if (!headers) return fail(call.responder, std::move(headers).error());
    request.headers = std::move(*headers);
    auto progress = Channel::from_argument(call, "onProgress");
    if (!progress) return fail(call.responder, std::move(progress).error());
    request.progress = std::move(*progress);
    // The job captures this and app by reference, so both must outlive it. The request is moved
    // in, and the lambda is mutable so that it can fill in request.file.
    reply_blocking(
        app, call,
        [this, &app, request = std::move(request), file = fs::path(*file)]() mutable -> base::Expected<Reply> {
          auto resolved = scope_->check(file);
          if (!resolved) return base::unexpected(std::move(resolved).error());
          request.file = std::move(*resolved);
          if (auto done = download(app, request, user_agent_); !done) return base::unexpected(std::move(done).error());
          return Reply::null();
        });
  });
}

base::Expected<void> UploadPlugin::init(App& app) {
  // Shared by all instances, since libcurl's global setup belongs to the process and should run
  // once.
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto scope = capability::FsScope::from_allow_list(*allow_list_, app.paths());
  if (!scope) return base::unexpected(std::move(scope).error());
  scope_ = std::make_shared<const capability::FsScope>(std::move(*scope));
  user_agent_ = app.context().product_name + "/" + app.context().version;
  return {};
}

}  // namespace shell::plugins
