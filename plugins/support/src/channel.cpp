/*
 * Turns a command argument into an event name at the start of a command, then emits each message
 * under that name while the command runs.
 */
#include "shell/plugins/channel.h"

#include "shell/args.h"
#include "shell/schemes.h"

namespace shell::plugins {

base::Expected<std::optional<Channel>> Channel::from_argument(const Invocation& call, std::string_view key) {
  const auto* object = std::get_if<nlohmann::json>(&call.payload);
  // A payload that isn't a JSON object counts as having no channel rather than as an error.
  if (!object || !object->is_object()) return std::optional<Channel>();
  auto it = object->find(key);
  if (it == object->end() || it->is_null()) return std::optional<Channel>();
  auto event = channel_event(*it);
  if (!event) return base::unexpected(args::invalid(call, key, "not a channel: " + args::describe(*it)));
  return std::optional<Channel>(Channel(std::move(*event)));
}

void Channel::send(App& app, const nlohmann::json& message) const { app.emit(event_, message); }

}  // namespace shell::plugins
