// The voice-model download client against a server in this process on
// 127.0.0.1 that answers every request (each redirect hop included) with the
// input's bytes after its first: status line, headers and body as they come.
// The first byte's lowest bit gives the file a published size and digest,
// so the size limit and the checks run too. One client serves every input,
// as one client serves every file of a download.
//
// The process first moves into a network namespace of its own with only its
// loopback device up: an answer may redirect anywhere, and no request may
// leave this machine.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sandbox.h"
#include "transfer.h"

namespace {

bool loopback_only() {
  if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP | IFF_RUNNING, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  if (fd >= 0) ::close(fd);
  return up;
}

struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
      std::abort();
    }
    port = ntohs(address.sin_port);
  }
};

// Reads the request's head (the client sends no body), then answers and closes.
void answer(int connection, const std::string& response) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd ready{connection, POLLIN, 0};
    if (::poll(&ready, 1, 2000) <= 0) return;
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  for (std::size_t at = 0; at < response.size();) {
    const ssize_t sent = ::send(connection, response.data() + at, response.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) return;
    at += static_cast<std::size_t>(sent);
  }
}

// Answers connections one at a time, for the life of the process, with the
// current input's answer.
struct Server {
  Listener listener;
  std::mutex mutex;
  std::string response;

  Server() {
    std::thread([this] {
      for (;;) {
        const int connection = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::string answer_now;
        {
          std::lock_guard lock(mutex);
          answer_now = response;
        }
        answer(connection, answer_now);
        ::close(connection);
      }
    }).detach();
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!loopback_only()) {
    std::fprintf(stderr, "fuzz_download_client needs a network namespace of its own (root or user namespaces)\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server server;
  static auto client = tts::HttpClient::create(2);
  if (!client) __builtin_trap();
  if (size == 0) return 0;
  const bool published = data[0] & 1;
  {
    std::lock_guard lock(server.mutex);
    server.response.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  }

  // SHA-256 of "hello".
  const tts::PublishedFile file{"hello.bin", "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824", 5};
  tts::DownloadProgressTracker tracker;
  const std::atomic<bool> cancel{false};
  std::uint64_t last_downloaded = 0;
  const tts::ProgressSink sink = [&](const tts::TtsDownloadProgress& progress) {
    // Progress never goes back, and a published file never passes its size.
    if (progress.downloaded < last_downloaded || progress.percent < 0 || progress.percent > 100) __builtin_trap();
    if (published && progress.downloaded > *file.size) __builtin_trap();
    last_downloaded = progress.downloaded;
  };
  const auto destination = fuzz::sandbox_root() / "download.part";
  const auto outcome = (*client)->download_to_file("http://127.0.0.1:" + std::to_string(server.listener.port) + "/file",
                                                   destination, "hello.bin", published ? &file : nullptr, tracker,
                                                   cancel, sink);
  if (published && std::holds_alternative<std::uint64_t>(outcome) && std::get<std::uint64_t>(outcome) != 5) {
    __builtin_trap();
  }
  std::error_code ignored;
  fuzz::fs::remove(destination, ignored);
  return 0;
}
