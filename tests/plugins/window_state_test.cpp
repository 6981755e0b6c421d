/*
 * Checks window placement in three layers: planning a restore from saved values and monitors,
 * reading and writing the JSON state file, and the plugin that joins both inside an app. The first
 * two call the library functions directly. The last needs its state file on disk before the window
 * is created, then compares what the fake window was told to restore and what closing it wrote
 * back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/plugins/window_state.h"

namespace {

// Records what it is told to restore and reports whatever placement a test puts in `current`.
class FakeWindow final : public shell::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  base::Expected<void> show() override { return {}; }
  base::Expected<void> unminimize() override { return {}; }
  base::Expected<void> set_focus() override { return {}; }
  shell::WindowPlacement placement() const override { return current; }
  void restore(const shell::WindowPlacement& placement, unsigned flags) override {
    restored = placement;
    restored_flags = flags;
  }

  shell::WindowPlacement current;
  // Stays empty until `restore` runs, so a test can tell a missing call from one with default
  // values.
  std::optional<shell::WindowPlacement> restored;
  unsigned restored_flags = 0;

 private:
  std::string label_;
};

class FakeWindowSystem final : public shell::WindowSystem {
 public:
  std::optional<shell::Monitor> primary_monitor() const override { return monitor; }
  std::vector<shell::Monitor> monitors() const override { return {monitor}; }
  base::Expected<std::shared_ptr<shell::Window>> create_window(const shell::WindowOptions& options) override {
    // Takes just the label from the options, so a size seen later in the window must have come
    // through `restore`.
    last = std::make_shared<FakeWindow>(options.label);
    return std::shared_ptr<shell::Window>(last);
  }
  shell::Monitor monitor{0, 0, 1366, 768, 1};
  std::shared_ptr<FakeWindow> last;
};

TEST(WindowState, PlansNeverHideTheWindowNorPlaceItOffEveryMonitor) {
  const std::vector<shell::Monitor> monitors = {{0, 0, 1920, 1080, 1}, {1920, 0, 1280, 1024, 1}};
  // x = 2000 lies on the second monitor, which spans 1920 to 3200, so the position survives.
  shell::WindowPlacement saved{2000, 100, 900, 600, false, false, /*visible=*/false, true};
  auto plan = shell::plan_restore(saved, shell::kStateAll, monitors);
  EXPECT_TRUE(plan.placement.visible);
  EXPECT_EQ(plan.flags, unsigned(shell::kStateAll & ~shell::kStateVisible));

  saved.x = 3300;  // the second monitor ends at 3200
  plan = shell::plan_restore(saved, shell::kStateAll, monitors);
  EXPECT_FALSE(plan.flags & shell::kStatePosition);
  EXPECT_TRUE(plan.flags & shell::kStateSize);

  // x is still 3300, so with a zero width neither requested flag remains.
  saved.width = 0;
  plan = shell::plan_restore(saved, shell::kStateSize | shell::kStatePosition, monitors);
  EXPECT_EQ(plan.flags, 0u);
}

TEST(WindowState, TheFileKeepsEveryLabelAndSkipsBrokenEntries) {
  const auto file = std::filesystem::temp_directory_path() / ("window-state-" + std::to_string(::getpid())) / "s.json";
  ASSERT_TRUE(shell::write_window_states(file, {{"main", {1, 2, 900, 600, true, false, true, false}}}));
  auto states = shell::read_window_states(file);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states["main"].width, 900);
  EXPECT_TRUE(states["main"].maximized);
  EXPECT_FALSE(states["main"].decorated);

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next read.
  std::ofstream(file) << R"({"main": {"width": "wide"}, "other": {"width": 10, "height": 20, "x": 0, "y": 0}})";
  states = shell::read_window_states(file);
  // Uses `count` because `operator[]` would insert a missing label.
  EXPECT_EQ(states.count("main"), 0u);
  EXPECT_EQ(states["other"].height, 20);
  std::ofstream(file) << "not json";
  EXPECT_TRUE(shell::read_window_states(file).empty());
  std::filesystem::remove_all(file.parent_path());
}

TEST(WindowState, APluginRestoresANewWindowAndSavesItWhenItCloses) {
  const auto config = std::filesystem::temp_directory_path() / ("window-state-app-" + std::to_string(::getpid()));
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  shell::QueueMainLoop loop;
  shell::Runtime runtime({.worker_threads = 1});
  shell::AppBuilder builder;
  builder.plugin(std::make_unique<shell::WindowStatePlugin>());
  auto app = std::move(*builder.build({"com.quendral.test", "Ovrel", "0", {}}, loop, runtime));
  auto system = std::make_shared<FakeWindowSystem>();
  app->set_window_system(system);
  const auto file = config / "com.quendral.test" / ".window-state.json";
  ASSERT_TRUE(shell::write_window_states(file, {{"main", {40, 30, 900, 600, false, false, false, true}}}));

  // Asks for 1280 by 720, so the 900 by 600 checked below can come from the file alone. The saved
  // rectangle ends at 940, 630, inside the 1366 by 768 monitor, which keeps the position flag.
  ASSERT_TRUE(app->create_window({"main", "app://localhost/", "Ovrel", 1280, 720, true}));
  ASSERT_TRUE(system->last->restored);
  EXPECT_EQ(system->last->restored->width, 900);
  EXPECT_EQ(system->last->restored->height, 600);
  EXPECT_TRUE(system->last->restored_flags & shell::kStatePosition);

  // Must be set before `window_closing`, which saves the placement the window reports then.
  system->last->current = {10, 20, 1000, 700, false, false, true, true};
  app->window_closing(*system->last);
  EXPECT_EQ(shell::read_window_states(file)["main"].width, 1000);
  std::filesystem::remove_all(config);
}

}  // namespace
