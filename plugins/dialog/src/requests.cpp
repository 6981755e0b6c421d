/*
 * Turns the payload of a dialog call into a checked FileRequest or MessageRequest, or into an
 * error. Fields are read one after another and the first bad one ends the reading, so a backend
 * receives only requests that passed, with defaults filled in. Message buttons are listed with the
 * affirmative one first and cancel last, an order that the dismiss index here and the default
 * button in the GTK backend both rely on.
 */
#include "shell/args.h"
#include "shell/paths.h"
#include "shell/plugins/dialog.h"

namespace shell::plugins {
namespace {

using json = nlohmann::json;

// Missing options, a missing list and a null list all give no filters. One bad entry refuses the
// whole list instead of being dropped.
base::Expected<std::vector<FileFilter>> filters(const Invocation& call, const json* options) {
  std::vector<FileFilter> out;
  if (!options) return out;
  auto list = options->find("filters");
  if (list == options->end() || list->is_null()) return out;
  const auto bad = [&](std::string reason) {
    return base::unexpected(args::invalid(call, "options", "filters: " + reason));
  };
  if (!list->is_array()) return bad(args::type_mismatch(*list, "a sequence"));
  for (const json& item : *list) {
    // A missing key reads as null here and so fails the same type test as a wrong value.
    if (!item.is_object() || !item.value("name", json()).is_string() || !item.value("extensions", json()).is_array()) {
      return bad("each filter needs a name and a list of extensions");
    }
    FileFilter filter{item["name"].get<std::string>(), {}};
    for (const json& extension : item["extensions"]) {
      if (!extension.is_string()) return bad("an extension must be a string");
      std::string text = extension.get<std::string>();
      // One leading dot is dropped: ".epub" becomes "epub" and ".tar.gz" becomes "tar.gz", while
      // "." becomes empty and is refused below.
      if (text.starts_with('.')) text.erase(0, 1);
      // The GTK backend builds a glob pattern from this text, so wildcard characters would change
      // what it matches. Only a lone "*" may pass, for files of all kinds.
      if (text.empty() || (text != "*" && text.find_first_of("*?[]/\\") != std::string::npos)) {
        return bad("not a file extension: " + extension.dump());
      }
      filter.extensions.push_back(std::move(text));
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// Folds a missing field into an empty string, which the dialogs take as not given.
base::Expected<std::string> optional_text_field(const Invocation& call, const json* options, std::string_view field) {
  auto value = text_field(call, "options", options, field);
  if (!value) return base::unexpected(std::move(value).error());
  return value->value_or("");
}

}  // namespace

base::Expected<FileRequest> file_request(const Invocation& call, bool save) {
  auto options = optional_object(call, "options");
  if (!options) return base::unexpected(std::move(options).error());
  FileRequest request;
  request.save = save;
  auto title = optional_text_field(call, *options, "title");
  if (!title) return base::unexpected(std::move(title).error());
  request.title = std::move(*title);
  auto default_path = optional_text_field(call, *options, "defaultPath");
  if (!default_path) return base::unexpected(std::move(default_path).error());
  if (auto refusal = path_refusal(*default_path)) {
    return base::unexpected(args::invalid(call, "options", "field defaultPath: " + *refusal));
  }
  request.default_path = std::move(*default_path);
  auto list = filters(call, *options);
  if (!list) return base::unexpected(std::move(list).error());
  request.filters = std::move(*list);
  // A save call's multiple and directory are not even read, so they stay false and cannot cause an
  // error.
  if (!save) {
    auto multiple = bool_field(call, "options", *options, "multiple");
    if (!multiple) return base::unexpected(std::move(multiple).error());
    auto directory = bool_field(call, "options", *options, "directory");
    if (!directory) return base::unexpected(std::move(directory).error());
    request.multiple = multiple->value_or(false);
    request.directory = directory->value_or(false);
  }
  return request;
}

base::Expected<MessageRequest> message_request(const Invocation& call) {
  MessageRequest request;
  auto message = args::text(call, "message");
  if (!message) return base::unexpected(std::move(message).error());
  request.message = std::move(*message);
  auto title = args::optional_text(call, "title");
  if (!title) return base::unexpected(std::move(title).error());
  request.title = title->value_or("");
  auto kind = args::optional_text(call, "kind");
  if (!kind) return base::unexpected(std::move(kind).error());
  request.kind = kind->value_or("info");
  if (request.kind != "info" && request.kind != "warning" && request.kind != "error") {
    return base::unexpected(
        args::invalid(call, "kind", "expected \"info\", \"warning\" or \"error\", not \"" + request.kind + "\""));
  }

  // std::get throws if the payload is not JSON, and value() throws if it is not an object, so this
  // must stay after the argument reads above, which return early on an error.
  const json& object = std::get<json>(call.payload);
  const json buttons = object.value("buttons", json());
  const auto bad = [&] {
    return base::unexpected(args::invalid(call, "buttons",
                                          "expected \"Ok\", \"OkCancel\", \"YesNo\", \"YesNoCancel\", {ok, cancel} or "
                                          "{yes, no, cancel}, found " +
                                              args::describe(buttons)));
  };
  // Collects labels in the order of keys, not in the object's own order: {cancel: "Stop", ok:
  // "Go"} gives "Go", "Stop". A null or missing key is skipped; an empty or non-string label
  // refuses the whole object.
  const auto labels = [&](std::initializer_list<std::string_view> keys) -> std::optional<std::vector<std::string>> {
    std::vector<std::string> found;
    for (auto key : keys) {
      auto it = buttons.find(key);
      if (it == buttons.end() || it->is_null()) continue;
      if (!it->is_string() || it->get<std::string>().empty()) return std::nullopt;
      found.push_back(it->get<std::string>());
    }
    return found;
  };
  std::vector<std::string> chosen;
  bool has_cancel = false;
  // Comparing a JSON value of another type with a string gives false, not an error, so the strings
  // can be tested before the objects.
  if (buttons.is_null() || buttons == "Ok") {
    chosen = {"Ok"};
  } else if (buttons == "OkCancel") {
    chosen = {"Ok", "Cancel"};
  } else if (buttons == "YesNo") {
    chosen = {"Yes", "No"};
  } else if (buttons == "YesNoCancel") {
    chosen = {"Yes", "No", "Cancel"};
  } else if (buttons.is_object() && buttons.contains("ok") && buttons.size() <= 2) {
    auto found = labels({"ok", "cancel"});
    // Two keys must be ok and cancel: {ok, close} has the right size but is refused, so a misspelt
    // key is not silently ignored.
    if (!found || (buttons.size() == 2 && !buttons.contains("cancel"))) return bad();
    chosen = std::move(*found);
  } else if (buttons.is_object() && buttons.contains("yes") && buttons.contains("no") && buttons.size() <= 3) {
    auto found = labels({"yes", "no", "cancel"});
    if (!found || (buttons.size() == 3 && !buttons.contains("cancel"))) return bad();
    chosen = std::move(*found);
  } else {
    return bad();
  }
  // A null cancel counts as none, just as labels() skips it. Cancel is the last label when
  // present, so "YesNoCancel" dismisses with index 2, "YesNo" with 1 and "Ok" with 0.
  has_cancel = buttons == "OkCancel" || buttons == "YesNoCancel" ||
               (buttons.is_object() && buttons.contains("cancel") && !buttons["cancel"].is_null());
  for (auto& label : chosen) request.buttons.push_back({std::move(label)});
  // Closing chooses cancel, else no, else the one button.
  request.dismiss = has_cancel ? request.buttons.size() - 1 : (request.buttons.size() > 1 ? 1 : 0);
  return request;
}

}  // namespace shell::plugins
