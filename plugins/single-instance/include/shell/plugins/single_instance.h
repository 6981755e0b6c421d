#pragma once
// One running instance per user: the first process listens on a Unix-domain
// socket in $XDG_RUNTIME_DIR; a later launch hands its working folder and
// arguments over and exits. Only peers of our own uid are heard.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace shell {

struct SecondLaunch {
  std::vector<std::string> args;  // the program path first
  std::string cwd;
};

// Runs on the main loop of the first instance, once per second launch.
using SecondInstanceCallback = std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;

inline constexpr std::size_t kMaxLaunchMessageBytes = 1 << 20;
inline constexpr std::chrono::milliseconds kHandOverTimeout{10'000};

// The wire form: a 32-bit little-endian length, then a JSON object
// {"cwd": text, "args": [text, ...]}. Invalid UTF-8 is replaced.
std::vector<std::uint8_t> encode_launch(const SecondLaunch& launch);
// The message body (after the length); nothing unless it is exactly that shape.
std::optional<SecondLaunch> decode_launch(std::string_view body);

// The private folder for the socket: $XDG_RUNTIME_DIR when it is an absolute
// folder owned by us and closed to others, else /tmp/<name>-<uid> made so.
base::Expected<std::filesystem::path> runtime_folder(const std::string& name);

// Sends `launch` to the instance listening on `socket` and waits for its
// acknowledgement until `timeout` has passed in all.
base::Expected<void> hand_over(const std::filesystem::path& socket, const SecondLaunch& launch,
                               std::chrono::milliseconds timeout);

struct SingleInstanceOptions {
  std::optional<std::filesystem::path> folder;  // default: runtime_folder(identifier)
  std::chrono::milliseconds timeout = kHandOverTimeout;
  // What a second launch does once it has handed over (or given up).
  std::function<void()> exit = [] {
    std::fflush(nullptr);
    std::_Exit(0);
  };
};

class SingleInstancePlugin final : public Plugin {
 public:
  SingleInstancePlugin(SecondLaunch self, SecondInstanceCallback callback, SingleInstanceOptions options = {});
  ~SingleInstancePlugin() override;
  std::string_view name() const override { return "single-instance"; }
  base::Expected<void> init(App& app) override;
  bool handle(std::string_view, Invocation&, App&) override { return false; }

  // The socket this instance listens on, once it is the first instance.
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  struct Listener;
  SecondLaunch self_;
  SecondInstanceCallback callback_;
  SingleInstanceOptions options_;
  std::filesystem::path socket_path_;
  std::unique_ptr<Listener> listener_;
};

}  // namespace shell
