#pragma once
// Building blocks of the shell's plugins: a command table, one reply from a
// result, blocking work moved off the calling thread, and readers for the
// optional records that plugin commands take.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/expected.h"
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

// Replies with the failure text.
void fail(const Responder& responder, std::string message);

// The value as a JSON reply, or the failure text.
void reply(const Responder& responder, Expected<nlohmann::json> result);
void reply(const Responder& responder, Expected<Reply> result);

// Runs `work` on the blocking pool and replies with its result; a task the
// runtime cancels replies with the runtime's text.
void reply_blocking(App& app, const Invocation& call, std::function<Expected<Reply>()> work);

// The object under `key`: null when absent or JSON null.
Expected<const nlohmann::json*> optional_object(const Invocation& call, std::string_view key);

// Fields of such an object (which may be null), with the call's messages
// naming the object's key.
Expected<std::optional<std::string>> text_field(const Invocation& call, std::string_view key,
                                                const nlohmann::json* object, std::string_view field);
Expected<std::optional<bool>> bool_field(const Invocation& call, std::string_view key,
                                         const nlohmann::json* object, std::string_view field);

}  // namespace shell::plugins
