// The second-launch callback and the external-open queue, in the order the
// interface meets them.
#include <gtest/gtest.h>

#include "books/external_open.h"
#include "books/second_instance.h"
#include "dispatcher.h"
#include "fake_window_system.h"
#include "shell/plugins/deep_link.h"

namespace {

using json = nlohmann::json;

using app_test::FakeWindowSystem;

// Keeps event names and payloads in the order they are delivered.
class RecordingSink final : public shell::EventSink {
 public:
  void deliver(const std::string& event, const std::string& payload) override { events.push_back({event, payload}); }
  std::vector<std::pair<std::string, std::string>> events;
};

class SecondInstance : public ::testing::Test {
 protected:
  // The queue starts with this path, so tests that have not yet emptied it expect it first.
  void SetUp() override { start({"/first/launch.epub"}); }

  void start(std::vector<std::string> launch_paths) {
    shell::AppBuilder builder;
    builder.manage_shared(std::make_shared<books::ExternalOpenState>(std::move(launch_paths)));
    builder.plugin(std::make_unique<shell::DeepLinkPlugin>(std::vector<std::string>{"ovrel"},
                                                           std::vector<std::string>{"/usr/bin/ovrel"}));
    registry_ = std::make_shared<app::CommandRegistry>();
    app::register_builtin_commands(*registry_);
    // The handler holds its own shared reference to the registry.
    builder.invoke_handler([registry = registry_](shell::Invocation& call, shell::App& app) {
      return app::invoke_handler(call, app, *registry);
    });
    app_ = std::move(*builder.build({"com.quendral.test", "Ovrel", "0", {}}, loop_, runtime_));
    // The window system has to be set before create_window below can use it.
    app_->set_window_system(system_);
    app_->add_event_sink(sink_);
    ASSERT_TRUE(app_->create_window({"main", "app://localhost/index.html", "Ovrel", 1280, 800, true}));
    // Drops whatever was recorded during creation, so tests can compare the exact list of calls a
    // launch makes.
    system_->window->calls.clear();
  }

  // Delivers what was emitted so far.
  void drain() {
    // The quit goes behind the work already posted, so that work runs before the loop stops.
    loop_.post([this] { loop_.quit(); });
    loop_.run();
  }

  // Adds the program path in front, as in a real argument list, and drains the loop so that events
  // have reached the sink when this returns.
  void second_launch(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/ovrel");
    books::on_second_instance(*app_, std::move(args), "/somewhere");
    drain();
  }

  // Only for commands that reply before invoke returns: the loop is not run here, and the
  // responder writes to a local variable.
  json command(const std::string& name) {
    json result;
    shell::Invocation call;
    call.command = name;
    call.responder = shell::Responder([&](shell::Reply reply) {
      // A failure becomes a string starting with "failed: ", so tests can compare both outcomes
      // with a single equality check.
      result = reply.kind == shell::Reply::Kind::Json ? json::parse(reply.text) : json("failed: " + reply.text);
    });
    app_->invoke(std::move(call));
    return result;
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& [name, payload] : sink_->events) names.push_back(name + " " + payload);
    return names;
  }

