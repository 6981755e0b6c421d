/*
 * Answers platform with the constant "linux" and reads no arguments.
 */
#include "shell/plugins/os.h"

namespace shell::plugins {

OsPlugin::OsPlugin() {
  on("platform", [](Invocation& call, App&) { call.responder.reply(Reply::json(nlohmann::json("linux"))); });
}

}  // namespace shell::plugins
