#pragma once
// Sends crash-report envelopes: one POST each to the envelope endpoint, with
// the authentication header fixed at start-up, a time-out and no retry. The
// uploads run on the transport's own thread, so a fault that occupies the
// application's runtime can still be reported.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace crash_reporting {

// The number of uploads in flight, and a wait until there are none.
class PendingUploads {
 public:
  void started();
  // Lowers the count and wakes every waiter.
  void finished();
  // Waits until nothing is in flight or `timeout` has passed; true when nothing is.
  bool wait_until_idle(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

class CrashTransport {
 public:
  CrashTransport(std::string envelope_url, std::string auth_header, std::chrono::milliseconds upload_timeout);
  // Stops the upload thread; uploads still in flight are abandoned.
  ~CrashTransport();
  CrashTransport(const CrashTransport&) = delete;
  CrashTransport& operator=(const CrashTransport&) = delete;

  // Queues one serialised envelope and returns before it is sent. The outcome
  // of the upload (any status, an error, the time-out) is never read.
  void send_envelope(std::string envelope);
  // Waits up to `timeout` for the uploads in flight; true when none is left.
  bool flush(std::chrono::milliseconds timeout);

  const std::string& envelope_url() const { return envelope_url_; }
  const std::string& auth_header() const { return auth_header_; }

 private:
  struct Uploader;

  std::string envelope_url_;
  std::string auth_header_;
  PendingUploads pending_;
  std::unique_ptr<Uploader> uploader_;
};

}  // namespace crash_reporting
