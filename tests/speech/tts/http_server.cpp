/*
 * Serves prepared responses over loopback sockets, with one thread accepting connections and
 * another for each connection, which answers one request and closes. The socket is listening
 * before the constructor returns, so a URL can be used at once, but a route must be set before its
 * path is requested. One mutex guards the routes, the recorded requests and the flags, and one
 * condition variable carries gate and stop changes between the test and the connection threads.
 * Destruction raises the stop flag, wakes the waiting threads, ends the acceptor and only then
 * joins the connections.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tts_test {
namespace {

// A single send may take only part of the data, so the rest is sent again from where it stopped.
// MSG_NOSIGNAL turns a client that has hung up into a false result; without it, SIGPIPE could end
// the test process.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

HttpServer::HttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which lets the system pick a free one, so test runs in parallel do not
  // collide. getsockname then reads back the port that was chosen.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, once the socket is listening and the port is known. If setup throws, no thread
  // is left running.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
  {
    // The flag changes under the mutex, so a thread between testing its condition and going to
    // sleep cannot miss the wake-up.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  // Once the acceptor has ended, nothing adds to connections_, so the loop below can walk it
  // without the lock. Holding the lock there would block connection threads that need it to wake
  // and finish.
  acceptor_.join();
  ::close(listener_);
  for (auto& connection : connections_) connection.join();
}

void HttpServer::route(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

std::string HttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> HttpServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool HttpServer::wait_gated() {
  std::unique_lock lock(mutex_);
  // The condition is tested before waiting, so a gate reached earlier is not missed. After ten
  // seconds without one the result is false, which keeps a broken download from hanging the test.
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return gated_; });
}

void HttpServer::release_gate() {
  {
    std::lock_guard lock(mutex_);
    // Stays set for the life of the server, so gated responses requested later run through without
    // stopping.
    released_ = true;
  }
  changed_.notify_all();
}

void HttpServer::accept_loop() {
  for (;;) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    std::lock_guard lock(mutex_);
    // A connection can arrive while the server is stopping. It is closed here without a thread.
    if (stopping_) {
      ::close(connection);
      return;
    }
    connections_.emplace_back([this, connection] {
      serve(connection);
      ::close(connection);
    });
  }
}

void HttpServer::serve(int connection) {
  std::string head;
  char buffer[4096];
  // The head may arrive in several pieces, so reading goes on until the blank line that ends it. A
  // client that closes before then gets no answer and is not recorded.
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  RecordedRequest request;
  const auto first_end = head.find("\r\n");
  const std::string first = head.substr(0, first_end);
  // For "GET /model.bin HTTP/1.1" the first space is at 3, so the path starts at 4 and runs to the
  // space at 14: 10 characters.
  const auto path_start = first.find(' ') + 1;
  request.path = first.substr(path_start, first.find(' ', path_start) - path_start);
  for (std::size_t at = first_end + 2; at < head.size();) {
    const auto end = head.find("\r\n", at);
    const std::string line = head.substr(at, end - at);
    at = end + 2;
    if (line.empty()) break;
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // "Range: bytes=5-" is stored as "range" with the value "bytes=5-", without the leading space.
    // A repeated header keeps only its last value.
    request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  Route route;
  {
    std::lock_guard lock(mutex_);
    // Recorded before any byte is sent, so a test that has received a response finds its request
    // in requests().
    requests_.push_back(request);
    auto found = routes_.find(request.path);
    // The route is copied under the lock, so sending needs no lock and the test may replace the
    // route meanwhile.
    route = found == routes_.end() ? answer(404, "not here") : found->second;
  }
  if (!route.raw.empty()) {
    send_all(connection, route.raw.data(), route.raw.size());
    return;
  }
  std::string response = "HTTP/1.1 " + std::to_string(route.status) + " " + reason(route.status) + "\r\n";
  // Without this header, the closing of the connection is the only sign that the body has ended.
  if (route.content_length) response += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
  if (!route.location.empty()) response += "Location: " + route.location + "\r\n";
  response += "Connection: close\r\n\r\n";
  if (!send_all(connection, response.data(), response.size())) return;
  const std::string& body = route.body;
  if (route.gate) {
    // A body of 5 bytes is split into 2 and 3. The first part is sent before gated_ is set, so
    // wait_gated cannot return too early.
    const std::size_t half = body.size() / 2;
    if (!send_all(connection, body.data(), half)) return;
    std::unique_lock lock(mutex_);
    gated_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ || stopping_; });
    if (stopping_) return;
    lock.unlock();
    send_all(connection, body.data() + half, body.size() - half);
    return;
  }
  if (route.drip_pause.count() > 0) {
    // With 5 bytes and drip_bytes of 2 the pieces are 2, 2 and 1. drip_bytes must be above 0, or
    // the position would never advance.
    for (std::size_t at = 0; at < body.size(); at += route.drip_bytes) {
      if (!send_all(connection, body.data() + at, std::min(route.drip_bytes, body.size() - at))) return;
      std::unique_lock lock(mutex_);
      // Waiting on the condition instead of sleeping lets a stopping server cut a long pause
      // short. A pause also follows the last piece, so the connection stays open that much longer.
      if (changed_.wait_for(lock, route.drip_pause, [&] { return stopping_; })) return;
    }
    return;
  }
  send_all(connection, body.data(), body.size());
}

}  // namespace tts_test