  shell::QueueMainLoop loop_;
  shell::Runtime runtime_{{.worker_threads = 1}};
  std::shared_ptr<app::CommandRegistry> registry_;
  // Declared after the loop and the runtime, so it is destroyed before them.
  std::unique_ptr<shell::App> app_;
  std::shared_ptr<FakeWindowSystem> system_ = std::make_shared<FakeWindowSystem>();
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

TEST_F(SecondInstance, BeforeTheInterfaceIsReadyPathsQueueInOrderWithoutEvents) {
  second_launch({"b.epub"});
  // Only c.EPUB is added: b.epub is already queued and notes.txt is not a book.
  second_launch({"c.EPUB", "b.epub", "notes.txt"});
  EXPECT_TRUE(sink_->events.empty());
  EXPECT_EQ(command("initialize_external_open_listener"), (json{"/first/launch.epub", "b.epub", "c.EPUB"}));
  // A second initialisation answers only what came since the first.
  second_launch({"d.epub"});
  // Braces around one string make a one-element array, not a plain string.
  EXPECT_EQ(command("initialize_external_open_listener"), (json{"d.epub"}));
  EXPECT_EQ(command("take_pending_external_epub_paths"), json::array());
}

TEST_F(SecondInstance, OnceReadyEveryLaunchWithAnEpubSendsTheEvent) {
  // Sets the ready flag and also takes the first launch path, so the queue starts empty here.
  command("initialize_external_open_listener");
  second_launch({"y.epub"});
  // The payload is null: the event only announces a change, and the paths are fetched with a
  // command.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"external-epub-open null"}));
  // Already queued: the queue stays as it is, and the event still goes out.
  second_launch({"  \"y.epub\"  "});
  EXPECT_EQ(sink_->events.size(), 2u);
  EXPECT_EQ(command("take_pending_external_epub_paths"), (json{"y.epub"}));
  // No EPUB named: no event.
  second_launch({"readme.txt"});
  // With no arguments only the program path is passed, and it does not name a book.
  second_launch({});
  EXPECT_EQ(sink_->events.size(), 2u);
}

TEST_F(SecondInstance, EveryLaunchBringsTheWindowForwardEvenWhenARequestFails) {
  second_launch({});
  EXPECT_EQ(system_->window->calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  system_->window->refuse = true;
  system_->window->calls.clear();
  second_launch({"z.epub"});
  // A refused show does not keep the two later requests from being tried, and the path is queued
  // all the same.
  EXPECT_EQ(system_->window->calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_EQ(command("take_pending_external_epub_paths"), (json{"/first/launch.epub", "z.epub"}));
}

TEST_F(SecondInstance, TheProgramPathCountsAndFileUrlsBecomePaths) {
  // Called directly because second_launch would put its own program path first. Here the first
  // argument is queued like the others, unlike in a first launch, and the URL with a foreign host
  // is left out.
  books::on_second_instance(*app_, {"/opt/odd/ovrel.epub", "file:///home/a/b%20c.epub?x#y", "file://host/x.epub"}, "/");
  EXPECT_EQ(command("take_pending_external_epub_paths"),
            (json{"/first/launch.epub", "/opt/odd/ovrel.epub", "/home/a/b c.epub"}));
}

TEST_F(SecondInstance, ADeepLinkBecomesCurrentAndIsSentToThePage) {
  command("initialize_external_open_listener");
  second_launch({"ovrel://oauth?code=42"});
  // The link travels as a one-element array, and no EPUB event accompanies it.
  EXPECT_EQ(event_names(), (std::vector<std::string>{R"(deep-link://new-url ["ovrel://oauth?code=42"])"}));
  EXPECT_EQ(command("plugin:deep-link|get_current"), (json{"ovrel://oauth?code=42"}));
  // Two arguments are no link.
  second_launch({"ovrel://voice?roomId=1", "ovrel://voice?roomId=2"});
  // Still one event, the one from the single link above.
  EXPECT_EQ(sink_->events.size(), 1u);
}

TEST_F(SecondInstance, APoisonedQueueDropsTheLaunchSilently) {
  auto& state = app_->state<books::ExternalOpenState>();
  try {
    auto held = state.pending_paths.lock();
    // The exception leaves the block while held is alive, and that is what poisons the lock.
    throw std::runtime_error("fails while holding the queue");
  } catch (const std::runtime_error&) {
  }
  command("initialize_external_open_listener");
  second_launch({"y.epub"});
  // The launch returns normally without an event although the listener was initialised; only the
  // command below reports the poisoned lock.
  EXPECT_TRUE(sink_->events.empty());
  EXPECT_EQ(command("take_pending_external_epub_paths"), json("failed: poisoned lock: another task failed inside"));
}

}  // namespace
