/*
 * Runs commands through a real App, main loop and worker runtime, and checks the replies. Harness
 * owns these parts; its call() posts an invocation to the loop, blocks until the first reply and
 * counts later ones too. Tests change the registry, the shared TTS state or the window system and
 * then compare reply text, which is JSON on success and a plain message on failure.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "file/external_open.h"
#include "shell/args.h"
#include "tts/state.h"

namespace {

using json = nlohmann::json;

// app is declared after the loop, runtime and registry it works with, so it is destroyed before
// them.
struct Harness {
  shell::QueueMainLoop loop;
  shell::Runtime runtime{{.worker_threads = 2}};
  app::CommandRegistry registry;
  std::shared_ptr<tts::TtsState> tts = tts::new_tts_state();
  std::unique_ptr<shell::App> app;

  Harness() { app::register_builtin_commands(registry); }

  // The handler reaches the registry through this, so commands a test adds after constructing the
  // harness are found too. The TTS state is shared rather than handed over, which lets a test
  // write to it directly.
  void build() {
    shell::AppBuilder builder;
    builder.manage_shared(tts);
    builder.manage_shared(std::make_shared<file::ExternalOpenState>(std::vector<std::string>{"a.epub"}));
    builder.invoke_handler(
        [this](shell::Invocation& call, shell::App& a) { return app::invoke_handler(call, a, registry); });
    shell::AppContext context;
    context.identifier = "test.app";
    app = std::move(*builder.build(std::move(context), loop, runtime));
  }

  // Calls `command` from the loop thread, as the window does, and waits for
  // its reply; counts every reply the call gets.
  shell::Reply call(const std::string& command, const std::string& body = "{}", bool from_window = true) {
    // Building waits for the first call; a test that needs the app earlier calls build() itself.
    if (!app) build();
    auto reply = std::make_shared<std::promise<shell::Reply>>();
    // Shared, because both the stopper thread and the return statement read the result.
    auto done = reply->get_future().share();
    // Locals can be captured by reference because call() does not return before this task has run.
    // The promise is captured by value, since the responder may outlive the call.
    loop.post([&, reply] {
      shell::Invocation invocation;
      invocation.command = command;
      invocation.webview_is_window = from_window;
      invocation.payload = shell::parse_args(body).value;
      // A promise accepts one value and throws on a second, so only the first reply sets it and
      // later ones are just counted.
      auto first = std::make_shared<std::atomic<bool>>(true);
      invocation.responder = shell::Responder([this, reply, first](shell::Reply r) {
        ++replies;
        if (first->exchange(false)) reply->set_value(std::move(r));
      });
      app->invoke(std::move(invocation));
    });
    // loop.run() occupies this thread and the reply may come from a worker, so another thread has
    // to wait for it and end the loop.
    std::thread stopper([&] {
      done.wait();
      loop.quit();
    });
    loop.run();
    stopper.join();
    return done.get();
  }

  // Atomic because replies can arrive on the loop thread or on a worker.
  std::atomic<int> replies = 0;
};

std::string text_of(const shell::Reply& reply) { return reply.text; }

}  // namespace

TEST(Dispatcher, NamesMatchExactly) {
  Harness h;
  // A change of case or a trailing space is enough to miss, and the message repeats the name
  // exactly as sent.
  for (const std::string name : {"Local_summarize", "local_summarize ", "nope", "plugin"}) {
    auto reply = h.call(name);
    EXPECT_EQ(reply.kind, shell::Reply::Kind::Failure);
    EXPECT_EQ(reply.text, "Command " + name + " not found");
  }
}

TEST(Dispatcher, MainThreadCommandsRunOnTheLoopAndTaskCommandsNever) {
  Harness h;
  std::thread::id loop_thread, main_command_thread, task_command_thread;
  h.registry.add("take_webview_health_report", [&](shell::Invocation call, shell::App& app) {
    main_command_thread = std::this_thread::get_id();
    EXPECT_TRUE(app.main_loop().on_loop_thread());
    call.responder.reply(shell::Reply::null());
  });
  h.registry.add("read_epub_file", [&](shell::Invocation call, shell::App& app) {
    task_command_thread = std::this_thread::get_id();
    EXPECT_FALSE(app.main_loop().on_loop_thread());
    call.responder.reply(shell::Reply::null());
  });
  // Runs once the first call below starts the loop, and records which thread executes posted work.
  h.loop.post([&] { loop_thread = std::this_thread::get_id(); });
  h.call("take_webview_health_report");
  h.call("read_epub_file");
  EXPECT_EQ(main_command_thread, loop_thread);
  EXPECT_NE(task_command_thread, loop_thread);
  EXPECT_EQ(h.replies, 2);
}

TEST(Dispatcher, TaskWhoseDecodingFailsRepliesOnce) {
  Harness h;
  h.registry.add("set_active_tts_id", [](shell::Invocation call, shell::App&) {
    auto id = shell::args::u32(call, "id");
    // Replies with the decoding error and leaves, so the second reply is not reached.
    if (!id) return app::reply(call, shell::unexpected(std::move(id).error()));
    app::reply(call, json(*id));
  });
  // The quoted 7 is a JSON string, and the u32 decoder does not convert text to a number.
  auto reply = h.call("set_active_tts_id", R"({"id":"7"})");
  EXPECT_EQ(reply.text, "invalid args `id` for command `set_active_tts_id`: invalid type: string \"7\", expected u32");
  // A responder dropped without a reply would send a second, late one.
  h.runtime.shutdown();
  EXPECT_EQ(h.replies, 1);
}

TEST(Dispatcher, CommandWithoutABodyInThisBuildFailsClearly) {
  Harness h;
  auto reply = h.call("render_tts_preview", R"({"text":"hi"})");
  EXPECT_EQ(reply.kind, shell::Reply::Kind::Failure);
  // The name is recognised here, so the message differs from the "not found" one for unknown
  // names.
  EXPECT_EQ(reply.text, "render_tts_preview is not available in this build");
}

TEST(Dispatcher, LocalSummarize) {
  Harness h;
  // Sentences keep the spaces that followed them and the join adds one more: one space becomes
  // two, and two become three.
  EXPECT_EQ(text_of(h.call("local_summarize", R"({"data":"One fish swims. Two fish swim.  Red fish rest."})")),
            json("One fish swims.  Two fish swim.   Red fish rest.").dump());
  // Text with punctuation but no words gives an empty JSON string, not a failure.
  EXPECT_EQ(text_of(h.call("local_summarize", R"({"data":"  ... !? -- "})")), "\"\"");
  EXPECT_EQ(text_of(h.call("local_summarize")), "command local_summarize missing required key data");

  std::string twenty;
  for (int i = 1; i <= 20; ++i) {
    // Sentences 3, 6, 9, 12, 15 and 18 get the longer ending, so the sentences do not all have the
    // same words.
    twenty += "Sentence " + std::to_string(i) + (i % 3 ? " mentions gulls. " : " mentions gulls and the harbour. ");
  }
  const auto summary = json::parse(h.call("local_summarize", json{{"data", twenty}}.dump()).text).get<std::string>();
  // Five sentences, in their order in the text, one space added between each two.
  std::vector<int> numbers;
  for (size_t at = summary.find("Sentence "); at != std::string::npos; at = summary.find("Sentence ", at + 1)) {
    // Skips the nine characters of "Sentence "; stoi then reads the digits and stops at the next
    // space.
    numbers.push_back(std::stoi(summary.substr(at + 9)));
  }
  ASSERT_EQ(numbers.size(), 5u) << summary;
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << summary;
  // Each sentence already ends in a space before the joining one, so a full stop followed by a
  // single space must not occur.
  EXPECT_EQ(summary.find(". Sentence"), std::string::npos) << summary;
}

// A window that records the theme variant asked of it.
class ThemedWindow final : public shell::Window {
 public:
  const std::string& label() const override { return label_; }
  shell::Expected<void> show() override { return {}; }
  shell::Expected<void> unminimize() override { return {}; }
  shell::Expected<void> set_focus() override { return {}; }
  shell::WindowPlacement placement() const override { return {}; }
  void restore(const shell::WindowPlacement&, unsigned) override {}
  void set_dark_theme(bool dark) override { variants.push_back(dark); }

  std::vector<bool> variants;

 private:
  std::string label_ = "main";
};

// Hands out one window made in advance, so the test can read its record through the system after
// the app has taken it.
class ThemedWindowSystem final : public shell::WindowSystem {
 public:
  std::optional<shell::Monitor> primary_monitor() const override { return std::nullopt; }
  std::vector<shell::Monitor> monitors() const override { return {}; }
  shell::Expected<std::shared_ptr<shell::Window>> create_window(const shell::WindowOptions&) override {
    return std::shared_ptr<shell::Window>(window);
  }
  std::shared_ptr<ThemedWindow> window = std::make_shared<ThemedWindow>();
};

TEST(Dispatcher, SetTitlebarTheme) {
  Harness h;
  // Built by hand because the window system must be in place before create_window, and both come
  // before the first command.
  h.build();
  auto system = std::make_shared<ThemedWindowSystem>();
  h.app->set_window_system(system);
  ASSERT_TRUE(h.app->create_window({"main", "app://localhost/index.html", "Ovrel", 800, 600, false}));

  EXPECT_EQ(h.call("set_titlebar_theme", R"({"dark":true})").text, "null");
  EXPECT_EQ(h.call("set_titlebar_theme", R"({"dark":false})").text, "null");
  EXPECT_EQ(h.call("set_titlebar_theme").text, "command set_titlebar_theme missing required key dark");
  // The arguments are valid; the call is refused only because it does not come from a window.
  EXPECT_EQ(h.call("set_titlebar_theme", R"({"dark":true})", false).text, "current webview is not a WebviewWindow");
  // The title bar follows each accepted call; refused calls change nothing.
  EXPECT_EQ(system->window->variants, (std::vector<bool>{true, false}));
}

TEST(Dispatcher, RenderSpeedNeedsSixSecondsOfAudio) {
  Harness h;
  EXPECT_EQ(h.call("get_tts_render_speed").text, "null");
  {
    // The block releases the lock before the next command needs the same table. Both entries have
    // the ratio 0.5, so only the amount of audio, 5.9 or 6.0 seconds, tells them apart.
    auto speeds = h.tts->render_speeds.lock();
    (**speeds)[tts::TtsModel::KorvexEn35m] = {.render_seconds = 2.95, .audio_seconds = 5.9};
    (**speeds)[tts::TtsModel::Supertonic3Int8] = {.render_seconds = 3.0, .audio_seconds = 6.0};
  }
  EXPECT_EQ(h.call("get_tts_render_speed", R"({"modelId":null})").text, "null");
  // Exactly six seconds is enough: 3.0 / 6.0 gives 0.5.
  EXPECT_EQ(h.call("get_tts_render_speed", R"({"modelId":"supertonic_3_int8"})").text, "0.5");
  // Model ids are case-sensitive, and an unknown one is a failure rather than null.
  auto unknown = h.call("get_tts_render_speed", R"({"modelId":"Supertonic_3_int8"})");
  EXPECT_EQ(unknown.kind, shell::Reply::Kind::Failure);
  EXPECT_EQ(unknown.text, "Unknown TTS model id: Supertonic_3_int8");
}

TEST(Dispatcher, ExternalOpenQueueCommands) {
  Harness h;
  EXPECT_EQ(h.call("take_pending_external_epub_paths").text, R"(["a.epub"])");
  // The take above emptied the queue, so initialising returns nothing but still sets the ready
  // flag.
  EXPECT_EQ(h.call("initialize_external_open_listener").text, "[]");
  EXPECT_TRUE(h.app->state<file::ExternalOpenState>().listener_ready);
}
