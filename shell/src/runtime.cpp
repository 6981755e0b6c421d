/*
 * Runs closures on two separate pools, so that long blocking jobs do not occupy the threads that
 * serve short tasks. Fixed workers take tasks from one queue, while blocking jobs get detached
 * threads that start on demand and leave after idling. Each pool has its own mutex and condition
 * variable, and ids come from one shared counter. Shutdown ends the blocking pool first, so
 * completion callbacks can still spawn tasks, then lets the workers drain their queue and joins
 * them.
 */
#include "shell/runtime.h"

#include <pthread.h>

namespace shell {

std::string cancelled_task_message(TaskId id) { return "task " + std::to_string(id) + " was cancelled"; }

std::string failed_task_message(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& error) {
    return std::string("task failed: ") + error.what();
  } catch (...) {
    return "task failed: an unknown exception";
  }
}

Runtime::Runtime(RuntimeOptions options) : options_(options) {
  unsigned count = options_.worker_threads ? options_.worker_threads : std::thread::hardware_concurrency();
  if (count == 0) count = 2;
  workers_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    workers_.emplace_back([this, i] {
      const std::string name = "ovrel-worker-" + std::to_string(i);
      // Linux thread names hold 15 characters and a longer one is refused, hence the cut. The
      // prefix takes 13, so worker 99 keeps its number and worker 100 shows as 10.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      worker_main();
    });
  }
}

Runtime::~Runtime() { shutdown(); }

TaskId Runtime::spawn(std::function<void()> task) {
  const TaskId id = next_id_.fetch_add(1);
  {
    std::lock_guard lock(task_mutex_);
    if (stopping_) return id;  // a stopped runtime starts nothing
    tasks_.push_back(std::move(task));
  }
  task_wake_.notify_one();
  return id;
}

void Runtime::worker_main() {
  std::unique_lock lock(task_mutex_);
  while (true) {
    task_wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    // Waking with an empty queue means stopping, so tasks queued before the stop still run.
    if (tasks_.empty()) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

TaskId Runtime::submit_blocking(std::function<void()> work, std::function<void(std::optional<std::string>)> done) {
  const TaskId id = next_id_.fetch_add(1);
  std::unique_lock lock(blocking_mutex_);
  if (blocking_stopping_) {
    lock.unlock();
    done(cancelled_task_message(id));
    return id;
  }
  blocking_jobs_.push_back({id, std::move(work), std::move(done)});
  // The queue already holds the new job, so the idle count is compared with its whole length: with
  // one idle thread and two waiting jobs, 1 >= 2 fails and a thread is started unless the cap is
  // reached.
  if (idle_blocking_threads_ >= blocking_jobs_.size() || blocking_threads_ >= options_.max_blocking_threads) {
    blocking_wake_.notify_one();
    return id;
  }
  ++blocking_threads_;
  std::thread([this] {
    pthread_setname_np(pthread_self(), "ovrel-blocking");
    blocking_main();
  }).detach();
  return id;
}

void Runtime::blocking_main() {
  std::unique_lock lock(blocking_mutex_);
  while (true) {
    ++idle_blocking_threads_;
    const bool woke = blocking_wake_.wait_for(lock, options_.blocking_idle_timeout,
                                              [&] { return blocking_stopping_ || !blocking_jobs_.empty(); });
    --idle_blocking_threads_;
    if (!woke || blocking_jobs_.empty()) break;  // idle too long, or stopping
    BlockingJob job = std::move(blocking_jobs_.front());
    blocking_jobs_.pop_front();
    lock.unlock();
    job.work();
    job.done(std::nullopt);
    // Destroys the closures before the lock is taken again and a possibly long idle wait begins.
    job = {};
    lock.lock();
  }
  // Decrement and notification happen under the lock, so shutdown cannot see zero and return
  // between them.
  --blocking_threads_;
  blocking_exited_.notify_all();
}

// Must not run on a pool thread: a blocking job would wait for its own exit and a worker would
// join itself.
void Runtime::shutdown() {
  std::deque<BlockingJob> cancelled;
  {
    std::lock_guard lock(blocking_mutex_);
    if (blocking_stopping_) return;
    blocking_stopping_ = true;
    cancelled.swap(blocking_jobs_);
  }
  blocking_wake_.notify_all();
  for (auto& job : cancelled) job.done(cancelled_task_message(job.id));
  {
    std::unique_lock lock(blocking_mutex_);
    blocking_exited_.wait(lock, [&] { return blocking_threads_ == 0; });
  }
  {
    std::lock_guard lock(task_mutex_);
    stopping_ = true;
  }
  task_wake_.notify_all();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
}

std::size_t Runtime::blocking_threads() const {
  std::lock_guard lock(blocking_mutex_);
  return blocking_threads_;
}

Runtime& global_runtime() {
  static Runtime* runtime = new Runtime();  // process lifetime: never torn down
  return *runtime;
}

}  // namespace shell
