/*
 * Registers the open, save and message commands: each reads a request from the call, hands it to
 * the backend and replies from the backend's callback. A bad request is answered at once and shows
 * no dialog.
 */
#include "shell/plugins/dialog.h"

#include "dialog_backends.h"
#include "shell/plugins/fs.h"

namespace shell::plugins {

DialogPlugin::DialogPlugin(std::unique_ptr<DialogBackend> backend) : backend_(std::move(backend)) {
  const auto on_file = [this](std::string command, bool save) {
    on(std::move(command), [this, save](Invocation& call, App& app) {
      auto request = file_request(call, save);
      if (!request) return fail(call.responder, std::move(request).error());
      // The file chosen to save into is the user's word that the page may write it.
      auto* files = save ? dynamic_cast<FsPlugin*>(app.plugin("fs")) : nullptr;
      // The callback may run after this handler has returned, so it holds its own copy of the
      // responder.
      backend_->choose_file(app, std::move(*request),
                            [responder = call.responder, files](base::Expected<nlohmann::json> chosen) {
                              // A cancelled dialog gives null and allows nothing. The file is
                              // allowed before the reply, so the page can write as soon as it has
                              // the path.
                              if (files && chosen && chosen->is_string()) files->allow_file(chosen->get<std::string>());
                              reply(responder, std::move(chosen));
                            });
    });
  };
  on_file("open", false);
  on_file("save", true);
  on("message", [this](Invocation& call, App& app) {
    auto request = message_request(call);
    if (!request) return fail(call.responder, std::move(request).error());
    backend_->show_message(
        app, std::move(*request),
        [responder = call.responder](base::Expected<nlohmann::json> chosen) { reply(responder, std::move(chosen)); });
  });
}

}  // namespace shell::plugins
