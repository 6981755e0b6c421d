/*
 * Answers the path commands by working on the text of paths; of the handlers here, only resolve
 * asks the system for the working folder. Handlers read their arguments, stop with a failure at
 * the first bad one, and otherwise reply at once. Except for is_absolute, which judges the path as
 * given, they pass it through normal_text before answering, so "a/b/" and "a/b" give the same
 * result.
 */
#include "shell/plugins/path.h"

#include "base/text.h"
#include "shell/args.h"
#include "shell/plugins/folders.h"

namespace shell::plugins {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Lexically normal, without a trailing separator (except the root itself), as
// UTF-8 (a folder name from outside may not be).
std::string normal_text(const fs::path& path) {
  // "a/./b/../c/" becomes "a/c/" here and "a/c" after the loop. Since ".." is resolved in the text
  // alone, symbolic links are not followed.
  std::string text = base::path_text(path.lexically_normal());
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // An empty path stays empty when normalised, so joining an empty list answers ".".
  return text.empty() ? "." : text;
}

// Reads `paths` in full or fails at the first bad item. A payload that is not a JSON object counts
// as a missing key, and an empty array is accepted.
base::Expected<std::vector<std::string>> path_list(const Invocation& call) {
  const auto* object = std::get_if<json>(&call.payload);
  const json* value = nullptr;
  if (object && object->is_object()) {
    auto it = object->find("paths");
    if (it != object->end()) value = &*it;
  }
  if (!value) return base::unexpected("command " + call.command + " missing required key paths");
  if (!value->is_array())
    return base::unexpected(args::invalid(call, "paths", args::type_mismatch(*value, "a sequence")));
  std::vector<std::string> paths;
  for (const json& item : *value) {
    if (!item.is_string()) return base::unexpected(args::invalid(call, "paths", args::type_mismatch(item, "a string")));
    if (auto refusal = path_refusal(item.get_ref<const std::string&>())) {
      return base::unexpected(args::invalid(call, "paths", *refusal));
    }
    paths.push_back(item.get<std::string>());
  }
  return paths;
}

using PathFunction = std::function<json(const fs::path&)>;

// A command taking one `path` and answering from it alone.
CommandHandler on_one_path(PathFunction function) {
  // The function returns JSON rather than text, so that is_absolute can answer with a boolean.
  return [function = std::move(function)](Invocation& call, App&) {
    auto path = args::path(call, "path");
    if (!path) return fail(call.responder, std::move(path).error());
    call.responder.reply(Reply::json(function(fs::path(*path))));
  };
}

}  // namespace

PathPlugin::PathPlugin() {
  on("resolve_directory", [](Invocation& call, App& app) {
    auto directory = args::text(call, "directory");
    if (!directory) return fail(call.responder, std::move(directory).error());
    auto tail = args::optional_text(call, "path");
    if (!tail) return fail(call.responder, std::move(tail).error());
    // Checked only when a path was given, and before the folder is looked up, so a refused path is
    // reported ahead of an unknown directory.
    if (auto refusal = *tail ? path_refusal(**tail) : std::nullopt) {
      return fail(call.responder, args::invalid(call, "path", *refusal));
    }
    auto folder = app_folder(app.paths(), *directory);
    if (!folder)
      return fail(call.responder, args::invalid(call, "directory", "unknown directory \"" + *directory + "\""));
    call.responder.reply(Reply::json(json(normal_text(*tail ? *folder / **tail : *folder))));
  });
  // Builds the handler for both commands; they differ only in whether the result starts empty or
  // at the working folder.
  const auto joined = [](bool from_working_folder) {
    return [from_working_folder](Invocation& call, App&) {
      auto paths = path_list(call);
      if (!paths) return fail(call.responder, std::move(paths).error());
      fs::path result;
      if (from_working_folder) {
        std::error_code error;
        // The overload with an error code turns a working folder that cannot be read into a failed
        // reply instead of an exception.
        result = fs::current_path(error);
        if (error) return fail(call.responder, "cannot read the working folder: " + error.message());
      }
      // An absolute part replaces everything before it: "/a" and "/b" give "/b". From the working
      // folder "/w", the parts "x" and "../y" give "/w/y".
      for (const auto& part : *paths) result /= part;
      call.responder.reply(Reply::json(json(normal_text(result))));
    };
  };
  on("join", joined(false));
  on("resolve", joined(true));
  on("normalize", on_one_path([](const fs::path& path) { return json(normal_text(path)); }));
  on("dirname", on_one_path([](const fs::path& path) {
       // "/a/b/" gives "/a", a lone "a" has no parent and gives ".", and the root gives itself.
       const fs::path parent = fs::path(normal_text(path)).parent_path();
       return json(parent.empty() ? "." : parent.string());
     }));
  on("extname", on_one_path([](const fs::path& path) {
       // "x.tar.gz" gives "gz". A name such as ".profile" counts as having no extension and gives
       // an empty text, which must not reach substr(1).
       const std::string extension = fs::path(normal_text(path)).extension().string();
       return json(extension.empty() ? extension : extension.substr(1));
     }));
  on("is_absolute", on_one_path([](const fs::path& path) { return json(path.is_absolute()); }));
  on("basename", [](Invocation& call, App&) {
    auto path = args::path(call, "path");
    if (!path) return fail(call.responder, std::move(path).error());
    auto extension = args::optional_text(call, "ext");
    if (!extension) return fail(call.responder, std::move(extension).error());
    std::string name = fs::path(normal_text(*path)).filename().string();
    // The name must be longer than the ending, so ".txt" with ext ".txt" keeps its name. The dot
    // is not implied: "note.txt" gives "note" for ".txt" but "note." for "txt".
    if (*extension && !(*extension)->empty() && name.size() > (*extension)->size() && name.ends_with(**extension)) {
      name.resize(name.size() - (*extension)->size());
    }
    call.responder.reply(Reply::json(json(name)));
  });
}

}  // namespace shell::plugins
