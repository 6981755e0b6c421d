/*
 * Turns the capability JSON into an AllowList and answers from it whether a caller may run a
 * plugin command. Parsing is all or nothing: each step returns an Expected, and the first error is
 * handed up unchanged, so a half-filled list never gets out. The built-in text is parsed on first
 * use and then shared as const. The check from command_check wraps each call in a Caller and
 * passes it to refusal, which tries denied grants before allowed ones. The scope values are only
 * stored here and handed out by plugin and key.
 */
#include "shell/capability/allow_list.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "builtin_allow_list.h"
#include "glob.h"

namespace shell::capability {
namespace {

using json = nlohmann::json;

// Copies a JSON array of strings, where one item of another type refuses the whole list. The text
// in where names the place in the file for the error message. An empty array is valid and gives an
// empty vector.
base::Expected<std::vector<std::string>> string_list(const json& value, std::string_view where) {
  if (!value.is_array()) return base::unexpected(std::string(where) + " must be a list of strings");
  std::vector<std::string> out;
  for (const json& item : value) {
    if (!item.is_string()) return base::unexpected(std::string(where) + " must be a list of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Reads the one grant that the file holds. The context has no default: a missing one reads as
// empty text and is refused. Missing windows or webviews become empty lists, and an empty list
// matches no label, so a grant lacking both applies to no caller.
base::Expected<CommandGrant> parse_grant(const json& value) {
  if (!value.is_object()) return base::unexpected(std::string("grant must be an object"));
  CommandGrant grant;
  const std::string context = value.value("context", "");
  if (context == "local") {
    grant.context = ExecutionContext::Local;
  } else if (context == "remote") {
    grant.context = ExecutionContext::Remote;
  } else {
    return base::unexpected("grant.context must be \"local\" or \"remote\", not \"" + context + "\"");
  }
  auto windows = string_list(value.value("windows", json::array()), "grant.windows");
  if (!windows) return base::unexpected(std::move(windows).error());
  auto webviews = string_list(value.value("webviews", json::array()), "grant.webviews");
  if (!webviews) return base::unexpected(std::move(webviews).error());
  grant.window_patterns = std::move(*windows);
  grant.webview_patterns = std::move(*webviews);
  return grant;
}

// {"plugin": ["command", ...]} with every command given `grant`.
base::Expected<std::map<std::string, std::vector<CommandGrant>, std::less<>>> parse_commands(const json& value,
                                                                                             const CommandGrant& grant,
                                                                                             std::string_view where) {
  // The keys built here must have the same form as the one refusal builds, or lookups would miss.
  // For example, {"fs": ["read"]} gives the single key "plugin:fs|read" holding one copy of the
  // grant. A command listed twice gets the grant twice, which does not change the answer.
  std::map<std::string, std::vector<CommandGrant>, std::less<>> out;
  if (!value.is_object()) return base::unexpected(std::string(where) + " must be an object of plugins");
  for (const auto& [plugin, commands] : value.items()) {
    auto names = string_list(commands, std::string(where) + "." + plugin);
    if (!names) return base::unexpected(std::move(names).error());
    for (const std::string& command : *names) {
      out["plugin:" + plugin + "|" + command].push_back(grant);
    }
  }
  return out;
}

base::Expected<std::vector<ScopeValue>> parse_scope_values(const json& value, std::string_view where) {
  if (!value.is_array()) return base::unexpected(std::string(where) + " must be a list");
  std::vector<ScopeValue> out;
  for (const json& item : value) {
    if (!item.is_object() || item.size() != 1 || !item.begin().value().is_string()) {
      return base::unexpected(std::string(where) + " entries must be objects with one text value");
    }
    out.push_back({item.begin().key(), item.begin().value().get<std::string>()});
  }
  return out;
}

// Keeps the order of the file and skips entries under other keys, so a misspelt key yields no
// value here and no error.
std::vector<std::string> values_of(const std::vector<ScopeValue>& values, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& value : values) {
    if (value.key == key) out.push_back(value.value);
  }
  return out;
}

std::string not_allowed(std::string_view plugin, std::string_view command) {
  return "Command plugin:" + std::string(plugin) + "|" + std::string(command) +
         " not allowed by the application's capabilities";
}

// The context must be equal, then one matching label pattern is enough. Window patterns are tried
// against the web view's label, which works only while it is also the window's label; for other
// web views only the webview patterns count.
bool grant_matches(const CommandGrant& grant, const Caller& caller) {
  if (grant.context != caller.context) return false;
  // A web view that is its window's own carries the window's label.
  if (caller.webview_is_window) {
    for (const auto& pattern : grant.window_patterns) {
      if (label_matches(pattern, caller.webview_label)) return true;
    }
  }
  for (const auto& pattern : grant.webview_patterns) {
    if (label_matches(pattern, caller.webview_label)) return true;
  }
  return false;
}

}  // namespace

// A plugin without a scope entry gives an empty list, the same result as a plugin whose entry has
// no values under the key.
std::vector<std::string> AllowList::allowed_values(std::string_view plugin, std::string_view key) const {
  auto it = global_scopes.find(plugin);
  return it == global_scopes.end() ? std::vector<std::string>{} : values_of(it->second.allow, key);
}

std::vector<std::string> AllowList::denied_values(std::string_view plugin, std::string_view key) const {
  auto it = global_scopes.find(plugin);
  return it == global_scopes.end() ? std::vector<std::string>{} : values_of(it->second.deny, key);
}

base::Expected<AllowList> parse_allow_list(std::string_view json_text) {
  // With exceptions turned off for the parse, malformed text comes back as a discarded value,
  // which the next line tests.
  const json root = json::parse(json_text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return base::unexpected(std::string("allow list is not a JSON object"));
  // The grant is parsed before the commands because each command entry receives a copy of it. A
  // missing grant becomes JSON null and is refused by parse_grant, whereas missing command or
  // scope sections count as empty.
  auto grant = parse_grant(root.value("grant", json()));
  if (!grant) return base::unexpected(std::move(grant).error());

  AllowList list;
  auto allowed = parse_commands(root.value("allowedCommands", json::object()), *grant, "allowedCommands");
  if (!allowed) return base::unexpected(std::move(allowed).error());
  auto denied = parse_commands(root.value("deniedCommands", json::object()), *grant, "deniedCommands");
  if (!denied) return base::unexpected(std::move(denied).error());
  list.allowed_commands = std::move(*allowed);
  list.denied_commands = std::move(*denied);

  const json scopes = root.value("globalScopes", json::object());
  if (!scopes.is_object()) return base::unexpected(std::string("globalScopes must be an object of plugins"));
  for (const auto& [plugin, lists] : scopes.items()) {
    if (!lists.is_object()) return base::unexpected("globalScopes." + plugin + " must be an object");
    auto allow = parse_scope_values(lists.value("allow", json::array()), "globalScopes." + plugin + ".allow");
    if (!allow) return base::unexpected(std::move(allow).error());
    auto deny = parse_scope_values(lists.value("deny", json::array()), "globalScopes." + plugin + ".deny");
    if (!deny) return base::unexpected(std::move(deny).error());
    // Stored only after both lists have parsed. A plugin that gives just one of allow and deny
    // gets an empty list for the other.
    list.global_scopes[plugin] = {std::move(*allow), std::move(*deny)};
  }
  return list;
}

std::shared_ptr<const AllowList> builtin_allow_list() {
  // Initialisation of a function-local static runs once even when several threads arrive together.
  // Callers share the same object, and since it is const they can read it without a lock.
  static const std::shared_ptr<const AllowList> list = [] {
    auto parsed = parse_allow_list(kBuiltinAllowList);
    if (!parsed) {
      std::fprintf(stderr, "the built-in capability list is invalid: %s\n", parsed.error().c_str());
      std::abort();
    }
    return std::make_shared<const AllowList>(std::move(*parsed));
  }();
  return list;
}

std::optional<std::string> refusal(const AllowList& list, const Caller& caller, std::string_view plugin,
                                   std::string_view command) {
  const std::string key = "plugin:" + std::string(plugin) + "|" + std::string(command);
  // Denied grants come first, so a command found in both lists is refused when a denied grant
  // matches the caller. A denied grant that does not match has no effect, and the allowed list
  // then decides.
  if (auto denied = list.denied_commands.find(key); denied != list.denied_commands.end()) {
    for (const auto& grant : denied->second) {
      if (grant_matches(grant, caller)) {
        return "Command " + key + " denied by the application's capabilities";
      }
    }
  }
  auto allowed = list.allowed_commands.find(key);
  // Two refusals are told apart: here the command is not listed for anyone, while the last return
  // means it is listed but no grant fits this web view, whose label is then named.
  if (allowed == list.allowed_commands.end()) return not_allowed(plugin, command);
  for (const auto& grant : allowed->second) {
    if (grant_matches(grant, caller)) return std::nullopt;
  }
  return "Command " + key + " not allowed for the web view \"" + std::string(caller.webview_label) +
         "\" by the application's capabilities";
}

CapabilityCheck command_check(std::shared_ptr<const AllowList> list) {
  // The closure holds its own share of the list, so the check stays usable after the caller drops
  // its pointer. The Caller is built anew for each call and used only until refusal returns.
  return [list = std::move(list)](const Invocation& call, std::string_view plugin,
                                  std::string_view command) -> std::optional<std::string> {
    return refusal(*list, Caller{call.webview_label, call.webview_is_window, ExecutionContext::Local}, plugin, command);
  };
}

bool label_matches(std::string_view pattern, std::string_view label) { return glob_matches(pattern, label); }

}  // namespace shell::capability
