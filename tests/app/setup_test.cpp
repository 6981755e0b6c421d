// The order in which the program assembles itself: the launch's plugins, and
// what the set-up hook adds once the loop runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/run.h"
#include "fake_window_system.h"
#include "shell/main_loop.h"
#include "shell/plugins/all.h"
#include "shell/runtime.h"
#include "test_support/temp_folder.h"

namespace {

// Keeps order and repeats, so one comparison with a literal list checks names, count and sequence
// together.
std::vector<std::string> names_of(const std::vector<std::unique_ptr<shell::Plugin>>& plugins) {
  std::vector<std::string> names;
  for (const auto& plugin : plugins) names.emplace_back(plugin->name());
  return names;
}

TEST(LaunchPlugins, TwelveInTheirOrderThenTheShellsOwnModules) {
  // Twelve launch plugins come first, from clipboard-manager to deep-link, then the shell's three
  // modules app, path and resources: 15 names in all. Adding or moving a plugin means changing
  // this list too.
  EXPECT_EQ(names_of(app::launch_plugins({"/usr/bin/ovrel", "a.epub"})),
            (std::vector<std::string>{"clipboard-manager", "os", "store", "fs", "dialog", "notification", "opener",
                                      "mobile-tts", "device-layout", "upload", "single-instance", "deep-link", "app",
                                      "path", "resources"}));
}

// Each test gets its own folder, loop, runtime and fake window system. The app is a local of the
// test body, so it is destroyed before these members, which it was built with.
class SetupApp : public ::testing::Test {
 protected:
  // Runs before build(), so paths taken from the XDG variables fall inside the temporary folder
  // and not in the user's own. The last argument, 1, replaces a value that is already set.
  void SetUp() override {
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      ::setenv(variable, home_.path().c_str(), 1);
    }
  }

  // The shell's own modules are there before the set-up, as in the program.
  std::unique_ptr<shell::App> build(std::vector<std::unique_ptr<shell::Plugin>> plugins = {}) {
    shell::AppBuilder builder;
    for (auto& module : shell::plugins::core_modules()) builder.plugin(std::move(module));
    for (auto& plugin : plugins) builder.plugin(std::move(plugin));
    auto built = builder.build({"com.quendral.test", "Ovrel", "0", {}}, loop_, runtime_);
    EXPECT_TRUE(built.has_value());
    (*built)->set_window_system(system_);
    return std::move(*built);
  }

  test_support::TempFolder home_;
  shell::QueueMainLoop loop_;
  shell::Runtime runtime_{{.worker_threads = 1}};
  // Shared with the app, so a test can read what was recorded in created and window->calls after
  // the set-up.
  std::shared_ptr<app_test::FakeWindowSystem> system_ = std::make_shared<app_test::FakeWindowSystem>();
};

TEST_F(SetupApp, RegistersWindowStateThenOpensMainThenUpdaterAndProcess) {
  auto app = build();
  ASSERT_TRUE(app::setup_app(*app).has_value());
  // The first three names come from build(), the last three from setup_app.
  EXPECT_EQ(app->plugin_names(),
            (std::vector<std::string>{"app", "path", "resources", "window-state", "updater", "process"}));
  ASSERT_EQ(system_->created.size(), 1u);
  const auto& options = system_->created.front();
  EXPECT_EQ(options.label, "main");
  EXPECT_EQ(options.url, "app://localhost/index.html");
  EXPECT_EQ(options.title, "Ovrel");
  EXPECT_EQ(options.width, 1280);
  EXPECT_EQ(options.height, 800);
  EXPECT_TRUE(options.centered);
  ASSERT_NE(app->window("main"), nullptr);
  EXPECT_EQ(system_->window->calls, std::vector<std::string>{"show"});
}

TEST_F(SetupApp, APluginThatCannotBeRegisteredStopsTheSetUpWithItsName) {
  // The run routine ends the process with "Failed to setup app: " and this error.
  std::vector<std::unique_ptr<shell::Plugin>> plugins;
  // "process" is the last name setup_app registers. A plugin that already holds it makes only the
  // final step fail, after the window and the updater.
  plugins.push_back(std::make_unique<shell::NamedPlugin>("process"));
  auto app = build(std::move(plugins));
  const auto done = app::setup_app(*app);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "plugin process is already registered");
  // Everything before the failing plugin is in place.
  ASSERT_NE(app->window("main"), nullptr);
  EXPECT_NE(app->plugin("updater"), nullptr);
}

}  // namespace
