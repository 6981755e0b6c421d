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

constexpr auto kSpinBeforeSleep = std::chrono::nanoseconds(300000);
constexpr auto kCallerSpin = std::chrono::nanoseconds(100000);
constexpr auto kYieldEvery = std::chrono::nanoseconds(20000);
// Enough chunks that the others can take over from a thread that starts late
// or is preempted, few enough that a chunk's sweep over its weights is long
// (each starts cold in memory) and the shared counters stay quiet.
constexpr std::size_t kChunksPerThread = 2;
constexpr std::size_t kMaxChunks = 0xffff;

// The side task's states: none posted, posted, taken by a thread, done.
constexpr std::uint32_t kTaskIdle = 0, kTaskPosted = 1, kTaskTaken = 2, kTaskDone = 3;

// The claim word: generation << 32 | chunk count << 16 | next chunk.
std::uint64_t claim_word(std::uint32_t generation, std::size_t chunk_count) {
  return std::uint64_t{generation} << 32 | std::uint64_t{chunk_count} << 16;
}
std::size_t chunk_count_of(std::uint64_t claim) { return (claim >> 16) & 0xffff; }
std::size_t next_chunk_of(std::uint64_t claim) { return claim & 0xffff; }

// The first index of chunk k. With two indices or more a chunk, the first
// half of the chunks (one a thread) share three quarters of the indices, each
// a long sweep over its weights, and the second half the rest, so that the
// threads finish close together (a loop waits for its last chunk); with
// fewer, the chunks are alike.
std::size_t chunk_start(const PoolLoop& loop, std::size_t k) {
  const std::size_t n = loop.index_count, chunks = loop.chunk_count;
  if (n < 2 * chunks) return k * n / chunks;
  const std::size_t large = chunks / 2, large_share = n * 3 / 4;
  if (k <= large) return k * large_share / large;
  return large_share + (k - large) * (n - large_share) / (chunks - large);
}

// Claims and runs one chunk of the lane's current loop; answers whether
// there was one left unclaimed.
bool run_chunk(PoolLane& lane) {
  std::uint64_t claim = lane.claim.load(std::memory_order_acquire);
  for (;;) {
    const std::size_t chunks = chunk_count_of(claim);
    const std::size_t chunk = next_chunk_of(claim);
    if (chunk >= chunks) return false;
    if (lane.claim.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
      break;
    }
  }
  // The loop cannot change before this chunk is counted done.
  const PoolLoop& loop = lane.loop;
  const std::size_t chunks = chunk_count_of(claim), chunk = next_chunk_of(claim);
  const std::size_t first = chunk_start(loop, chunk), last = chunk_start(loop, chunk + 1);
  for (std::size_t i = first; i < last; ++i) loop.run(loop.context, i);
  if (lane.chunks_done.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) lane.chunks_done.notify_one();
  return true;
}

// Claims and runs chunks of the lane's current loop until none is left.
void run_chunks(PoolLane& lane) {
  while (run_chunk(lane)) {
  }
}

// Runs the posted side task if nobody has taken it yet; answers whether it did.
bool take_task(PoolShared& s) {
  std::uint32_t posted = kTaskPosted;
  if (s.task_state.load(std::memory_order_relaxed) != posted ||
      !s.task_state.compare_exchange_strong(posted, kTaskTaken, std::memory_order_acq_rel)) {
    return false;
  }
  const PoolTask task = s.task;
  task.run(task.context, *s.side);
  s.task_state.store(kTaskDone, std::memory_order_release);
  s.task_state.notify_all();
  return true;
}

// Spins until `done()` holds or `limit` has passed; answers whether it holds.
// Every 20 us of spinning it offers the core to any other thread waiting for
// it: a worker preempted in the middle of a chunk, or another program's
// thread that would otherwise preempt one that is working. Not more often: a
// yield is a system call of a microsecond or more (far more in some virtual
// machines), and a thread inside one is late to see what it waits for.
template <class Done>
bool spin_until(Done done, std::chrono::nanoseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  auto last_yield = start;
  for (unsigned i = 1;; ++i) {
    if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (i % 32 != 0) continue;
    const auto now = std::chrono::steady_clock::now();
    if (now - start >= limit) return done();
    if (now - last_yield >= kYieldEvery) {
      std::this_thread::yield();
      last_yield = now;
    }
  }
}

