/*
 * Lets a test send commands to plugins and wait for the answers as if they were plain function
 * calls. Harness::call wraps the command and its arguments in an Invocation whose responder
 * fulfils a promise, then blocks on the future; value builds on it for commands that must succeed.
 * Emitted events collect in an EventLog, which has its own mutex because deliveries need not come
 * from the test's thread. For effects that come without a reply, eventually polls a condition.
 */
#pragma once
// An app with the given plugins (and the resources module), its folders in a
// temporary home, the capability check installed and the main loop running
// on a thread of its own, as the window's loop would.
#include <stdlib.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/capability/allow_list.h"
#include "shell/plugins/resources.h"
#include "test_support/temp_folder.h"

class EventLog final : public shell::EventSink {
 public:
  void deliver(const std::string& event, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, nlohmann::json::parse(payload));
  }
  // Returns a copy, so the caller can walk it without the lock while more events arrive.
  std::vector<std::pair<std::string, nlohmann::json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

class Harness {
 public:
  explicit Harness(std::vector<std::unique_ptr<shell::Plugin>> plugins) {
    ::setenv("XDG_CONFIG_HOME", (temp_.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (temp_.path() / "share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (temp_.path() / "cache").c_str(), 1);
    shell::AppBuilder builder;
    for (auto& plugin : plugins) builder.plugin(std::move(plugin));
    builder.plugin(std::make_unique<shell::plugins::ResourcesPlugin>());
    shell::AppContext context;
    context.identifier = "com.test";
    context.product_name = "Ovrel";
    context.version = "0.1.58";
    auto built = builder.build(std::move(context), loop_, runtime_);
    if (!built) throw std::runtime_error(built.error());
    app_ = std::move(*built);
    app_->set_capability_check(shell::capability::command_check(shell::capability::builtin_allow_list()));
    app_->add_event_sink(events_);
    // Started last: the check and the sink are in place before the loop runs, and a throw above
    // leaves no joinable thread behind.
    loop_thread_ = std::thread([this] { loop_.run(); });
  }
  // The quit is posted so that it runs on the loop's own thread. Members outlive this body, so the
  // app and the loop still exist while the runtime shuts down.
  ~Harness() {
    loop_.post([this] { loop_.quit(); });
    loop_thread_.join();
    runtime_.shutdown();
  }

  shell::App& app() { return *app_; }
  const shell::AppPaths& paths() const { return app_->paths(); }
  const std::filesystem::path& home() const { return temp_.path(); }
  const EventLog& events() const { return *events_; }

  shell::Reply call(std::string command, const nlohmann::json& arguments = nlohmann::json::object()) {
    // Parsed the way the IPC bridge's bodies are.
    auto parsed = shell::parse_args(arguments.dump());
    if (!parsed.error.empty()) throw std::runtime_error(parsed.error);
    std::promise<shell::Reply> reply;
    auto answered = reply.get_future();
    shell::Invocation invocation;
    invocation.command = std::move(command);
    invocation.payload = std::move(parsed.value);
    invocation.responder = shell::Responder([&reply](shell::Reply r) { reply.set_value(std::move(r)); });
    app_->invoke(std::move(invocation));
    // The limit turns a command that never answers into a test error instead of a hang.
    if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      throw std::runtime_error("no reply");
    }
    return answered.get();
  }

  // The JSON value of a successful reply; a failure becomes a test error.
  nlohmann::json value(std::string command, const nlohmann::json& arguments = nlohmann::json::object()) {
    auto reply = call(command, arguments);
    if (reply.kind != shell::Reply::Kind::Json) throw std::runtime_error(command + " failed: " + reply.text);
    return nlohmann::json::parse(reply.text);
  }

 private:
  // Members are destroyed in reverse order: the app goes before the runtime and loop it was built
  // with, and the folder goes last.
  test_support::TempFolder temp_;
  shell::QueueMainLoop loop_;
  shell::Runtime runtime_{{.worker_threads = 2}};
  std::unique_ptr<shell::App> app_;
  std::shared_ptr<EventLog> events_ = std::make_shared<EventLog>();
  std::thread loop_thread_;
};

// A fold with push_back is used because unique_ptr elements cannot be copied out of an initializer
// list.
template <class... Plugins>
std::vector<std::unique_ptr<shell::Plugin>> plugins(std::unique_ptr<Plugins>... each) {
  std::vector<std::unique_ptr<shell::Plugin>> list;
  (list.push_back(std::move(each)), ...);
  return list;
}

// The condition is tested before the clock, so it runs at least once, and a success during the
// last sleep still counts.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
