// The engine's worker pool: named threads that, with the calling thread, run
// the indices of one parallel loop at a time.
//
// A loop's indices are cut into chunks that the caller and the workers claim
// one at a time, so nobody waits for a worker that has not started: whoever
// runs claims what is left, and the caller waits only for chunks already
// claimed. A worker that comes late, or was preempted, finds the loop claimed
// and goes back to waiting; claims carry the loop's generation, so a late
// worker can never take a chunk of the next loop by mistake. Chunk
// boundaries depend only on the index count and the pool's size, never on
// which thread runs a chunk.
//
// Idle workers spin for 0.3 ms before they sleep, so the back-to-back loops
// of a step find them awake. A caller whose claims are done spins briefly for
// the others' last chunks, then sleeps: on a machine with more runnable
// threads than cores, a spinning caller would hold the core a descheduled
// worker needs to finish. For the same reason every spinning thread yields
// its core at each turn.
//
// One caller at a time: the sessions of a model run one after another.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace korvex {

// The loop being run.
struct PoolLoop {
  void* context = nullptr;
  void (*run)(void* context, std::size_t index) noexcept = nullptr;
  std::size_t index_count = 0;
  std::size_t chunk_count = 0;
};

struct PoolShared {
  // Written by the caller before it publishes the loop; read by a worker only
  // once it holds one of the loop's chunks, when the caller cannot move on.
  PoolLoop loop;
  // The loop's generation (high 32 bits), chunk count (next 16) and next
  // unclaimed chunk (low 16). A chunk is claimed by compare-and-swap on the
  // whole word, so a claim made against a past loop fails and writes nothing.
  std::atomic<std::uint64_t> claim{0};
  // Chunks of the current loop done; the caller waits on it.
  alignas(64) std::atomic<std::uint32_t> chunks_done{0};
  // The generation of the last loop published: idle workers watch it with
  // plain loads, so that their spinning never writes to what others read.
  alignas(64) std::atomic<std::uint32_t> published{0};
  std::atomic<std::uint32_t> sleeping{0};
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
  std::uint32_t generation_ = 0;
  std::atomic<std::uint64_t> loops_published_{0};
  std::atomic<std::uint64_t> indices_published_{0};
};

// The processor count, at most 4; 0 is read as 1.
std::size_t default_thread_count();

}  // namespace korvex
