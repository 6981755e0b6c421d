#pragma once
// The one handler for the application's own commands.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace app {

enum class Where { MainThread, Task };

// Where a command runs, for the 25 application commands; nothing for any other name.
std::optional<Where> command_where(std::string_view name);

// A command's body: decodes its arguments, does its work and replies once.
// Main-thread commands run inside the handler; task commands on the runtime.
using CommandHandler = std::function<void(shell::Invocation call, shell::App& app)>;

class CommandRegistry {
 public:
  // Registers the body of one of the 25 commands; any other name is a
  // programming error and ends the process.
  void add(std::string_view name, CommandHandler handler);
  const CommandHandler* find(std::string_view name) const;

 private:
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

// Routes a call: false for a name that is not one of the 25 (the shell then
// answers "Command {name} not found"); true when the call was taken. A known
// command whose body is not part of this build replies with a failure.
bool invoke_handler(shell::Invocation& call, shell::App& app, const CommandRegistry& registry);

// The commands the dispatcher answers itself: local_summarize,
// set_titlebar_theme, get_tts_render_speed and the external-open queue.
void register_builtin_commands(CommandRegistry& registry);

}  // namespace app
