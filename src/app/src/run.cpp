/*
 * Starts the desktop program and keeps it running until the process ends. The built-in
 * configuration becomes a shell context, which carries the full application context along in its
 * extra map so that the asset resolver can use it later. Shared states, plugins and commands are
 * handed to a builder, and the app it builds then receives its capability check, window system and
 * signal handling before the main loop starts. The order matters: crash reporting needs the
 * version from the context, and the window system needs both a built app and an initialized
 * toolkit.
 */
#include "app/run.h"

#include <variant>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "base/text.h"
#include "books/book_files.h"
#include "books/external_open.h"
#include "books/second_instance.h"
#include "books/webview_health.h"
#include "config/context.h"
#include "config/embedded_assets.h"
#include "config/settings.h"
#include "crash_reporting/crash_reporting.h"
#include "device_layout/device_layout.h"
#include "dispatcher.h"
#include "mobile_tts/mobile_tts.h"
#include "shell/capability/allow_list.h"
#include "shell/gtk/main_loop.h"
#include "shell/gtk/window_system.h"
#include "shell/plugins/all.h"
#include "shell/plugins/deep_link.h"
#include "shell/plugins/single_instance.h"
#include "tts/commands.h"
#include "tts/state.h"
#include "tts_pipeline/tts_pipeline.h"

namespace app {
namespace {

// Builds the application context from the built-in configuration on a thread
// with an 8 MiB stack, as the run routine requires, and hands the shell its part.
shell::AppContext build_app_context() {
  auto built = ovrel::config::generate_context_on_own_thread(ovrel::config::embedded_assets());
  // Crash reporting has not started at this point, so the message goes to standard error only. A
  // thread that could not be started aborts the process; the other build errors exit with status
  // 101.
  if (auto* error = std::get_if<ovrel::config::ContextBuildError>(&built)) {
    std::fprintf(stderr, "%s\n", error->message.c_str());
    if (error->kind == ovrel::config::ContextBuildError::Kind::thread_unavailable) std::abort();
    std::exit(101);
  }
  // Shared and const, because the asset resolver set up in run keeps using it long after this
  // function has returned.
  auto application = std::make_shared<const ovrel::config::ApplicationContext>(
      std::get<ovrel::config::ApplicationContext>(std::move(built)));
  shell::AppContext context;
  context.identifier = application->config.identifier;
  context.product_name = application->config.product_name;
  context.version = application->config.version;
  // The value is read back in run by an any_cast to exactly std::shared_ptr<const
  // ApplicationContext>. Storing another type here, even a pointer to the non-const context, would
  // make that cast throw.
  context.extra.emplace(kApplicationContextKey, application);
  return context;
}

// Uses the error_code overload, so a working folder that has been deleted or cannot be read gives
// an empty string instead of an exception at start-up.
std::string working_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

}  // namespace

// Builds the plugins in the order in which run hands them to the builder. `command_line` must have
// the program path first, since it is passed on both to the single-instance plugin, as this
// launch's arguments, and to the deep-link plugin.
std::vector<std::unique_ptr<shell::Plugin>> launch_plugins(const std::vector<std::string>& command_line) {
  std::vector<std::unique_ptr<shell::Plugin>> plugins;
  for (std::string_view name : {"clipboard-manager", "os", "store", "fs", "dialog", "notification", "opener",
                                "mobile-tts", "device-layout", "upload"}) {
    // These two names have factories in their own modules; the remaining names in the list go to
    // the shell's general factory.
    if (name == mobile_tts::kPluginName) {
      plugins.push_back(mobile_tts::make_plugin());
    } else if (name == device_layout::kPluginName) {
      plugins.push_back(device_layout::make_plugin());
    } else {
      plugins.push_back(shell::plugins::make_plugin(name));
    }
  }
  plugins.push_back(std::make_unique<shell::SingleInstancePlugin>(shell::SecondLaunch{command_line, working_folder()},
                                                                  books::on_second_instance));
  const auto& schemes = ovrel::config::settings().product.deep_link_schemes;
  plugins.push_back(
      std::make_unique<shell::DeepLinkPlugin>(std::vector<std::string>(schemes.begin(), schemes.end()), command_line));
  // The shell's own modules that the page calls (app, path, resources).
  for (auto& module : shell::plugins::core_modules()) plugins.push_back(std::move(module));
  return plugins;
}

// Leaves out argv[0], so the result holds only real arguments; an argc of 0 or 1 gives an empty
// list.
std::vector<std::string> launch_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(base::lossy_utf8(argv[i]));
  return arguments;
}

