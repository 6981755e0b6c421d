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
// Enough chunks that the others can take over from a thread that starts late
// or is preempted, few enough to keep the shared counters quiet.
constexpr std::size_t kChunksPerThread = 4;
constexpr std::size_t kMaxChunks = 0xffff;

// The claim word: generation << 32 | chunk count << 16 | next chunk.
std::uint64_t claim_word(std::uint32_t generation, std::size_t chunk_count) {
  return std::uint64_t{generation} << 32 | std::uint64_t{chunk_count} << 16;
}
std::size_t chunk_count_of(std::uint64_t claim) { return (claim >> 16) & 0xffff; }
std::size_t next_chunk_of(std::uint64_t claim) { return claim & 0xffff; }

// Claims and runs chunks of the current loop until none is left unclaimed.
void run_chunks(PoolShared& s) {
  std::uint64_t claim = s.claim.load(std::memory_order_acquire);
  for (;;) {
    const std::size_t chunks = chunk_count_of(claim);
    const std::size_t chunk = next_chunk_of(claim);
    if (chunk >= chunks) return;
    if (!s.claim.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
      continue;
    }
    // The loop cannot change before this chunk is counted done.
    const PoolLoop& loop = s.loop;
    const std::size_t first = chunk * loop.index_count / chunks;
    const std::size_t last = (chunk + 1) * loop.index_count / chunks;
    for (std::size_t i = first; i < last; ++i) loop.run(loop.context, i);
    if (s.chunks_done.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) s.chunks_done.notify_one();
    claim = s.claim.load(std::memory_order_acquire);
  }
}

// Spins until `done()` holds or `limit` has passed; answers whether it holds.
// Each turn offers the core to any other thread waiting for it: a worker
// preempted in the middle of a chunk, or another program's thread that would
// otherwise preempt one that is working.
template <class Done>
bool spin_until(Done done, std::chrono::nanoseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  for (unsigned i = 1;; ++i) {
    if (done()) return true;
    std::this_thread::yield();
    if (i % 16 == 0 && std::chrono::steady_clock::now() - start >= limit) return done();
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
    run_chunks(s);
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
  shared_->published.fetch_add(1);
  shared_->published.notify_all();
  for (auto& t : workers_) t.join();
}

void WorkerPool::parallel_for(std::size_t n, void* context, void (*run)(void*, std::size_t) noexcept) {
  if (workers_.empty() || n < 2) {
    for (std::size_t i = 0; i < n; ++i) run(context, i);
    return;
  }
  loops_published_.fetch_add(1, std::memory_order_relaxed);
  indices_published_.fetch_add(n, std::memory_order_relaxed);
  PoolShared& s = *shared_;
  const std::size_t chunks = std::min({n, kChunksPerThread * count_, kMaxChunks});
  // Every chunk of the previous loop is done, so no worker reads these now.
  s.loop = {context, run, n, chunks};
  s.chunks_done.store(0, std::memory_order_relaxed);
  s.claim.store(claim_word(++generation_, chunks), std::memory_order_release);
  s.published.store(generation_);
  if (s.sleeping.load() != 0) s.published.notify_all();
  run_chunks(s);
  const auto all_done = [&] { return s.chunks_done.load(std::memory_order_acquire) == chunks; };
  if (!spin_until(all_done, kCallerSpin)) {
    for (std::uint32_t done; (done = s.chunks_done.load(std::memory_order_acquire)) != chunks;) {
      s.chunks_done.wait(done);
    }
  }
}

}  // namespace korvex
