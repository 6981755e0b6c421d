/*
 * Exercises the blocking pool of Runtime: spawn_blocking runs a job on a pool thread, then gives
 * the continuation either the result or an error text. Promises and latches, not sleeps, bring the
 * threads into the order each test needs.
 */
#include "shell/runtime.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

TEST(Runtime, BlockingWorkHandsItsResultToAWorker) {
  shell::Runtime runtime({.worker_threads = 2});
  std::promise<std::pair<int, std::thread::id>> done;
  std::thread::id blocking_thread;
  runtime.spawn_blocking<int>(
      [&] {
        blocking_thread = std::this_thread::get_id();
        return 41 + 1;
      },
      [&](base::Expected<int> result) {
        done.set_value({result ? *result : -1, std::this_thread::get_id()});
      });
  // get() returns only after the continuation has run, and so after the job wrote blocking_thread,
  // which makes the read below free of a race.
  auto [value, continuation_thread] = done.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_NE(continuation_thread, blocking_thread);
}

TEST(Runtime, BlockingPoolGrowsSoLongJobsDoNotQueueBehindEachOther) {
  shell::Runtime runtime({.worker_threads = 1});
  std::latch all_started(3);
  std::latch release(1);
  std::atomic<int> finished = 0;
  for (int i = 0; i < 3; ++i) {
    runtime.spawn_blocking<int>(
        [&] {
          // Each job counts down and then blocks, so the count reaches zero only if three threads
          // hold the jobs at the same time.
          all_started.count_down();
          release.wait();
          return 0;
        },
        [&](base::Expected<int>) { ++finished; });
  }
  all_started.wait();  // would hang if the three jobs shared one thread
  EXPECT_GE(runtime.blocking_threads(), 3u);
  release.count_down();
  // The count is read right afterwards, so shutdown has to let the three jobs and their
  // continuations finish first.
  runtime.shutdown();
  EXPECT_EQ(finished.load(), 3);
}

TEST(Runtime, QueuedBlockingWorkIsCancelledAtShutdownWithItsTaskId) {
  // With a single blocking thread, held by the first job until release opens, the second job
  // cannot leave the queue.
  shell::Runtime runtime({.worker_threads = 1, .max_blocking_threads = 1});
  std::latch started(1);
  std::latch release(1);
  runtime.spawn_blocking<int>(
      [&] {
        started.count_down();
        release.wait();
        return 0;
      },
      [](base::Expected<int>) {});
  started.wait();
  std::promise<std::string> outcome;
  const shell::TaskId queued = runtime.spawn_blocking<int>(
      [] { return 1; }, [&](base::Expected<int> result) { outcome.set_value(result ? "ran" : result.error()); });

  // Shutdown runs on a thread of its own because the first job is still blocked: were it to wait
  // for that job here, the count_down below would not be reached. The cancellation has to arrive
  // before release opens.
  std::thread stopper([&] { runtime.shutdown(); });
  EXPECT_EQ(outcome.get_future().get(), "task " + std::to_string(queued) + " was cancelled");
  release.count_down();
  stopper.join();
}

// A blocking job that throws (an allocation that fails, say) fails its own
// call; the process and the runtime go on.
TEST(Runtime, AnExceptionEndsOnlyItsOwnBlockingJob) {
  shell::Runtime runtime({.worker_threads = 1});
  std::promise<std::string> blocking;
  runtime.spawn_blocking<int>([]() -> int { throw std::bad_alloc(); },
                              [&](base::Expected<int> result) { blocking.set_value(result ? "ran" : result.error()); });
  EXPECT_EQ(blocking.get_future().get(), "task failed: std::bad_alloc");
  std::promise<int> next;
  runtime.spawn_blocking<int>([] { return 7; },
                              [&](base::Expected<int> result) { next.set_value(result ? *result : 0); });
  EXPECT_EQ(next.get_future().get(), 7);
}
