#pragma once
// The main loop over GLib's default context (the one GTK dispatches on):
// posted work runs on the thread that created the loop, in posting order.
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "shell/main_loop.h"

typedef struct _GMainLoop GMainLoop;

namespace shell::gtk {

class GtkMainLoop final : public MainLoop {
 public:
  GtkMainLoop();
  ~GtkMainLoop() override;
  void post(std::function<void()> work) override;
  bool on_loop_thread() const override { return std::this_thread::get_id() == owner_; }
  void run() override;
  void quit() override;

 private:
  static int drain(void* self);

  std::thread::id owner_;
  GMainLoop* loop_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
};

}  // namespace shell::gtk
