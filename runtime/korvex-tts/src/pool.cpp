#include "pool.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>

#include "korvex-ops/ops.h"

namespace korvex {
namespace {

inline void spin_hint() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

constexpr auto kSpinBeforeSleep = std::chrono::nanoseconds(300000);
constexpr auto kCallerSpin = std::chrono::nanoseconds(100000);

// Runs batches of the job's indices until none is left.
void run_batches(ParallelJob& job) {
  for (;;) {
    const std::size_t first = job.next.fetch_add(job.batch);
    if (first >= job.index_count) return;
    const std::size_t last = std::min(first + job.batch, job.index_count);
    for (std::size_t i = first; i < last; ++i) job.run(job.context, i);
    if (job.finished.fetch_add(last - first) + (last - first) == job.index_count) {
      job.done.store(1);
      job.done.notify_one();
    }
  }
}

// Spins until `done()` holds or `limit` has passed; answers whether it holds.
template <class Done>
bool spin_until(Done done, std::chrono::nanoseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  for (unsigned i = 1;; ++i) {
    if (done()) return true;
    spin_hint();
    if (i % 64 == 0 && std::chrono::steady_clock::now() - start >= limit) return done();
  }
}

void worker_loop(std::shared_ptr<PoolShared> shared) {
  PoolShared& s = *shared;
  for (;;) {
    if (s.shutdown.load()) return;
    // A job published after this read raises the generation past it.
    const std::uint64_t generation = s.generation.load();
    s.active.fetch_add(1);
    if (ParallelJob* job = s.job.load()) run_batches(*job);
    s.active.fetch_sub(1);
    const auto published = [&] { return s.generation.load() != generation || s.shutdown.load(); };
    if (spin_until(published, kSpinBeforeSleep)) continue;
    // Raise `sleeping` before looking at `job` under the mutex: a publisher
    // that stores its job first and then reads `sleeping` cannot miss us.
    s.sleeping.fetch_add(1);
    {
      std::unique_lock lock(s.mutex);
      s.wake.wait(lock, [&] { return s.job.load() != nullptr || s.shutdown.load(); });
    }
    s.sleeping.fetch_sub(1);
  }
}

}  // namespace

std::size_t default_thread_count() {
  const unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 1;
  return n < 4 ? n : 4;
}

WorkerPool::WorkerPool(std::size_t count) : shared_(std::make_shared<PoolShared>()) {
  count_ = count == 0 ? 1 : (count > kMaxWorkers ? kMaxWorkers : count);
  workers_.reserve(count_ - 1);
  for (std::size_t i = 1; i < count_; ++i) {
    try {
      workers_.emplace_back(worker_loop, shared_);
    } catch (const std::system_error&) {
      ops::fatal("spawn worker thread");
    }
    // Linux limits thread names to 15 bytes; a name that cannot be set is
    // not a reason to fail.
    std::string name = "korvex-worker-" + std::to_string(i);
    name.resize(std::min<std::size_t>(name.size(), 15));
    pthread_setname_np(workers_.back().native_handle(), name.c_str());
  }
}

WorkerPool::~WorkerPool() {
  shared_->shutdown.store(true);
  {
    std::lock_guard lock(shared_->mutex);
    shared_->wake_word.fetch_add(1);
  }
  shared_->wake.notify_all();
  for (auto& t : workers_) t.join();
}

void WorkerPool::parallel_for(std::size_t n, void* context, void (*run)(void*, std::size_t) noexcept) {
  if (workers_.empty() || n < 2) {
    for (std::size_t i = 0; i < n; ++i) run(context, i);
    return;
  }
  loops_published_.fetch_add(1, std::memory_order_relaxed);
  indices_published_.fetch_add(n, std::memory_order_relaxed);
  ParallelJob job;
  job.context = context;
  job.run = run;
  job.index_count = n;
  // About two batches per thread: few enough to keep the counters quiet,
  // enough for the others to take over from a thread that starts late.
  job.batch = std::max<std::size_t>(1, n / (2 * count_));
  PoolShared& s = *shared_;
  s.job.exchange(&job);
  s.generation.fetch_add(1);
  if (s.sleeping.load() != 0) {
    {
      std::lock_guard lock(s.mutex);
      s.wake_word.fetch_add(1);
    }
    s.wake.notify_all();
  }
  run_batches(job);
  if (!spin_until([&] { return job.finished.load() == n; }, kCallerSpin)) {
    while (job.done.load() == 0) job.done.wait(0);
  }
  s.job.exchange(nullptr);
  // No worker may still hold the address of the record on our stack (one
  // that woke the caller may still be inside the notification).
  while (!spin_until([&] { return s.active.load() == 0; }, kCallerSpin)) std::this_thread::yield();
}

}  // namespace korvex
