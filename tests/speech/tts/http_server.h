#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for download tests: routes answer
// with a status, a body (with or without Content-Length), a redirect, a body
// that stops halfway until released, or a slow drip; every request's headers
// are recorded.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tts_test {

struct Route {
  int status = 200;
  std::string body;
  bool content_length = true;
  std::string location;  // sent as Location when set
  // Sends half the body, then waits until `release_gate` (or the server stops).
  bool gate = false;
  // Sends the body `drip_bytes` at a time with this pause between pieces.
  std::chrono::milliseconds drip_pause{0};
  std::size_t drip_bytes = 1;
  // Sent as the whole response, status line and headers included, when set.
  std::string raw;
};

inline Route answer(int status, std::string body) {
  Route route;
  route.status = status;
  route.body = std::move(body);
  return route;
}
inline Route ok(std::string body) { return answer(200, std::move(body)); }
inline Route without_length(std::string body) {
  Route route = ok(std::move(body));
  route.content_length = false;
  return route;
}
inline Route redirect(std::string location) {
  Route route = answer(302, "moved");
  route.location = std::move(location);
  return route;
}
inline Route raw(std::string response) {
  Route route;
  route.raw = std::move(response);
  return route;
}
inline Route gated(std::string body) {
  Route route = ok(std::move(body));
  route.gate = true;
  return route;
}
inline Route drip(std::string body, std::chrono::milliseconds pause, std::size_t bytes) {
  Route route = ok(std::move(body));
  route.drip_pause = pause;
  route.drip_bytes = bytes;
  return route;
}

struct RecordedRequest {
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();

  void route(const std::string& path, Route route);
  std::string url(const std::string& path) const;  // http://127.0.0.1:port/path
  std::vector<RecordedRequest> requests();
  // Waits until a gated response has sent its first half.
  bool wait_gated();
  void release_gate();

 private:
  void serve(int connection);
  void accept_loop();

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Route> routes_;
  std::vector<RecordedRequest> requests_;
  bool gated_ = false;
  bool released_ = false;
  bool stopping_ = false;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

}  // namespace tts_test
