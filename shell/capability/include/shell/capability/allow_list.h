#pragma once
// The application's capability in its resolved form: which plugin commands
// the page may call, from which windows, and the scope values that the
// file-system and opener plugins check their arguments against.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "shell/app.h"
#include "shell/ipc.h"

namespace shell::capability {

enum class ExecutionContext { Local, Remote };

struct CommandGrant {
  ExecutionContext context = ExecutionContext::Local;
  std::vector<std::string> window_patterns;   // globs over window labels
  std::vector<std::string> webview_patterns;  // globs over web-view labels
};

// One scope value: key "path" (file system) or "url" (opener).
struct ScopeValue {
  std::string key;
  std::string value;
};

struct ScopeValues {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct AllowList {
  // Keyed "plugin:" + plugin + "|" + command.
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands;
  std::map<std::string, ScopeValues, std::less<>> global_scopes;  // by plugin

  // The values under `key` of a plugin's global allow (or deny) list.
  std::vector<std::string> allowed_values(std::string_view plugin, std::string_view key) const;
  std::vector<std::string> denied_values(std::string_view plugin, std::string_view key) const;
};

// Reads the allow-list data file (config/capabilities.json).
base::Expected<AllowList> parse_allow_list(std::string_view json_text);

// The allow list compiled into the program. Parsed once; a malformed file
// is a build fault and ends the process.
std::shared_ptr<const AllowList> builtin_allow_list();

// Where a call comes from.
struct Caller {
  std::string_view webview_label;
  bool webview_is_window = true;  // the web view is its window's own (same label)
  ExecutionContext context = ExecutionContext::Local;
};

// Nothing when the allow list lets `caller` run plugin:PLUGIN|COMMAND,
// otherwise the refusal that the page sees; it names the command.
std::optional<std::string> refusal(const AllowList& list, const Caller& caller, std::string_view plugin,
                                   std::string_view command);

// The check to install with App::set_capability_check. Every call reaching
// the shell's IPC comes from the application origin, so the context is local.
CapabilityCheck command_check(std::shared_ptr<const AllowList> list);

// A label glob: "*" matches any run of characters, "?" one character.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace shell::capability
