#pragma once
// A channel the page hands to a command, for messages that come while the
// command runs (download progress and the like). The page picks an id,
// listens for the event "channel:" + id and passes the id as the argument;
// each message is emitted as that event, in order.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/expected.h"

namespace shell::plugins {

class Channel {
 public:
  // The channel under `key`, or none when the argument is absent. An id is a
  // whole number or 1 to 64 letters, digits, "-" and "_".
  static Expected<std::optional<Channel>> from_argument(const Invocation& call, std::string_view key);

  void send(App& app, const nlohmann::json& message) const;
  const std::string& event() const { return event_; }

 private:
  explicit Channel(std::string event) : event_(std::move(event)) {}
  std::string event_;
};

}  // namespace shell::plugins
