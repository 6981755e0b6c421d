/*
 * Takes an exclusive lock on a file to decide which process is first, then either serves a Unix
 * socket or acts as a client of it. In init the lock holder binds, listens and runs
 * Listener::serve on a blocking task of the runtime; a process that finds the lock taken calls
 * hand_over and then the exit option. A launch travels from encode_launch through the socket to
 * read_message and decode_launch, and on to the callback in the main loop. The lock has to be held
 * before the socket file is touched and until it is removed, so the destructor stops the task and
 * unlinks before the listener closes its descriptors.
 */
#include "shell/plugins/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "base/unique_fd.h"

namespace shell {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Peers are served one after another, so a silent one would otherwise hold up later launches and
// the destructor.
constexpr std::chrono::milliseconds kPeerReadTimeout{2'000};
constexpr std::uint8_t kAcknowledged = 0x06;

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

int remaining_ms(Clock::time_point deadline) {
  // Rounding up turns 0.3 ms into 1 rather than 0, so poll sleeps through the last fraction
  // instead of spinning. A passed deadline gives 0, which makes poll return at once.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on `fd` until the deadline; false on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, remaining_ms(deadline));
    if (ready > 0) return true;
    if (ready == 0 && Clock::now() >= deadline) return false;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool read_exactly(int fd, std::uint8_t* into, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!wait_for(fd, POLLIN, deadline)) return false;
    const ssize_t got = ::recv(fd, into, size, 0);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    into += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const std::uint8_t* from, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!wait_for(fd, POLLOUT, deadline)) return false;
    // Writing to a peer that has gone would raise SIGPIPE, which by default ends the process; with
    // MSG_NOSIGNAL send fails instead and the caller gets false. One call may take part of the
    // data, hence the loop.
    const ssize_t sent = ::send(fd, from, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    from += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.uid;
}

bool private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  // lstat does not follow a symbolic link, so a link to a folder fails S_ISDIR. No bit may be set
  // for group or others: 0700 passes, 0750 leaves 050 and fails.
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

base::Expected<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // Room must remain for the closing NUL, which memcpy copies too: with the 108 bytes of Linux, a
  // path of 107 passes and one of 108 is refused, not cut.
  if (text.size() >= sizeof address.sun_path) return base::unexpected("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// The body of one message from a connected peer, within the size bound.
std::optional<std::string> read_message(int fd, Clock::time_point deadline) {
  std::uint8_t header[4];
  if (!read_exactly(fd, header, sizeof header, deadline)) return std::nullopt;
  // Lowest byte first: 2C 01 00 00 gives 44 + 256 = 300. The bound below is tested before the body
  // is allocated, so an excessive length costs no memory; exactly 1 MiB passes.
  const std::uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t(header[3]) << 24);
  if (length > kMaxLaunchMessageBytes) return std::nullopt;
  std::string body(length, '\0');
  if (!read_exactly(fd, reinterpret_cast<std::uint8_t*>(body.data()), length, deadline)) return std::nullopt;
  return body;
}

}  // namespace

std::vector<std::uint8_t> encode_launch(const SecondLaunch& launch) {
  // Arguments and folder names on Linux may hold bytes that are not UTF-8, on which dump throws by
  // default. With the replace handler they arrive as U+FFFD, so such a name reaches the first
  // instance altered.
  const std::string body =
      json{{"cwd", launch.cwd}, {"args", launch.args}}.dump(-1, ' ', false, json::error_handler_t::replace);
  const auto length = static_cast<std::uint32_t>(body.size());
  std::vector<std::uint8_t> message(4 + body.size());
  for (int i = 0; i < 4; ++i) message[i] = static_cast<std::uint8_t>(length >> (8 * i));
  std::copy(body.begin(), body.end(), message.begin() + 4);
  return message;
}

std::optional<SecondLaunch> decode_launch(std::string_view body) {
  if (body.size() > kMaxLaunchMessageBytes) return std::nullopt;
  const json message = json::parse(body, nullptr, /*allow_exceptions=*/false);
  // A failed parse yields a discarded value, which is no object. Two members plus both lookups
  // below rule out further keys.
  if (!message.is_object() || message.size() != 2) return std::nullopt;
  const auto cwd = message.find("cwd");
  const auto args = message.find("args");
  if (cwd == message.end() || !cwd->is_string() || args == message.end() || !args->is_array() || args->empty()) {
    return std::nullopt;
  }
  SecondLaunch launch;
  launch.cwd = cwd->get<std::string>();
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    launch.args.push_back(arg.get<std::string>());
  }
  return launch;
}

base::Expected<std::filesystem::path> runtime_folder(const std::string& name) {
  if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && *value) {
    std::filesystem::path folder(value);
    if (folder.is_absolute() && private_folder(folder)) return folder;
    std::fprintf(stderr, "XDG_RUNTIME_DIR is not a private folder of this user; using /tmp instead\n");
  }
  std::filesystem::path folder = "/tmp/" + name + "-" + std::to_string(::geteuid());
  // An existing folder is let through here and judged by the next test: /tmp is shared, so the
  // name may belong to another user or be a link.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return base::unexpected(system_error("mkdir"));
  if (!private_folder(folder)) return base::unexpected(folder.string() + " is not a private folder of this user");
  return folder;
}

