#pragma once
// The thread that owns the window: work posted from any thread runs there, in
// the order it was posted.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace shell {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Queues `work` to run on the loop's thread; callable from any thread.
  virtual void post(std::function<void()> work) = 0;
  virtual bool on_loop_thread() const = 0;
  // Runs the loop on the calling thread until quit().
  virtual void run() = 0;
  virtual void quit() = 0;
};

// A plain queue-and-thread loop, for headless use and tests.
class QueueMainLoop final : public MainLoop {
 public:
  void post(std::function<void()> work) override;
  bool on_loop_thread() const override;
  void run() override;
  void quit() override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::thread::id loop_thread_;
  bool quitting_ = false;
};

}  // namespace shell
