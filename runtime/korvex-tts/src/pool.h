// The engine's worker pool: named threads that, with the calling thread, run
// the indices of one parallel loop at a time. Idle workers spin for 0.3 ms
// before they sleep, so the back-to-back loops of a step find them awake. A
// caller whose own indices are done spins briefly for the workers' last ones,
// then sleeps until the last is done: on a machine with more runnable threads
// than cores, a spinning caller would hold the core a descheduled worker
// needs to finish.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace korvex {

// One loop, on the caller's stack while it runs.
struct ParallelJob {
  void* context = nullptr;
  void (*run)(void* context, std::size_t index) noexcept = nullptr;
  std::size_t index_count = 0;
  // Indices are taken `batch` at a time: two shared counters touched per
  // batch rather than per index.
  std::size_t batch = 1;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};
  // Set, and its waiter woken, by whoever finishes the last index.
  std::atomic<std::uint32_t> done{0};
};

struct PoolShared {
  std::atomic<ParallelJob*> job{nullptr};
  // Raised after every job is published: idle workers watch it with plain
  // loads, so that their spinning never writes to what the caller reads.
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> active{0};
  std::atomic<std::uint64_t> sleeping{0};
  std::atomic<std::uint32_t> wake_word{0};
  std::mutex mutex;
  std::condition_variable wake;
  std::atomic<bool> shutdown{false};
};

inline constexpr std::size_t kMaxWorkers = 32;

class WorkerPool {
 public:
  // count threads in all, the caller included: 0 -> 1, above 32 -> 32.
  explicit WorkerPool(std::size_t count);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t count() const { return count_; }

  // The loops handed to the workers so far and their indices (loops run on
  // the caller alone are not counted).
  struct Published {
    std::uint64_t loops = 0;
    std::uint64_t indices = 0;
  };
  Published published() const {
    return {loops_published_.load(std::memory_order_relaxed), indices_published_.load(std::memory_order_relaxed)};
  }

  // Runs job(context, i) for i in [0, n); returns when all have finished.
  void parallel_for(std::size_t n, void* context, void (*run)(void*, std::size_t) noexcept);

  // Convenience over a callable: f(i) must be noexcept.
  template <class F>
  void for_each(std::size_t n, F& f) {
    parallel_for(n, &f, [](void* c, std::size_t i) noexcept { (*static_cast<F*>(c))(i); });
  }

 private:
  std::vector<std::thread> workers_;
  std::shared_ptr<PoolShared> shared_;
  std::size_t count_ = 1;
  std::atomic<std::uint64_t> loops_published_{0};
  std::atomic<std::uint64_t> indices_published_{0};
};

// The processor count, at most 4; 0 is read as 1.
std::size_t default_thread_count();

}  // namespace korvex
