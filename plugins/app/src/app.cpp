/*
 * Answers two commands with JSON strings read from the application's context when the call
 * arrives, not when the plugin is built.
 */
#include "shell/plugins/app_info.h"

namespace shell::plugins {

AppInfoPlugin::AppInfoPlugin() {
  on("name",
     [](Invocation& call, App& app) { call.responder.reply(Reply::json(nlohmann::json(app.context().product_name))); });
  on("version",
     [](Invocation& call, App& app) { call.responder.reply(Reply::json(nlohmann::json(app.context().version))); });
}

}  // namespace shell::plugins
