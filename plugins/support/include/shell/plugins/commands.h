#pragma once
// Building blocks of the shell's plugins: a command table and readers for the
// optional records that plugin commands take. Replies and blocking work use
// the shell's command kit (shell/commands.h).
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/ipc.h"

namespace shell::plugins {

using CommandHandler = std::function<void(Invocation& call, App& app)>;

// A plugin whose commands are looked up by name in a table.
class TablePlugin : public Plugin {
 public:
  bool handle(std::string_view command, Invocation& call, App& app) override;

 protected:
  void on(std::string command, CommandHandler handler);

 private:
  std::map<std::string, CommandHandler, std::less<>> commands_;
};

// The object under `key`: null when absent or JSON null.
base::Expected<const nlohmann::json*> optional_object(const Invocation& call, std::string_view key);

// Fields of such an object (which may be null), with the call's messages
// naming the object's key.
base::Expected<std::optional<std::string>> text_field(const Invocation& call, std::string_view key,
                                                      const nlohmann::json* object, std::string_view field);
base::Expected<std::optional<bool>> bool_field(const Invocation& call, std::string_view key,
                                               const nlohmann::json* object, std::string_view field);

}  // namespace shell::plugins