base::Expected<void> hand_over(const std::filesystem::path& socket, const SecondLaunch& launch,
                               std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto address = socket_address(socket);
  if (!address) return base::unexpected(std::move(address).error());
  base::UniqueFd fd;
  // The first instance may hold the lock but not listen yet: try again briefly.
  while (true) {
    fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return base::unexpected(system_error("socket"));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) break;
    // ENOENT means the socket file is not bound yet, ECONNREFUSED that nothing listens behind it,
    // as between bind and listen. Both can pass while the lock holder starts up; an error such as
    // EACCES ends the attempt at once.
    const bool worth_retrying = errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR;
    if (!worth_retrying || remaining_ms(deadline) == 0) return base::unexpected(system_error("connect"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // An empty optional differs from every uid, so a failed credential lookup is refused as well,
  // before data is sent.
  if (peer_uid(fd.get()) != ::geteuid())
    return base::unexpected(std::string("the running instance belongs to another user"));
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  const auto message = encode_launch(launch);
  if (!write_all(fd.get(), message.data(), message.size(), deadline)) {
    return base::unexpected(std::string("the running instance did not take the launch"));
  }
  std::uint8_t answer = 0;
  // The byte is sent once the launch has been posted to the first instance's main loop, so success
  // means queued, not that the callback has run. A refused message just closes the connection,
  // which read_exactly reports as false.
  if (!read_exactly(fd.get(), &answer, 1, deadline) || answer != kAcknowledged) {
    return base::unexpected(std::string("no answer from the running instance"));
  }
  return {};
}

struct SingleInstancePlugin::Listener {
  base::UniqueFd lock;
  base::UniqueFd socket;
  base::UniqueFd stop{::eventfd(0, EFD_CLOEXEC)};
  // Fulfilled when serve has returned or when it never started, so the destructor's wait ends in
  // both cases.
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  bool running = false;

  void serve(App& app, const SecondInstanceCallback& callback) {
    pollfd entries[2] = {{socket.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
    while (true) {
      if (::poll(entries, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (entries[1].revents) break;
      if (!(entries[0].revents & POLLIN)) continue;
      base::UniqueFd peer(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) continue;
      const auto uid = peer_uid(peer.get());
      if (uid != ::geteuid()) {
        std::fprintf(stderr, "single instance: refused a connection from uid %ld\n", uid ? long(*uid) : -1L);
        continue;
      }
      const auto body = read_message(peer.get(), Clock::now() + kPeerReadTimeout);
      auto launch = body ? decode_launch(*body) : std::nullopt;
      if (!launch) continue;
      // The callback is copied into the task, which therefore does not need the listener to live
      // on; `app` is held by reference and must outlive the queued task.
      app.main_loop().post([&app, callback, launch = std::move(*launch)]() mutable {
        callback(app, std::move(launch.args), std::move(launch.cwd));
      });
      const std::uint8_t answer = kAcknowledged;
      write_all(peer.get(), &answer, 1, Clock::now() + kPeerReadTimeout);
    }
  }
};

SingleInstancePlugin::SingleInstancePlugin(SecondLaunch self, SecondInstanceCallback callback,
                                           SingleInstanceOptions options)
    : self_(std::move(self)), callback_(std::move(callback)), options_(std::move(options)) {}

SingleInstancePlugin::~SingleInstancePlugin() {
  if (!listener_ || !listener_->running) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(listener_->stop.get(), &one, sizeof one);
  // serve uses the listener through a raw pointer, so it must have returned before the members go.
  // The lock is still held here, so the file unlinked next is this instance's own and not a
  // successor's.
  listener_->done.wait();
  ::unlink(socket_path_.c_str());
}

base::Expected<void> SingleInstancePlugin::init(App& app) {
  const std::string& name = app.context().identifier;
  auto folder = options_.folder ? base::Expected<std::filesystem::path>(*options_.folder) : runtime_folder(name);
  auto warn = [](const std::string& why) {
    std::fprintf(stderr, "single instance unavailable, running on its own: %s\n", why.c_str());
    return base::Expected<void>();
  };
  if (!folder) return warn(folder.error());
  const auto lock_path = *folder / (name + ".lock");
  auto listener = std::make_unique<Listener>();
  // The lock file stays in place at exit. Were it deleted, a process holding the old file and one
  // that creates a new file could both own a lock.
  listener->lock.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!listener->lock) return warn(system_error("open lock"));
  const auto socket_path = *folder / (name + ".sock");

  // Whoever holds the lock is the first instance; the kernel drops it with the process.
  if (::flock(listener->lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return warn(system_error("lock"));
    if (auto handed = hand_over(socket_path, self_, options_.timeout); !handed) {
      std::fprintf(stderr, "could not hand the launch to the running instance: %s\n", handed.error().c_str());
    }
    // The default ends the process even when the hand-over failed. A replacement that returns
    // leaves this plugin with no listener and an empty socket path.
    options_.exit();
    return {};
  }

  // The lock is ours from here on, so no running instance is behind an old socket file. That file
  // has to go, since bind fails with EADDRINUSE on an existing path.
  auto address = socket_address(socket_path);
  if (!address) return warn(address.error());
  ::unlink(socket_path.c_str());  // left behind by an instance that ended
  listener->socket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener->socket || !listener->stop) return warn(system_error("socket"));
  if (::bind(listener->socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return warn(system_error("bind"));
  }
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(listener->socket.get(), 16) != 0) return warn(system_error("listen"));

  socket_path_ = socket_path;
  listener_ = std::move(listener);
  listener_->running = true;
  Listener* serving = listener_.get();
  app.runtime().spawn_blocking<bool>(
      [serving, &app, callback = callback_] {
        serving->serve(app, callback);
        serving->finished.set_value();
        return true;
      },
      [serving](base::Expected<bool> ran) {
        if (!ran) serving->finished.set_value();  // the runtime stopped before it started
      });
  return {};
}

}  // namespace shell
