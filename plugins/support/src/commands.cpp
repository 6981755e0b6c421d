/*
 * Dispatches commands by name and reads optional records out of a call's JSON payload. A plugin
 * fills its table through `on`, and `handle` then runs the matching handler. The readers work in
 * two steps: `optional_object` finds the record, and the field readers accept its pointer even
 * when null, so a handler needs no check between them.
 */
#include "shell/plugins/commands.h"

#include "shell/args.h"

namespace shell::plugins {

using json = nlohmann::json;

bool TablePlugin::handle(std::string_view command, Invocation& call, App& app) {
  auto it = commands_.find(command);
  // False tells the caller that the name is unknown; the call has not been touched or answered.
  if (it == commands_.end()) return false;
  it->second(call, app);
  return true;
}

void TablePlugin::on(std::string command, CommandHandler handler) {
  // Registering a name again replaces its earlier handler.
  commands_.insert_or_assign(std::move(command), std::move(handler));
}

base::Expected<const json*> optional_object(const Invocation& call, std::string_view key) {
  const auto* object = std::get_if<json>(&call.payload);
  if (!object) {
    return base::unexpected("command " + call.command + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
  }
  if (!object->is_object()) return static_cast<const json*>(nullptr);
  auto it = object->find(key);
  if (it == object->end() || it->is_null()) return static_cast<const json*>(nullptr);
  if (!it->is_object()) return base::unexpected(args::invalid(call, key, args::type_mismatch(*it, "a map")));
  // This points into the call's own payload, so it is valid only while that payload lives
  // unchanged.
  return &*it;
}

base::Expected<std::optional<std::string>> text_field(const Invocation& call, std::string_view key, const json* object,
                                                      std::string_view field) {
  if (!object) return std::optional<std::string>();
  auto it = object->find(field);
  if (it == object->end() || it->is_null()) return std::optional<std::string>();
  // There is no conversion: a number such as 5 is an error, while absent and null both mean "not
  // given".
  if (!it->is_string()) {
    return base::unexpected(
        args::invalid(call, key, "field " + std::string(field) + ": " + args::type_mismatch(*it, "a string")));
  }
  return std::optional<std::string>(it->get<std::string>());
}

base::Expected<std::optional<bool>> bool_field(const Invocation& call, std::string_view key, const json* object,
                                               std::string_view field) {
  if (!object) return std::optional<bool>();
  auto it = object->find(field);
  if (it == object->end() || it->is_null()) return std::optional<bool>();
  if (!it->is_boolean()) {
    return base::unexpected(
        args::invalid(call, key, "field " + std::string(field) + ": " + args::type_mismatch(*it, "a boolean")));
  }
  return std::optional<bool>(it->get<bool>());
}

}  // namespace shell::plugins
