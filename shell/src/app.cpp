/*
 * Connects page calls, plugins, windows and events around one main loop. AppBuilder::build moves
 * the collected parts into an App and initialises its plugins before handing it out. Calls enter
 * through invoke, which routes them to a plugin or to the application's handler and turns
 * exceptions into failure replies. Events go the other way: they are queued on the loop and
 * delivered from there to the sinks, whose list sinks_mutex_ guards.
 */
#include "shell/app.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

namespace shell {
namespace {

std::string type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // If demangling fails, the raw name is used. The demangler allocates with malloc, so its buffer
  // must go back through free, which accepts null.
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return name;
}

}  // namespace

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void StateRegistry::add_erased(const std::type_info& type, std::shared_ptr<void> state) {
  // emplace leaves an existing entry alone and reports false, so a second state of the same type
  // stops the process instead of being silently dropped.
  if (!states_.emplace(std::type_index(type), std::move(state)).second) {
    std::fprintf(stderr, "state for type '%s' is already being managed\n", type_name(type).c_str());
    std::abort();
  }
}

// The pointer is borrowed: the registry keeps ownership. Null means that no state of this type was
// added.
void* StateRegistry::find_erased(const std::type_info& type) const {
  auto it = states_.find(std::type_index(type));
  return it == states_.end() ? nullptr : it->second.get();
}

// paths_ reads the identifier from context_, not from the moved-from parameter. Members initialise
// in declaration order, so context_ must stay declared before paths_.
App::App(AppContext context, MainLoop& loop, StateRegistry states, std::vector<std::unique_ptr<Plugin>> plugins,
         InvokeHandler handler, SetupHook setup, Runtime& runtime)
    : context_(std::move(context)),
      paths_(AppPaths::from_environment(context_.identifier)),
      loop_(loop),
      runtime_(runtime),
      states_(std::move(states)),
      plugins_(std::move(plugins)),
      handler_(std::move(handler)),
      setup_(std::move(setup)) {}

void App::missing_state(const std::type_info& type) {
  std::fprintf(stderr, "state not managed: %s\n", type_name(type).c_str());
  std::abort();
}

// Runs in registration order and stops at the first failure; plugins before it have already been
// initialised.
base::Expected<void> App::init_plugins() {
  for (auto& plugin : plugins_) {
    if (auto done = plugin->init(*this); !done) {
      return base::unexpected("plugin " + std::string(plugin->name()) + ": " + done.error());
    }
  }
  return {};
}

// The plugin joins the list only after its init succeeds, so no call is routed to it before then,
// and a lookup of its own name during init finds nothing.
base::Expected<void> App::register_plugin(std::unique_ptr<Plugin> plugin) {
  if (this->plugin(plugin->name())) {
    return base::unexpected("plugin " + std::string(plugin->name()) + " is already registered");
  }
  if (auto done = plugin->init(*this); !done) {
    return base::unexpected("plugin " + std::string(plugin->name()) + ": " + done.error());
  }
  plugins_.push_back(std::move(plugin));
  return {};
}

Plugin* App::plugin(std::string_view name) const {
  for (const auto& plugin : plugins_) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

std::vector<std::string> App::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& plugin : plugins_) names.emplace_back(plugin->name());
  return names;
}

void App::invoke(Invocation call) {
  answer_faults(std::move(call), [this](Invocation& call) { route(call); });
}

void App::route(Invocation& call) {
  constexpr std::string_view prefix = "plugin:";
  // A view into call.command, so a handler that returns false must have left that string unchanged
  // for the message at the end.
  std::string_view name = call.command;
  if (name.starts_with(prefix)) {
    std::string_view rest = name.substr(prefix.size());
    // Only the first bar separates: "plugin:a|b|c" names plugin "a" and command "b|c".
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
      call.responder.reply(Reply::failure(command_not_found(name)));
      return;
    }
    const std::string plugin_name(rest.substr(0, bar));
    const std::string command(rest.substr(bar + 1));
    // Checked first, so the page learns nothing of commands it may not call.
    if (capability_check_) {
      if (auto refusal = capability_check_(call, plugin_name, command)) {
        call.responder.reply(Reply::failure(std::move(*refusal)));
        return;
      }
    }
    Plugin* target = plugin(plugin_name);
    if (!target) {
      call.responder.reply(Reply::failure("plugin " + plugin_name + " not found"));
      return;
    }
    // True means the plugin has taken the call and owes the reply, which may come later; false
    // means it does not know the command.
    if (!target->handle(command, call, *this)) {
      call.responder.reply(Reply::failure("plugin " + plugin_name + " has no command " + command));
    }
    return;
  }
  if (!handler_ || !handler_(call, *this)) {
    call.responder.reply(Reply::failure(command_not_found(name)));
  }
}

void App::emit(std::string event, const nlohmann::json& payload) { emit_text(std::move(event), json_text(payload)); }

void App::emit_text(std::string event, std::string payload_json) {
  // The task owns its event and payload, but holds a plain pointer to the App, which must outlive
  // the queued work. Sinks are copied under the lock and called without it, so a sink can add
  // another sink without deadlock.
  loop_.post([this, event = std::move(event), payload = std::move(payload_json)] {
    std::vector<std::shared_ptr<EventSink>> sinks;
    {
      std::lock_guard lock(sinks_mutex_);
      sinks = sinks_;
    }
    for (auto& sink : sinks) sink->deliver(event, payload);
  });
}

void App::add_event_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(sinks_mutex_);
  sinks_.push_back(std::move(sink));
}

void App::run() {
  // Setup is queued, so it runs inside the loop and not before it starts.
  loop_.post([this] {
    if (!setup_) return;
    if (auto done = setup_(*this); !done) {
      std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
      std::exit(1);
    }
  });
  loop_.run();
}

base::Expected<std::shared_ptr<Window>> App::create_window(const WindowOptions& options) {
  if (!window_system_) return base::unexpected(std::string("no window system"));
  if (window(options.label)) return base::unexpected("a window labelled " + options.label + " already exists");
  auto created = window_system_->create_window(options);
  if (!created) return created;
  std::shared_ptr<Window> made = *created;
  windows_.push_back(made);
  // The window is already listed and not yet shown by this method, so a plugin can find it by
  // label and set its placement before show().
  for (auto& plugin : plugins_) plugin->on_window_created(*this, *made);
  if (auto shown = made->show(); !shown) return base::unexpected(std::move(shown).error());
  return made;
}

std::shared_ptr<Window> App::window(std::string_view label) const {
  for (const auto& window : windows_) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

// Only notifies the plugins; the window stays in the list until forget_window.
void App::window_closing(Window& window) {
  for (auto& plugin : plugins_) plugin->on_window_closing(*this, window);
}

void App::forget_window(const Window& window) {
  // Compares addresses, not labels. This drops the app's reference; the window lives on while
  // others share it.
  std::erase_if(windows_, [&](const std::shared_ptr<Window>& known) { return known.get() == &window; });
}

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

// The parts are moved out, so a builder serves one build. Plugins are initialised once the App
// exists because init takes it as an argument; on failure the App is destroyed.
base::Expected<std::unique_ptr<App>> AppBuilder::build(AppContext context, MainLoop& loop, Runtime& runtime) {
  auto app = std::make_unique<App>(std::move(context), loop, std::move(states_), std::move(plugins_),
                                   std::move(handler_), std::move(setup_), runtime);
  if (auto done = app->init_plugins(); !done) return base::unexpected(std::move(done).error());
  return app;
}

}  // namespace shell
