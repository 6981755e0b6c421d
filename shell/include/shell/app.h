#pragma once
// The application: managed states, plugins, the command handler, events, and
// the set-up hook, tied to the main loop that owns the window.
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/expected.h"
#include "shell/ipc.h"
#include "shell/main_loop.h"
#include "shell/paths.h"
#include "shell/runtime.h"
#include "shell/window.h"

namespace shell {

class App;

// What the shell needs to know of the application before any window exists.
struct AppContext {
  std::string identifier;    // names the application's folders
  std::string product_name;  // the window title
  std::string version;
  // Configuration the shell hands on without reading (plugin settings and the
  // like), by name.
  std::map<std::string, std::any, std::less<>> extra;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called once when the application is built (or at once when registered later).
  virtual base::Expected<void> init(App&) { return {}; }
  // Takes the call and sees that it gets one reply (returns true), or returns
  // false, leaving the call untouched, for a command it does not know.
  virtual bool handle(std::string_view command, Invocation& call, App& app) = 0;
  // A window was created and is not shown yet.
  virtual void on_window_created(App&, Window&) {}
  // A window is about to close, or the application is about to quit.
  virtual void on_window_closing(App&, Window&) {}
};

// A plugin that is registered by name and knows no command yet.
class NamedPlugin final : public Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  bool handle(std::string_view, Invocation&, App&) override { return false; }

 private:
  std::string name_;
};

// Receives the events emitted to the web views; called on the main loop.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void deliver(const std::string& event, const std::string& payload_json) = 0;
};

// Takes an application command: true when it took the call (and will reply).
using InvokeHandler = std::function<bool(Invocation& call, App& app)>;
using SetupHook = std::function<base::Expected<void>(App& app)>;
// A refusal message for a plugin call, or nothing to let it through.
using CapabilityCheck = std::function<std::optional<std::string>(const Invocation& call, std::string_view plugin,
                                                                 std::string_view command)>;

class StateRegistry {
 public:
  // Ends the process, naming the type, when a state of that type exists.
  template <class T>
  void add(std::shared_ptr<T> state) {
    add_erased(typeid(T), std::move(state));
  }
  template <class T>
  T* find() const {
    return static_cast<T*>(find_erased(typeid(T)));
  }

 private:
  void add_erased(const std::type_info& type, std::shared_ptr<void> state);
  void* find_erased(const std::type_info& type) const;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

class App {
 public:
  App(AppContext context, MainLoop& loop, StateRegistry states, std::vector<std::unique_ptr<Plugin>> plugins,
      InvokeHandler handler, SetupHook setup, Runtime& runtime);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppContext& context() const { return context_; }
  const AppPaths& paths() const { return paths_; }
  MainLoop& main_loop() { return loop_; }
  Runtime& runtime() { return runtime_; }

  // The one registered state of type T; registered states live as long as the app.
  template <class T>
  T* try_state() const {
    return states_.find<T>();
  }
  template <class T>
  T& state() const {
    T* found = try_state<T>();
    if (!found) missing_state(typeid(T));
    return *found;
  }

  // Initialises the plugins in order; an error names the plugin.
  base::Expected<void> init_plugins();
  // Adds a plugin after the build (from the set-up hook) and initialises it.
  base::Expected<void> register_plugin(std::unique_ptr<Plugin> plugin);
  Plugin* plugin(std::string_view name) const;
  std::vector<std::string> plugin_names() const;

  void set_capability_check(CapabilityCheck check) { capability_check_ = std::move(check); }

  // Routes a call: "plugin:NAME|CMD" to plugin NAME after the capability check,
  // any other name to the application's handler. Replies on failure, also
  // when the handler throws (answer_faults).
  void invoke(Invocation call);

  // Sends an event to every web view, on the main loop, in the order emitted.
  void emit(std::string event, const nlohmann::json& payload);
  // The same with the payload already written as JSON text, for payloads
  // whose member order or number form is part of their contract.
  void emit_text(std::string event, std::string payload_json);
  void add_event_sink(std::shared_ptr<EventSink> sink);

  // Runs the set-up hook on the loop, then the loop itself.
  void run();

  // Windows. The window system is the toolkit's; without one (headless use)
  // no window can be created. Main loop only.
  void set_window_system(std::shared_ptr<WindowSystem> system) { window_system_ = std::move(system); }
  WindowSystem* window_system() const { return window_system_.get(); }
  // Creates the window, lets the plugins see it (the window state is
  // restored there), then shows it.
  base::Expected<std::shared_ptr<Window>> create_window(const WindowOptions& options);
  std::shared_ptr<Window> window(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const { return windows_; }
  // Tells the plugins that `window` is about to close (or the app to quit).
  void window_closing(Window& window);
  // Drops a closed window.
  void forget_window(const Window& window);

 private:
  [[noreturn]] static void missing_state(const std::type_info& type);
  void route(Invocation& call);

  AppContext context_;
  AppPaths paths_;
  MainLoop& loop_;
  Runtime& runtime_;
  StateRegistry states_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler handler_;
  SetupHook setup_;
  CapabilityCheck capability_check_;
  std::mutex sinks_mutex_;
  std::vector<std::shared_ptr<EventSink>> sinks_;
  std::shared_ptr<WindowSystem> window_system_;
  std::vector<std::shared_ptr<Window>> windows_;
};

class AppBuilder {
 public:
  template <class T>
  AppBuilder& manage(T state) {
    states_.add(std::make_shared<T>(std::move(state)));
    return *this;
  }
  template <class T>
  AppBuilder& manage_shared(std::shared_ptr<T> state) {
    states_.add(std::move(state));
    return *this;
  }
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  AppBuilder& invoke_handler(InvokeHandler handler);
  AppBuilder& setup(SetupHook hook);

  // Builds the app and initialises its plugins in registration order.
  base::Expected<std::unique_ptr<App>> build(AppContext context, MainLoop& loop, Runtime& runtime = global_runtime());

 private:
  StateRegistry states_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler handler_;
  SetupHook setup_;
};

// "Command {name} not found"
std::string command_not_found(std::string_view name);

}  // namespace shell
