/*
 * Starts the application and stays in charge until the process ends. run builds the application
 * context on a thread of its own, turns the arguments into valid UTF-8, and hands shared state,
 * plugins, the command handler and the set-up hook to a builder. Only after a successful build
 * does it open the display, attach the window system and enter the main loop. The order matters:
 * the window system needs the built application, and the build is where a second launch ends.
 */
#include "app/run.h"

#include <pthread.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "app/dispatcher.h"
#include "file/external_open.h"
#include "file/second_instance.h"
#include "shell/deep_link.h"
#include "shell/gtk/main_loop.h"
#include "shell/gtk/window_system.h"
#include "shell/single_instance.h"
#include "tts/state.h"

namespace app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// The URL schemes of the application's deep links.
const std::vector<std::string> kDeepLinkSchemes = {"ovrel"};

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(bytes.size());
  while (i < length) {
    UChar32 c;
    // Moves i past the character, or past a malformed sequence, for which c is negative: the bytes
    // "a", 0xFF, "b" give "a", U+FFFD, "b".
    U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), i, length, c);
    if (c < 0) c = 0xFFFD;
    char buffer[4];
    int32_t n = 0;
    // This macro checks no bounds. Four bytes are enough, as c is a valid code point or U+FFFD by
    // now.
    U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buffer), n, c);
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

shell::AppContext generate_app_context() {
  shell::AppContext context;
  context.identifier = "com.quendral";
  context.product_name = "Ovrel";
  context.version = "0.1.58";
  return context;
}

// Builds the application context on a thread with an 8 MiB stack and waits for it.
shell::AppContext build_context_on_large_stack() {
  // Lives on the waiting function's stack; the join below keeps it alive for as long as the thread
  // writes to it.
  struct Slot {
    std::optional<shell::AppContext> context;
    bool failed = false;
  } slot;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        auto* slot = static_cast<Slot*>(raw);
        pthread_setname_np(pthread_self(), "app-context");
        // An exception that left the thread's function would terminate the process, so it is
        // passed on as a flag.
        try {
          slot->context = generate_app_context();
        } catch (...) {
          slot->failed = true;
        }
        return nullptr;
      },
      &slot);
  pthread_attr_destroy(&attributes);
  // pthread functions return the error number instead of setting errno.
  if (created != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(created));
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (slot.failed || !slot.context) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    std::exit(101);
  }
  return std::move(*slot.context);
}

std::string working_folder() {
  // With an error_code the call does not throw; a working folder that has been deleted gives an
  // empty string.
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

// The twelve plugins, in the order they are initialised.
std::vector<std::unique_ptr<shell::Plugin>> launch_plugins(const std::vector<std::string>& command_line) {
  std::vector<std::unique_ptr<shell::Plugin>> plugins;
  for (const char* name : {"clipboard-manager", "os", "store", "fs", "dialog", "notification", "opener",
                           "mobile-tts", "device-layout", "upload"}) {
    plugins.push_back(std::make_unique<shell::NamedPlugin>(name));
  }
  // Both remaining plugins get the full command line, program path first, unlike launch_arguments,
  // which leaves the path out.
  plugins.push_back(std::make_unique<shell::SingleInstancePlugin>(
      shell::SecondLaunch{command_line, working_folder()}, file::on_second_instance));
  plugins.push_back(std::make_unique<shell::DeepLinkPlugin>(kDeepLinkSchemes, command_line));
  return plugins;
}

}  // namespace

std::vector<std::string> launch_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(lossy_utf8(argv[i]));
  return arguments;
}

void run(int argc, char** argv) {
  shell::AppContext context = build_context_on_large_stack();
  const auto arguments = launch_arguments(argc, argv);
  auto launch_paths = file::collect_epub_paths(arguments);
  // WebKitWebDriver starts the program with this flag; only then may it drive the window.
  const bool automation = std::find(arguments.begin(), arguments.end(), "--automation") != arguments.end();
  // Without any argv the first entry is an empty string, so the arguments still begin at index 1.
  std::vector<std::string> command_line{lossy_utf8(argc > 0 ? argv[0] : "")};
  command_line.insert(command_line.end(), arguments.begin(), arguments.end());

  shell::AppBuilder builder;
  builder.manage_shared(std::shared_ptr<tts::TtsState>(tts::new_tts_state()));
  builder.manage_shared(std::make_shared<tts::TtsPipelineState>());
  builder.manage_shared(std::make_shared<file::ExternalOpenState>(std::move(launch_paths)));
  for (auto& plugin : launch_plugins(command_line)) builder.plugin(std::move(plugin));

  auto registry = std::make_shared<CommandRegistry>();
  register_builtin_commands(*registry);
  // The handler holds its own share of the registry, so the commands live as long as the handler
  // does.
  builder.invoke_handler(
      [registry](shell::Invocation& call, shell::App& app) { return invoke_handler(call, app, *registry); });
  builder.setup(setup_app);

  // The main loop lives as long as the process. A second launch ends inside
  // the build (single instance), before the display is opened.
  auto* loop = new shell::gtk::GtkMainLoop();
  // The application stays inside this local result, and app below is only a reference into it.
  auto built = builder.build(std::move(context), *loop);
  if (!built) {
    std::fprintf(stderr, "error while building the application: %s\n", built.error().c_str());
    std::exit(1);
  }
  std::unique_ptr<shell::App>& app = *built;
  if (!shell::gtk::init_toolkit(argc, argv)) {
    std::fprintf(stderr, "cannot open the display\n");
    std::exit(1);
  }
  shell::gtk::ShellOptions shell_options;
  shell_options.resolver = builtin_page;
  // The paths come from the built application, so the options cannot be filled in any earlier.
  shell_options.website_data = app->paths().local_data / "EBWebView";
  shell_options.automation = automation;
  app->set_window_system(std::make_shared<shell::gtk::GtkWindowSystem>(*app, std::move(shell_options)));
  shell::gtk::quit_on_signals(*app);
  app->run();
  // _Exit runs no destructors or atexit handlers and flushes no streams, so buffered output has to
  // be written here. The application and its plugins are not torn down; whatever they must save
  // has to be saved before app->run() returns.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace app
