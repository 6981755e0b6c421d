#pragma once
// A channel the page hands to a command, for messages that come while the
// command runs (download progress and the like): the argument
// "__CHANNEL__:<id>" (web/platform's Channel), whose messages are emitted, in
// order, as the event that shell::channel_event names.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "shell/app.h"

namespace shell::plugins {

class Channel {
 public:
  // The channel under `key`, or none when the argument is absent or null.
  static base::Expected<std::optional<Channel>> from_argument(const Invocation& call, std::string_view key);

  void send(App& app, const nlohmann::json& message) const;
  const std::string& event() const { return event_; }

 private:
  explicit Channel(std::string event) : event_(std::move(event)) {}
  std::string event_;
};

}  // namespace shell::plugins
