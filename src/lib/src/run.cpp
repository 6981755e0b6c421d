#include "app/run.h"

#include <pthread.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "app/dispatcher.h"
#include "crash_reporting/crash_reporting.h"
#include "device_layout/device_layout.h"
#include "file/book_files.h"
#include "file/external_open.h"
#include "tts/commands.h"
#include "file/webview_health.h"
#include "mobile_tts/mobile_tts.h"
#include "tts/state.h"

namespace app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(bytes.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), i, length, c);
    if (c < 0) c = 0xFFFD;
    char buffer[4];
    int32_t n = 0;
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
        try {
          slot->context = generate_app_context();
        } catch (...) {
          slot->failed = true;
        }
        return nullptr;
      },
      &slot);
  pthread_attr_destroy(&attributes);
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

std::vector<std::unique_ptr<shell::Plugin>> launch_plugins() {
  std::vector<std::unique_ptr<shell::Plugin>> plugins;
  for (std::string_view name : {"clipboard-manager", "os", "store", "fs", "dialog", "notification", "opener",
                                "mobile-tts", "device-layout", "upload", "single-instance", "deep-link"}) {
    if (name == mobile_tts::kPluginName) {
      plugins.push_back(mobile_tts::make_plugin());
    } else if (name == device_layout::kPluginName) {
      plugins.push_back(device_layout::make_plugin());
    } else {
      plugins.push_back(std::make_unique<shell::NamedPlugin>(std::string(name)));
    }
  }
  return plugins;
}

}  // namespace

std::vector<std::string> launch_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(lossy_utf8(argv[i]));
  return arguments;
}

shell::Expected<void> setup_app(shell::App& app) {
  for (const char* name : {"window-state", "updater", "process"}) {
    if (auto done = app.register_plugin(std::make_unique<shell::NamedPlugin>(name)); !done) return done;
  }
  return {};
}

void run(int argc, char** argv) {
  shell::AppContext context = build_context_on_large_stack();
  crash_reporting::start_crash_reporting(crash_reporting::built_in_settings(context.version));
  auto launch_paths = file::collect_epub_paths(launch_arguments(argc, argv));

  shell::AppBuilder builder;
  builder.manage_shared(std::shared_ptr<tts::TtsState>(tts::new_tts_state()));
  builder.manage_shared(std::make_shared<tts::TtsPipelineState>());
  builder.manage_shared(std::make_shared<file::ExternalOpenState>(std::move(launch_paths)));
  for (auto& plugin : launch_plugins()) builder.plugin(std::move(plugin));

  auto registry = std::make_shared<CommandRegistry>();
  register_builtin_commands(*registry);
  tts::register_speech_commands(*registry);
  registry->add("read_epub_file", file::read_epub_file);
  registry->add("calculate_file_hash", file::calculate_file_hash);
  registry->add("take_webview_health_report", file::take_webview_health_report_command);
  builder.invoke_handler(
      [registry](shell::Invocation& call, shell::App& app) { return invoke_handler(call, app, *registry); });
  builder.setup(setup_app);

  // The main loop lives as long as the process.
  auto* loop = new shell::QueueMainLoop();
  auto built = builder.build(std::move(context), *loop);
  if (!built) {
    std::fprintf(stderr, "error while building the application: %s\n", built.error().c_str());
    std::exit(1);
  }
  std::unique_ptr<shell::App>& app = *built;
  app->run();
  std::_Exit(0);
}

}  // namespace app
