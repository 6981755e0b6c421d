/*
 * Turns the id a page passes as an argument into the event name its messages go out under.
 */
#include "shell/plugins/channel.h"

#include "shell/args.h"

namespace shell::plugins {

Expected<std::optional<Channel>> Channel::from_argument(const Invocation& call, std::string_view key) {
  const auto* object = std::get_if<nlohmann::json>(&call.payload);
  // A bytes payload has no keys, so it counts as an absent argument, not as a failure.
  if (!object || !object->is_object()) return std::optional<Channel>();
  auto it = object->find(key);
  if (it == object->end() || it->is_null()) return std::optional<Channel>();
  std::string id;
  // The number 7 gives "channel:7"; -1 and 7.5 are not unsigned and end in the type mismatch
  // below.
  if (it->is_number_unsigned()) {
    id = std::to_string(it->get<std::uint64_t>());
  } else if (it->is_string()) {
    id = it->get<std::string>();
    const bool valid = !id.empty() && id.size() <= 64 && id.find_first_not_of(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") == std::string::npos;
    if (!valid) return unexpected(args::invalid(call, key, "not a channel id: " + args::describe(*it)));
  } else {
    return unexpected(args::invalid(call, key, args::type_mismatch(*it, "a channel id")));
  }
  return std::optional<Channel>(Channel("channel:" + id));
}

void Channel::send(App& app, const nlohmann::json& message) const { app.emit(event_, message); }

}  // namespace shell::plugins
