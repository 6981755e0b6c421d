/*
 * Gives tests control over window requests. Each create_window call returns the same FakeWindow
 * under the label last asked for, so its record carries on across creations until a test clears
 * it. Tests keep the system and read the record through its window member.
 */
#pragma once
// A window system without a display: it hands out one window that records
// what is asked of it, and remembers the options it was created with.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/window.h"

namespace app_test {

class FakeWindow final : public shell::Window {
 public:
  const std::string& label() const override { return label_; }
  base::Expected<void> show() override { return record("show"); }
  base::Expected<void> unminimize() override { return record("unminimize"); }
  base::Expected<void> set_focus() override { return record("set_focus"); }
  shell::WindowPlacement placement() const override { return {}; }
  void restore(const shell::WindowPlacement&, unsigned) override {}

  std::vector<std::string> calls;
  // Makes later show, unminimize and set_focus requests fail; set it back to false to let them
  // succeed again.
  bool refuse = false;

 private:
  // Lets create_window write the private label_.
  friend class FakeWindowSystem;
  base::Expected<void> record(const char* call) {
    // Recorded before the refusal, so a test can see failed attempts as well.
    calls.push_back(call);
    if (refuse) return base::unexpected(std::string("refused"));
    return {};
  }
  std::string label_ = "main";
};

class FakeWindowSystem final : public shell::WindowSystem {
 public:
  std::optional<shell::Monitor> primary_monitor() const override { return std::nullopt; }
  std::vector<shell::Monitor> monitors() const override { return {}; }
  base::Expected<std::shared_ptr<shell::Window>> create_window(const shell::WindowOptions& options) override {
    created.push_back(options);
    window->label_ = options.label;
    return std::shared_ptr<shell::Window>(window);
  }
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::vector<shell::WindowOptions> created;
};

}  // namespace app_test
