/*
 * Routes the page's command calls to their handlers and answers a few of them itself. A constant
 * table says which names exist and where each runs; the registry holds the bodies and accepts only
 * names from that table. A call is looked up in the table first, then in the registry, and runs
 * either in place or as a runtime task. The handlers here take the call by value and reply through
 * its responder, on failure as well as on success.
 */
#include "dispatcher.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "books/external_open.h"
#include "shell/args.h"
#include "shell/commands.h"
#include "summarize.h"
#include "tts/state.h"

namespace app {
namespace {

using shell::Invocation;
using json = nlohmann::json;

// A new command needs its entry here before it can be registered, and the array length must grow
// with it: too small a length does not compile, too large a one leaves entries with empty names.
constexpr std::array<std::pair<std::string_view, Where>, 25> kCommands{{
    {"read_epub_file", Where::Task},
    {"calculate_file_hash", Where::Task},
    {"initialize_external_open_listener", Where::MainThread},
    {"take_pending_external_epub_paths", Where::MainThread},
    {"take_webview_health_report", Where::MainThread},
    {"set_titlebar_theme", Where::MainThread},
    {"local_summarize", Where::MainThread},
    {"get_tts_render_speed", Where::MainThread},
    {"render_tts_sentence", Where::Task},
    {"render_tts_preview", Where::Task},
    {"set_active_tts_id", Where::Task},
    {"cancel_tts_render", Where::Task},
    {"warm_tts_engine", Where::Task},
    {"check_tts_models", Where::Task},
    {"get_tts_model_asset_hash", Where::Task},
    {"get_tts_model_path", Where::Task},
    {"download_tts_models", Where::Task},
    {"cancel_tts_model_download", Where::Task},
    {"cleanup_other_tts_models", Where::Task},
    {"cleanup_all_tts_models", Where::Task},
    {"list_tts_model_files", Where::Task},
    {"reset_tts_runtime", Where::Task},
    {"tts_pipeline_start", Where::Task},
    {"tts_pipeline_append", Where::Task},
    {"tts_pipeline_stop", Where::Task},
}};

void local_summarize(Invocation call, shell::App&) {
  auto data = shell::args::text(call, "data");
  if (!data) return shell::fail(call.responder, std::move(data).error());
  shell::reply(call.responder, json(summarize(*data, 5)));
}

void set_titlebar_theme(Invocation call, shell::App& app) {
  if (!call.webview_is_window) {
    return shell::fail(call.responder, std::string("current webview is not a WebviewWindow"));
  }
  auto dark = shell::args::boolean(call, "dark");
  if (!dark) return shell::fail(call.responder, std::move(dark).error());
  // A label without a window is not an error: the call still replies null.
  if (auto window = app.window(call.webview_label)) window->set_dark_theme(*dark);
  shell::reply(call.responder, json(nullptr));
}

void get_tts_render_speed(Invocation call, shell::App& app) {
  auto& state = app.state<tts::TtsState>();
  auto id = shell::args::optional_text(call, "modelId");
  if (!id) return shell::fail(call.responder, std::move(id).error());
  auto model = tts::parse_model_id(*id);
  if (!model) return shell::fail(call.responder, std::move(model).error());
  auto speed = tts::render_speed(state, *model);
  // A missing speed is sent as null, not as a failure.
  shell::reply(call.responder, speed ? json(*speed) : json(nullptr));
}

// Both queue commands end here and differ only in mark_ready: the initialize one passes true, the
// take one false.
void take_queue(Invocation call, shell::App& app, bool mark_ready) {
  auto paths = books::take_pending_paths(app.state<books::ExternalOpenState>(), mark_ready);
  if (!paths) return shell::fail(call.responder, std::move(paths).error());
  shell::reply(call.responder, json(std::move(*paths)));
}

}  // namespace

std::optional<Where> command_where(std::string_view name) {
  for (const auto& [known, where] : kCommands) {
    if (known == name) return where;
  }
  return std::nullopt;
}

void CommandRegistry::add(std::string_view name, CommandHandler handler) {
  if (!command_where(name)) {
    std::fprintf(stderr, "not an application command: %.*s\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  // Adding a name twice replaces the earlier handler. A pointer obtained from find stays valid but
  // then leads to the new one.
  handlers_.insert_or_assign(std::string(name), std::move(handler));
}

const CommandHandler* CommandRegistry::find(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

bool invoke_handler(Invocation& call, shell::App& app, const CommandRegistry& registry) {
  const auto where = command_where(call.command);
  // The call has not been moved from yet, so the caller can still answer it.
  if (!where) return false;
  const CommandHandler* handler = registry.find(call.command);
  if (!handler) {
    shell::fail(call.responder, call.command + " is not available in this build");
    return true;
  }
  if (*where == Where::MainThread) {
    (*handler)(std::move(call), app);
    return true;
  }
  // The task owns a copy of the handler and the moved call, so it needs neither the registry nor
  // the caller's variable when it runs later. The app is held by reference and must outlive the
  // task.
  app.runtime().spawn([handler = *handler, call = std::move(call), &app]() mutable {
    shell::answer_faults(std::move(call), [&](Invocation& call) { handler(std::move(call), app); });
  });
  return true;
}

void register_builtin_commands(CommandRegistry& registry) {
  registry.add("local_summarize", local_summarize);
  registry.add("set_titlebar_theme", set_titlebar_theme);
  registry.add("get_tts_render_speed", get_tts_render_speed);
  registry.add("initialize_external_open_listener",
               [](Invocation call, shell::App& app) { take_queue(std::move(call), app, true); });
  registry.add("take_pending_external_epub_paths",
               [](Invocation call, shell::App& app) { take_queue(std::move(call), app, false); });
}

}  // namespace app
