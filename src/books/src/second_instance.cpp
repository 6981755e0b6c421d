#include "books/second_instance.h"

#include "books/external_open.h"
#include "shell/plugins/deep_link.h"

namespace books {

void on_second_instance(shell::App& app, std::vector<std::string> args, std::string /*cwd*/) {
  if (auto* deep_link = dynamic_cast<shell::DeepLinkPlugin*>(app.plugin("deep-link"))) {
    deep_link->handle_cli_arguments(app, args);
  }
  const auto paths = collect_epub_paths(args);
  if (auto window = app.window("main")) {
    // Each request may fail on its own (the desktop may refuse focus); none stops the others.
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
  }
  if (paths.empty()) return;
  auto& state = app.state<ExternalOpenState>();
  {
    auto queue = state.pending_paths.lock();
    if (!queue) return;  // a poisoned queue drops this launch's paths
    queue_new_paths(**queue, paths);
  }
  if (state.listener_ready.load(std::memory_order_seq_cst)) app.emit(kExternalEpubOpenEvent, nullptr);
}

}  // namespace books
