/*
 * Gives HTTP client code a real socket to talk to without leaving the machine. The constructor
 * binds, learns its port and starts a thread that accepts, records, calls the handler and writes
 * the response until the listener is shut down. The handler runs on that thread, so state it
 * shares with the test needs its own protection.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: one connection at a time,
// each answered by the handler and then closed. It records every request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackServer {
 public:
  struct Response {
    int status = 200;
    std::string body = {};
    std::vector<std::pair<std::string, std::string>> headers = {};
    std::size_t chunk = 0;               // > 0: send the body in pieces of this size
    std::chrono::milliseconds pause{0};  // between the pieces
  };
  using Handler = std::function<Response(const std::string& request)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0, so the kernel picks a free one; getsockname reads it back below.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the listener down wakes the blocked accept4, which ends serve. The descriptor is
  // closed only after the join, so its number cannot be reused while the thread still holds it.
  ~LoopbackServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) return;
      std::string request;
      char buffer[4096];
      // Reads up to the end of the headers; body bytes are recorded only if they arrived with
      // them.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t count = ::recv(peer, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        request.append(buffer, static_cast<std::size_t>(count));
      }
      {
        // Recorded before the response goes out, so a client holding its reply finds the request
        // in requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      const Response response = handler_(request);
      std::string head = "HTTP/1.1 " + std::to_string(response.status) +
                         " Status\r\nContent-Length: " + std::to_string(response.body.size()) +
                         "\r\nConnection: close\r\n";
      for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
      head += "\r\n";
      send_all(peer, head);
      // With 10 bytes and a chunk of 4 the pieces are 4, 4 and 2. An empty body gives a step of 0,
      // but the loop is then never entered.
      const std::size_t chunk = response.chunk ? response.chunk : response.body.size();
      for (std::size_t at = 0; at < response.body.size(); at += chunk) {
        if (at > 0) std::this_thread::sleep_for(response.pause);
        if (!send_all(peer, response.body.substr(at, chunk))) break;
      }
      ::close(peer);
    }
  }
  static bool send_all(int peer, std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL makes a client that hung up an error here instead of a SIGPIPE that kills the
      // test.
      const ssize_t sent = ::send(peer, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};