// Does not return: a normal end goes through _Exit below, and the failure paths leave the process
// as well.
void run(int argc, char** argv) {
  shell::gtk::prepare_toolkit_environment();
  shell::AppContext context = build_app_context();
  crash_reporting::start_crash_reporting(crash_reporting::built_in_settings(context.version));
  const auto arguments = launch_arguments(argc, argv);
  auto launch_paths = books::collect_epub_paths(arguments);
  // The end-to-end harness starts the program with this flag; only then may
  // WebDriver drive the window.
  const bool automation = std::find(arguments.begin(), arguments.end(), "--automation") != arguments.end();
  // Puts the program path back in front of the arguments; with an argc of 0 the first element is
  // an empty string, so the positions after it still hold.
  std::vector<std::string> command_line{base::lossy_utf8(argc > 0 ? argv[0] : "")};
  command_line.insert(command_line.end(), arguments.begin(), arguments.end());

  shell::AppBuilder builder;
  builder.manage_shared(std::shared_ptr<tts::TtsState>(tts::new_tts_state()));
  builder.manage_shared(std::make_shared<tts_pipeline::TtsPipelineState>());
  // The launch paths wait in this state until take_pending_paths empties the queue, so books named
  // at launch are kept while no page is listening yet.
  builder.manage_shared(std::make_shared<books::ExternalOpenState>(std::move(launch_paths)));
  for (auto& plugin : launch_plugins(command_line)) builder.plugin(std::move(plugin));

  auto registry = std::make_shared<CommandRegistry>();
  register_builtin_commands(*registry);
  tts::register_speech_commands(*registry);
  tts_pipeline::register_pipeline_commands(*registry);
  registry->add("read_epub_file", books::read_epub_file);
  registry->add("calculate_file_hash", books::calculate_file_hash);
  registry->add("take_webview_health_report", books::take_webview_health_report_command);
  // The handler holds its own shared_ptr, which keeps the registry alive after this function's
  // local copy is gone.
  builder.invoke_handler(
      [registry](shell::Invocation& call, shell::App& app) { return invoke_handler(call, app, *registry); });
  // A failed set-up is fatal: reported first, like every fatal fault.
  builder.setup([](shell::App& app) -> base::Expected<void> {
    if (auto done = setup_app(app); !done) crash_reporting::fatal("Failed to setup app: " + done.error());
    return {};
  });

  // The main loop lives as long as the process. A second launch ends inside
  // the build (single instance), before the display is opened.
  auto* loop = new shell::gtk::GtkMainLoop();
  auto built = builder.build(std::move(context), *loop);
  if (!built) crash_reporting::fatal("error while building the application: " + built.error());
  // A reference into `built`, which therefore has to stay in place for as long as `app` is used.
  std::unique_ptr<shell::App>& app = *built;
  app->set_capability_check(shell::capability::command_check(shell::capability::builtin_allow_list()));
  if (!shell::gtk::init_toolkit(argc, argv)) {
    std::fprintf(stderr, "cannot open the display\n");
    std::exit(1);
  }
  shell::gtk::ShellOptions shell_options;
  auto application = std::any_cast<std::shared_ptr<const ovrel::config::ApplicationContext>>(
      app->context().extra.at(kApplicationContextKey));
  // The captured pointer keeps the embedded assets alive for as long as the window system may ask
  // for a page.
  shell_options.resolver = [application](std::string_view url) {
    auto asset = ovrel::config::serve_asset(*application, url);
    return shell::HttpResponse{asset.status, std::move(asset.headers), std::move(asset.body)};
  };
  shell_options.website_data = app->paths().local_data / "EBWebView";
  shell_options.automation = automation;
  if (const auto& icon = application->default_window_icon) {
    shell_options.default_icon = shell::WindowIcon{icon->width, icon->height, icon->pixels};
  }
  // The window system is given a reference to the app, and `shell_options` is moved from here, so
  // every option has to be set above this line.
  app->set_window_system(std::make_shared<shell::gtk::GtkWindowSystem>(*app, std::move(shell_options)));
  shell::gtk::quit_on_signals(*app);
  app->run();
  // _Exit skips atexit handlers, static destructors and the flushing of stdio buffers, so buffered
  // output has to be written out first.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace app