void worker_loop(std::shared_ptr<PoolShared> shared) {
  PoolShared& s = *shared;
  // Any loop published before this thread started is picked up too: claims
  // against a loop already claimed whole simply fail.
  std::uint32_t seen = 0;
  for (;;) {
    const auto published = [&] { return s.published.load(std::memory_order_acquire) != seen || s.shutdown.load(); };
    if (!spin_until(published, kSpinBeforeSleep)) {
      // Raise `sleeping` before looking at `published` again: a caller that
      // publishes and then reads `sleeping` cannot miss us.
      s.sleeping.fetch_add(1);
      while (s.published.load() == seen && !s.shutdown.load()) s.published.wait(seen);
      s.sleeping.fetch_sub(1);
    }
    if (s.shutdown.load()) return;
    seen = s.published.load(std::memory_order_acquire);
    // A posted side chain first, so that it starts at once; then the main
    // lane's chunks before the side lane's, one at a time: the main lane's
    // caller, not a worker, is the one that waits for the step.
    while (take_task(s) || run_chunk(s.lanes[0]) || run_chunk(s.lanes[1])) {
    }
  }
}

void publish(PoolShared& s) {
  s.published.fetch_add(1);
  if (s.sleeping.load() != 0) s.published.notify_all();
}

}  // namespace

std::size_t default_thread_count() {
  const unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 1;
  return n < 4 ? n : 4;
}

WorkerPool::WorkerPool(std::size_t count) : shared_(std::make_shared<PoolShared>()) {
  count_ = count == 0 ? 1 : (count > kMaxWorkers ? kMaxWorkers : count);
  lane_ = &shared_->lanes[0];
  if (count_ == 1) return;
  side_lane_.reset(new WorkerPool(shared_, count_));
  shared_->side = side_lane_.get();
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

WorkerPool::WorkerPool(std::shared_ptr<PoolShared> shared, std::size_t count)
    : shared_(std::move(shared)), lane_(&shared_->lanes[1]), count_(count) {}

WorkerPool::~WorkerPool() {
  if (lane_ != &shared_->lanes[0]) return;  // the side lane owns no threads
  shared_->shutdown.store(true);
  shared_->published.fetch_add(1);
  shared_->published.notify_all();
  for (auto& t : workers_) t.join();
}

void WorkerPool::parallel_for(std::size_t n, void* context, void (*run)(void*, std::size_t) noexcept) {
  if (count_ == 1 || n < 2) {
    for (std::size_t i = 0; i < n; ++i) run(context, i);
    return;
  }
  PoolShared& s = *shared_;
  s.loops_published.fetch_add(1, std::memory_order_relaxed);
  s.indices_published.fetch_add(n, std::memory_order_relaxed);
  PoolLane& lane = *lane_;
  const std::size_t chunks = std::min({n, kChunksPerThread * count_, kMaxChunks});
  // Every chunk of the lane's previous loop is done, so no worker reads these now.
  lane.loop = {context, run, n, chunks};
  lane.chunks_done.store(0, std::memory_order_relaxed);
  lane.claim.store(claim_word(++generation_, chunks), std::memory_order_release);
  publish(s);
  run_chunks(lane);
  if (lane_ == &s.lanes[1]) {
    // The step waits for the main lane's chain: while the side lane's last
    // chunks finish elsewhere, its caller helps there.
    while (lane.chunks_done.load(std::memory_order_acquire) != chunks && run_chunk(s.lanes[0])) {
    }
  }
  const auto all_done = [&] { return lane.chunks_done.load(std::memory_order_acquire) == chunks; };
  if (!spin_until(all_done, kCallerSpin)) {
    for (std::uint32_t done; (done = lane.chunks_done.load(std::memory_order_acquire)) != chunks;) {
      lane.chunks_done.wait(done);
    }
  }
}

void WorkerPool::run_beside(void* main_context, void (*main)(void*, WorkerPool&) noexcept, void* side_context,
                            void (*side)(void*, WorkerPool&) noexcept) {
  if (!side_lane_) {
    main(main_context, *this);
    side(side_context, *this);
    return;
  }
  PoolShared& s = *shared_;
  s.task = {side_context, side};
  s.task_state.store(kTaskPosted, std::memory_order_release);
  publish(s);
  main(main_context, *this);
  if (!take_task(s)) {
    // A worker has it: help with its loops while waiting.
    const auto side_done = [&] {
      run_chunks(s.lanes[1]);
      return s.task_state.load(std::memory_order_acquire) == kTaskDone;
    };
    if (!spin_until(side_done, kCallerSpin)) {
      for (std::uint32_t state; (state = s.task_state.load(std::memory_order_acquire)) != kTaskDone;) {
        s.task_state.wait(state);
      }
    }
  }
  s.task_state.store(kTaskIdle, std::memory_order_relaxed);
}

}  // namespace korvex
