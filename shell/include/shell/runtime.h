#pragma once
// The asynchronous runtime: tasks run on a fixed set of worker threads, and
// blocking work (file reads, hashing, synthesis) on a separate pool that grows
// on demand. A task waiting for blocking work holds no worker: it hands over a
// continuation that runs on a worker once the work is done.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/expected.h"

namespace shell {

using TaskId = std::uint64_t;

struct RuntimeOptions {
  unsigned worker_threads = 0;  // 0: the processor count
  unsigned max_blocking_threads = 512;
  std::chrono::milliseconds blocking_idle_timeout{10'000};
};

// The failure text for blocking work that never ran.
std::string cancelled_task_message(TaskId id);
// The failure text for blocking work that threw: "task failed: " and what it threw.
std::string failed_task_message(std::exception_ptr thrown);

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();  // shuts down
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts `task` on a worker thread. Nothing waits for it. A task that
  // answers a call catches its own exceptions (answer_faults); one that lets
  // an exception out is a fault of the program, for the crash reporter.
  TaskId spawn(std::function<void()> task);

  // Runs `work` on the blocking pool, then `then` on a worker with its result,
  // or with "task {id} was cancelled" when the runtime shut down first, or
  // with failed_task_message() when `work` threw (a failed allocation, say):
  // a fault in one job never ends the process.
  template <class T>
  TaskId spawn_blocking(std::function<T()> work, std::function<void(base::Expected<T>)> then) {
    return run_blocking<T>(std::move(work), [this, then = std::move(then)](base::Expected<T> result) mutable {
      auto held = std::make_shared<base::Expected<T>>(std::move(result));  // tasks must be copyable
      spawn([held, then = std::move(then)]() mutable { then(std::move(*held)); });
    });
  }

  // Like spawn_blocking, but `then` runs on the pool's thread right after
  // `work` (or on the thread that shuts the runtime down): for a continuation
  // as short as sending a reply, which needs no worker.
  template <class T>
  TaskId run_blocking(std::function<T()> work, std::function<void(base::Expected<T>)> then) {
    auto result = std::make_shared<std::optional<base::Expected<T>>>();
    return submit_blocking(
        [work = std::move(work), result] {
          try {
            result->emplace(work());
          } catch (...) {
            result->emplace(base::unexpected(failed_task_message(std::current_exception())));
          }
        },
        [result, then = std::move(then)](std::optional<std::string> cancelled) mutable {
          if (cancelled) {
            then(base::unexpected(std::move(*cancelled)));
            return;
          }
          then(std::move(**result));
        });
  }

  // Stops the workers after the tasks already queued; blocking work that has
  // not started is cancelled. Idempotent.
  void shutdown();

  std::size_t blocking_threads() const;

 private:
  struct BlockingJob {
    TaskId id;
    std::function<void()> work;
    // Called with no value after `work` ran, or with the cancellation text.
    std::function<void(std::optional<std::string>)> done;
  };

  TaskId submit_blocking(std::function<void()> work, std::function<void(std::optional<std::string>)> done);
  void worker_main();
  void blocking_main();

  RuntimeOptions options_;
  std::atomic<TaskId> next_id_{1};

  std::mutex task_mutex_;
  std::condition_variable task_wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;

  mutable std::mutex blocking_mutex_;
  std::condition_variable blocking_wake_;
  std::condition_variable blocking_exited_;
  std::deque<BlockingJob> blocking_jobs_;
  std::size_t blocking_threads_ = 0;
  std::size_t idle_blocking_threads_ = 0;
  bool blocking_stopping_ = false;
};

// The process's runtime, created on first use and never torn down.
Runtime& global_runtime();

}  // namespace shell
