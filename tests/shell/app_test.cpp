/*
 * Drives an app built by AppBuilder through its commands, plugins, events, setup hook and typed
 * states, using a real queue loop and runtime. A command goes in through invoke(), is routed to
 * the handler or to a named plugin, and comes back through the call's responder. Events take
 * another path: they are emitted on one thread and delivered to sinks while the loop runs. The
 * tests that send commands do not run the loop, so those replies must arrive without it.
 */
#include "shell/app.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

// Writes its init calls to a log shared with the test, which makes the order across several
// plugins visible. The log is held by reference and must outlive the plugin.
class RecordingPlugin : public shell::Plugin {
 public:
  RecordingPlugin(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  std::string_view name() const override { return name_; }
  base::Expected<void> init(shell::App&) override {
    log_.push_back("init " + name_);
    return {};
  }
  // Receives the command with the "plugin:<name>|" part already removed. Returning false leaves
  // the call unanswered here, and the caller then gets the "has no command" failure.
  bool handle(std::string_view command, shell::Invocation& call, shell::App&) override {
    if (command != "ping") return false;
    call.responder.reply(shell::Reply::json(nlohmann::json("pong from " + name_)));
    return true;
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

// Has no lock, so the test reads seen only after the loop has stopped and the emitting thread has
// been joined.
class EventLog : public shell::EventSink {
 public:
  void deliver(const std::string& event, const std::string& payload) override { seen.push_back(event + payload); }
  std::vector<std::string> seen;
};

// Turns the callback reply into a return value by blocking on a future. A call that is never
// answered hangs the test here, and a second reply would make set_value throw.
shell::Reply invoke(shell::App& app, std::string command) {
  std::promise<shell::Reply> reply;
  shell::Invocation call;
  call.command = std::move(command);
  call.responder = shell::Responder([&](shell::Reply r) { reply.set_value(std::move(r)); });
  app.invoke(std::move(call));
  return reply.get_future().get();
}

shell::AppContext test_context() {
  shell::AppContext context;
  context.identifier = "test.app";
  return context;
}

// Declared first in the tests that use it, so it is destroyed last, after the builder and app that
// use its loop, runtime and log.
struct Fixture {
  shell::QueueMainLoop loop;
  shell::Runtime runtime{{.worker_threads = 1}};
  std::vector<std::string> log;
};

}  // namespace

TEST(App, PluginsInitialiseInRegistrationOrderAndAnswerTheirCommands) {
  Fixture f;
  shell::AppBuilder builder;
  // Registered as b, then a, so that sorting by name would give a different log from registration
  // order.
  builder.plugin(std::make_unique<RecordingPlugin>("b", f.log)).plugin(std::make_unique<RecordingPlugin>("a", f.log));
  builder.invoke_handler([](shell::Invocation& call, shell::App&) {
    if (call.command != "hello") return false;
    call.responder.reply(shell::Reply::json(nlohmann::json("hi")));
    return true;
  });
  auto app = builder.build(test_context(), f.loop, f.runtime);
  ASSERT_TRUE(app);
  EXPECT_EQ(f.log, (std::vector<std::string>{"init b", "init a"}));

  // Reply text is serialised JSON, hence the quotes inside the expected string.
  EXPECT_EQ(invoke(**app, "hello").text, "\"hi\"");
  EXPECT_EQ(invoke(**app, "plugin:a|ping").text, "\"pong from a\"");

  const std::vector<std::pair<std::string, std::string>> failures = {
      {"Hello", "Command Hello not found"},
      {"hello ", "Command hello  not found"},
      {"plugin:a|nope", "plugin a has no command nope"},
      {"plugin:zz|ping", "plugin zz not found"},
  };
  // Command names match exactly: a capital letter or a trailing space is enough to miss "hello".
  // The space is kept in the message, which gives two spaces before "not".
  for (const auto& [command, message] : failures) {
    auto reply = invoke(**app, command);
    EXPECT_EQ(reply.kind, shell::Reply::Kind::Failure) << command;
    EXPECT_EQ(reply.text, message);
  }
}

TEST(App, ACommandThatThrowsFailsItsCallInsteadOfEndingTheProcess) {
  Fixture f;
  shell::AppBuilder builder;
  // Throws before replying, so the failure that invoke() receives has to come from the app, built
  // from the command name and the exception's text.
  builder.invoke_handler([](shell::Invocation&, shell::App&) -> bool { throw std::length_error("vector too long"); });
  auto app = builder.build(test_context(), f.loop, f.runtime);
  ASSERT_TRUE(app);
  auto reply = invoke(**app, "anything");
  EXPECT_EQ(reply.kind, shell::Reply::Kind::Failure);
  EXPECT_EQ(reply.text, "command anything failed: vector too long");
}

TEST(App, CapabilityCheckRunsBeforeThePluginSeesTheCall) {
  Fixture f;
  shell::AppBuilder builder;
  builder.plugin(std::make_unique<RecordingPlugin>("a", f.log));
  auto app = builder.build(test_context(), f.loop, f.runtime);
  ASSERT_TRUE(app);
  (*app)->set_capability_check(
      [](const shell::Invocation&, std::string_view plugin, std::string_view command) -> std::optional<std::string> {
        return "a.ping not allowed: " + std::string(plugin) + "|" + std::string(command);
      });
  // The plugin would have answered "pong from a"; getting the check's text instead shows that the
  // call was refused first.
  EXPECT_EQ(invoke(**app, "plugin:a|ping").text, "a.ping not allowed: a|ping");
}

TEST(App, EventsReachSinksOnTheLoopInEmitOrder) {
  Fixture f;
  auto app = shell::AppBuilder().build(test_context(), f.loop, f.runtime);
  ASSERT_TRUE(app);
  auto sink = std::make_shared<EventLog>();
  (*app)->add_event_sink(sink);
  std::thread emitter([&] {
    for (int i = 0; i < 100; ++i) (*app)->emit("e", i);
    // Posted to the queue, not called directly, so that the quit lines up behind the events
    // already emitted. Quitting at once could stop the loop with deliveries still waiting.
    f.loop.post([&] { f.loop.quit(); });
  });
  f.loop.run();
  // Must come before the ASSERT below, which returns early on failure; destroying a thread that is
  // still joinable ends the process.
  emitter.join();
  ASSERT_EQ(sink->seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(sink->seen[i], "e" + std::to_string(i));
}

TEST(App, SetupHookRunsOnTheLoopAndMayRegisterPlugins) {
  Fixture f;
  shell::AppBuilder builder;
  // A default id stands for no thread, so the later comparison also fails if the hook never ran.
  std::thread::id hook_thread;
  builder.setup([&](shell::App& app) -> base::Expected<void> {
    hook_thread = std::this_thread::get_id();
    // The result is kept until after quit(), so the loop is told to stop even when registration
    // fails.
    auto done = app.register_plugin(std::make_unique<RecordingPlugin>("late", f.log));
    app.main_loop().quit();
    return done;
  });
  auto app = builder.build(test_context(), f.loop, f.runtime);
  ASSERT_TRUE(app);
  (*app)->run();
  EXPECT_EQ(hook_thread, std::this_thread::get_id());
  EXPECT_EQ(f.log, (std::vector<std::string>{"init late"}));
  // A second plugin with the same name is refused.
  EXPECT_FALSE((*app)->register_plugin(std::make_unique<RecordingPlugin>("late", f.log)));
}

struct Counter {
  int value = 0;
};

TEST(AppDeathTest, RegisteringOneStateTypeTwiceEndsTheProcessNamingTheType) {
  // The block runs in a child process, so the test program survives. The pattern may match
  // anywhere in the child's error output.
  EXPECT_DEATH(
      {
        shell::AppBuilder builder;
        builder.manage(Counter{1});
        builder.manage(Counter{2});
      },
      "Counter");
}

TEST(App, StatesAreFoundByType) {
  Fixture f;
  shell::AppBuilder builder;
  builder.manage(Counter{7});
  auto app = builder.build(test_context(), f.loop, f.runtime);
  ASSERT_TRUE(app);
  EXPECT_EQ((*app)->state<Counter>().value, 7);
  // Asking for a type that was never managed gives a null pointer here.
  EXPECT_EQ((*app)->try_state<std::string>(), nullptr);
}
