/*
 * Runs posted work in order on the thread that calls run().
 */
#include "shell/main_loop.h"

namespace shell {

void QueueMainLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

bool QueueMainLoop::on_loop_thread() const {
  std::lock_guard lock(mutex_);
  return loop_thread_ == std::this_thread::get_id();
}

void QueueMainLoop::run() {
  std::unique_lock lock(mutex_);
  loop_thread_ = std::this_thread::get_id();
  quitting_ = false;
  while (true) {
    // Quitting does not discard work: the loop ends only once the queue is empty.
    wake_.wait(lock, [&] { return quitting_ || !queue_.empty(); });
    if (queue_.empty()) break;  // quitting with nothing left to run
    auto work = std::move(queue_.front());
    queue_.pop_front();
    // Work runs without the lock, so it can call post or quit without deadlock.
    lock.unlock();
    work();
    lock.lock();
  }
  loop_thread_ = {};
}

void QueueMainLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
  }
  wake_.notify_all();
}

}  // namespace shell
