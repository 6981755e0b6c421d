// What the page may call: the resolved capability list and the permission
// catalogues it was resolved from. The capability build fills these in;
// the application context only carries them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ovrel::config {

enum class ExecutionContext : std::uint8_t { local, remote };

struct CommandGrant {
  ExecutionContext context = ExecutionContext::local;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::uint64_t> scope_id;
};

// One scope value: {"path": ...} for the file system, {"url": ...} for the opener.
struct ScopeValue {
  std::string key;
  std::string value;
};

struct ScopeValues {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct IpcAllowList {
  std::map<std::string, std::vector<CommandGrant>> allowed_commands;  // "plugin:fs|read_file"
  std::map<std::string, std::vector<CommandGrant>> denied_commands;
  std::map<std::uint64_t, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues> global_scopes;  // per plugin
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  ScopeValues scopes;
  std::vector<std::string> platforms;  // empty: every platform
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;
};

struct PermissionCatalog {
  std::string plugin;
  std::vector<std::string> default_permissions;
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;
};

}  // namespace ovrel::config
