// The engine's worker pool: named threads that, with the calling thread, run
// the indices of parallel loops.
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
// Two independent chains of loops can run at once (`beside`): the caller runs
// one in the pool's main lane while a worker runs the other in the side lane,
// and every thread claims chunks of both. Each lane has one caller at a time.
//
// Idle workers spin for 0.3 ms before they sleep, so the back-to-back loops
// of a step find them awake. A caller whose claims are done spins briefly for
// the others' last chunks, then sleeps: on a machine with more runnable
// threads than cores, a spinning caller would hold the core a descheduled
// worker needs to finish. For the same reason every spinning thread yields
// its core now and then (every 20 us).
//
// One caller at a time: the sessions of a model run one after another.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace korvex {

class WorkerPool;

// The loop being run in a lane.
struct PoolLoop {
  void* context = nullptr;
  void (*run)(void* context, std::size_t index) noexcept = nullptr;
  std::size_t index_count = 0;
  std::size_t chunk_count = 0;
};

struct alignas(64) PoolLane {
  // Written by the lane's caller before it publishes the loop; read by a
  // worker only once it holds one of the loop's chunks, when the caller
  // cannot move on.
  PoolLoop loop;
  // The loop's generation (high 32 bits), chunk count (next 16) and next
  // unclaimed chunk (low 16). A chunk is claimed by compare-and-swap on the
  // whole word, so a claim made against a past loop fails and writes nothing.
  std::atomic<std::uint64_t> claim{0};
  // Chunks of the current loop done; the lane's caller waits on it.
  alignas(64) std::atomic<std::uint32_t> chunks_done{0};
};

// The chain handed to a worker by `beside`.
struct PoolTask {
  void* context = nullptr;
  void (*run)(void* context, WorkerPool& lane) noexcept = nullptr;
};

struct PoolShared {
  std::array<PoolLane, 2> lanes;
  // Written before the task is posted; read by whoever takes it.
  PoolTask task;
  alignas(64) std::atomic<std::uint32_t> task_state{0};
  // Raised at every loop or task published: idle workers watch it with plain
  // loads, so that their spinning never writes to what others read.
  alignas(64) std::atomic<std::uint32_t> published{0};
  std::atomic<std::uint32_t> sleeping{0};
  std::atomic<bool> shutdown{false};
  // The side lane's view of the pool; set before any worker starts.
  WorkerPool* side = nullptr;
  alignas(64) std::atomic<std::uint64_t> loops_published{0};
  std::atomic<std::uint64_t> indices_published{0};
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

  // The loops handed to the workers so far, in both lanes, and their indices
  // (loops run on the caller alone are not counted).
  struct Published {
    std::uint64_t loops = 0;
    std::uint64_t indices = 0;
  };
  Published published() const {
    return {shared_->loops_published.load(std::memory_order_relaxed),
            shared_->indices_published.load(std::memory_order_relaxed)};
  }

  // Runs job(context, i) for i in [0, n); returns when all have finished.
  void parallel_for(std::size_t n, void* context, void (*run)(void*, std::size_t) noexcept);

  // Convenience over a callable: f(i) must be noexcept.
  template <class F>
  void for_each(std::size_t n, F& f) {
    parallel_for(n, &f, [](void* c, std::size_t i) noexcept { (*static_cast<F*>(c))(i); });
  }

  // Runs main(*this) on the caller and side(lane) beside it on a free
  // worker, where lane shares this pool's threads; returns when both are
  // done. With no worker free, the caller runs side after main. Neither may
  // read what the other writes; each may run parallel loops, but side may
  // not call beside. Both must be noexcept.
  template <class Main, class Side>
  void beside(Main& main, Side& side) {
    run_beside(&main, [](void* c, WorkerPool& p) noexcept { (*static_cast<Main*>(c))(p); }, &side,
               [](void* c, WorkerPool& p) noexcept { (*static_cast<Side*>(c))(p); });
  }

 private:
  // The side lane: a view of `shared` that owns no threads.
  WorkerPool(std::shared_ptr<PoolShared> shared, std::size_t count);
  void run_beside(void* main_context, void (*main)(void*, WorkerPool&) noexcept, void* side_context,
                  void (*side)(void*, WorkerPool&) noexcept);

  std::vector<std::thread> workers_;
  std::shared_ptr<PoolShared> shared_;
  std::unique_ptr<WorkerPool> side_lane_;
  PoolLane* lane_ = nullptr;
  std::size_t count_ = 1;
  std::uint32_t generation_ = 0;
};

// The processor count, at most 4; 0 is read as 1.
std::size_t default_thread_count();

}  // namespace korvex
