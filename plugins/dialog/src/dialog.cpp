#include "shell/plugins/dialog.h"

#include <cstdlib>

#include "dialog_backends.h"
#include "shell/plugins/fs.h"

namespace shell::plugins {

std::unique_ptr<DialogBackend> desktop_dialogs() {
#ifdef OVREL_TEST_SEAMS
  if (const char* answers = std::getenv("OVREL_TEST_DIALOG_ANSWERS"); answers && *answers) {
    const char* log = std::getenv("OVREL_TEST_DIALOG_LOG");
    return scripted_dialogs(answers, log ? log : "");
  }
#endif
  return gtk_dialogs();
}

DialogPlugin::DialogPlugin(std::unique_ptr<DialogBackend> backend) : backend_(std::move(backend)) {
  const auto on_file = [this](std::string command, bool save) {
    on(std::move(command), [this, save](Invocation& call, App& app) {
      auto request = file_request(call, save);
      if (!request) return fail(call.responder, std::move(request).error());
      // The file chosen to save into is the user's word that the page may write it.
      auto* files = save ? dynamic_cast<FsPlugin*>(app.plugin("fs")) : nullptr;
      backend_->choose_file(app, std::move(*request),
                            [responder = call.responder, files](base::Expected<nlohmann::json> chosen) {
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
    backend_->show_message(app, std::move(*request), [responder = call.responder](base::Expected<nlohmann::json> chosen) {
      reply(responder, std::move(chosen));
    });
  });
}

}  // namespace shell::plugins
