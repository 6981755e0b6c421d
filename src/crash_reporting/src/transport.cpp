/*
 * Uploads envelopes over HTTP in the background while callers go on. send_envelope counts the
 * envelope as pending, queues it under the uploader's mutex and wakes the upload thread, which
 * turns it into a curl request and drives it to its end. Each request that ends, well or badly,
 * lowers the pending count, and flush waits for that count to reach zero. While the upload thread
 * runs, other threads touch the multi handle only through curl_multi_wakeup; the map of active
 * requests belongs to that thread until it is joined.
 */
#include "crash_reporting/transport.h"

#include <curl/curl.h>

#include <map>
#include <system_error>
#include <vector>

namespace crash_reporting {

void PendingUploads::started() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void PendingUploads::finished() {
  {
    std::lock_guard lock(mutex_);
    if (count_ > 0) --count_;
  }
  idle_.notify_all();
}

bool PendingUploads::wait_until_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Fixed once, so wake-ups that leave uploads pending do not lengthen the total wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (count_ > 0) {
    if (idle_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  // Read again after a timeout: an upload that finished at the last moment still counts as
  // success.
  return count_ == 0;
}

// One thread driving every upload through a curl multi handle: requests run
// side by side, share connections, and the thread sleeps in curl until a
// socket or a new envelope needs it.
struct CrashTransport::Uploader {
  struct Request {
    // curl reads the body from here without copying it, so the Request must stay in place until
    // its handle is finished.
    std::string body;
    curl_slist* headers = nullptr;
    CURL* easy = nullptr;
    ~Request() {
      if (easy) curl_easy_cleanup(easy);
      curl_slist_free_all(headers);
    }
  };

  CrashTransport& owner;
  std::chrono::milliseconds timeout;
  CURLM* multi = nullptr;
  std::mutex mutex;
  std::deque<std::string> queued;
  bool stopping = false;
  std::map<CURL*, std::unique_ptr<Request>> active;
  std::thread thread;

  Uploader(CrashTransport& transport, std::chrono::milliseconds upload_timeout)
      : owner(transport), timeout(upload_timeout) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // A null multi marks an uploader that cannot work; send_envelope checks it before counting
    // anything.
    multi = curl_multi_init();
    if (!multi) return;
    try {
      thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No upload thread: reports are dropped rather than blocking a fault.
      curl_multi_cleanup(multi);
      multi = nullptr;
    }
  }

  // Uploads are not waited for here; that is flush's task. The thread must be joined before the
  // handles are removed, since it uses them without a lock.
  ~Uploader() {
    if (multi) {
      {
        std::lock_guard lock(mutex);
        stopping = true;
      }
      curl_multi_wakeup(multi);
      thread.join();
      for (auto& [easy, request] : active) curl_multi_remove_handle(multi, easy);
      active.clear();
      curl_multi_cleanup(multi);
    }
    curl_global_cleanup();
  }

  // Returning less than the full size would make curl fail the transfer.
  static size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

  void start(std::string body) {
    auto request = std::make_unique<Request>();
    request->body = std::move(body);
    request->easy = curl_easy_init();
    const std::string auth = "X-Sentry-Auth: " + owner.auth_header_;
    request->headers = curl_slist_append(nullptr, auth.c_str());
    // Leave out the client's form content type and its 100-continue pause.
    request->headers = curl_slist_append(request->headers, "Content-Type:");
    // A header name with nothing after the colon tells curl to leave that header out.
    request->headers = curl_slist_append(request->headers, "Expect:");
    if (!request->easy || !request->headers) {
      owner.pending_.finished();
      return;
    }
    CURL* easy = request->easy;
    curl_easy_setopt(easy, CURLOPT_URL, owner.envelope_url_.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request->body.data());
    // The explicit size lets the body contain NUL bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->body.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->headers);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Uploader::discard);
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
      owner.pending_.finished();
      return;
    }
    active.emplace(easy, std::move(request));
  }

  void finish_completed() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      // Taken out first, because the message is no longer valid once its handle is removed.
      CURL* easy = message->easy_handle;
      curl_multi_remove_handle(multi, easy);
      active.erase(easy);
      owner.pending_.finished();
    }
  }

  void run() {
    while (true) {
      // Swapped out under the lock and started after it, so senders do not wait while requests are
      // set up.
      std::deque<std::string> fresh;
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        fresh.swap(queued);
      }
      for (auto& body : fresh) start(std::move(body));
      int running = 0;
      curl_multi_perform(multi, &running);
      finish_completed();
      // A wake-up that arrives before this call makes it return at once, so an envelope queued
      // since the swap does not wait out the second.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

// The upload thread starts while this constructor is still running, but it reads the owner's
// members only for a queued envelope, which takes a send_envelope call.
CrashTransport::CrashTransport(std::string envelope_url, std::string auth_header,
                               std::chrono::milliseconds upload_timeout)
    : envelope_url_(std::move(envelope_url)),
      auth_header_(std::move(auth_header)),
      uploader_(std::make_unique<Uploader>(*this, upload_timeout)) {}

CrashTransport::~CrashTransport() = default;

void CrashTransport::send_envelope(std::string envelope) {
  if (!uploader_->multi) return;  // no HTTP client: the report is dropped
  // Counted before it is queued. The other way round, a quick upload could finish at count 0,
  // which stays 0, and the late start would leave 1 behind for good.
  pending_.started();
  {
    std::lock_guard lock(uploader_->mutex);
    uploader_->queued.push_back(std::move(envelope));
  }
  curl_multi_wakeup(uploader_->multi);
}

bool CrashTransport::flush(std::chrono::milliseconds timeout) { return pending_.wait_until_idle(timeout); }

}  // namespace crash_reporting
