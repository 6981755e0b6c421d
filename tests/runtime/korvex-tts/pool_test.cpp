#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <tuple>

#include <set>
#include <string>
#include <thread>
#include "korvex-ops/ops.h"

#include "korvex-tts/engine.h"
#include "model.h"
#include "model_writer.h"
#include "pool.h"
#include "weights.h"

namespace {

std::set<std::string> thread_names() {
  std::set<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  closedir(dir);
  return names;
}

TEST(WorkerPool, CountsAndNames) {
  EXPECT_EQ(korvex::WorkerPool(0).count(), 1u);
  EXPECT_EQ(korvex::WorkerPool(100).count(), 32u);
  {
    korvex::WorkerPool pool(12);
    const auto names = thread_names();
    for (int i = 1; i < 12; ++i) {
      std::string name = "korvex-worker-" + std::to_string(i);
      name.resize(std::min<std::size_t>(name.size(), 15));  // Linux keeps 15 bytes
      EXPECT_TRUE(names.count(name)) << name;
    }
  }
  EXPECT_FALSE(thread_names().count("korvex-worker-1"));  // joined when dropped
  EXPECT_GE(korvex::default_thread_count(), 1u);
  EXPECT_LE(korvex::default_thread_count(), 4u);
}

TEST(WorkerPool, EveryIndexRunsOnce) {
  korvex::WorkerPool pool(4);
  // Around 8 and 16 indices the chunks change from one index each to alike
  // to large and small.
  for (std::size_t n : {0u, 1u, 2u, 3u, 8u, 15u, 16u, 17u, 19u, 33u, 1000u}) {
    std::vector<std::atomic<int>> hits(n);
    auto job = [&](std::size_t i) noexcept { hits[i].fetch_add(1); };
    for (int round = 0; round < 50; ++round) pool.for_each(n, job);
    for (auto& h : hits) ASSERT_EQ(h.load(), 50);
  }
  // One index runs inline on the caller.
  std::thread::id ran_on;
  auto one = [&](std::size_t) noexcept { ran_on = std::this_thread::get_id(); };
  pool.for_each(1, one);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // Loops after the workers went to sleep are still picked up.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<std::atomic<int>> hits(64);
  auto job = [&](std::size_t i) noexcept { hits[i].fetch_add(1); };
  pool.for_each(64, job);
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
}

// Loops whose every index counts its runs; a job called with an index past
// its loop's end, or after its loop has returned, shows up as a stray run.
class LoopLog {
 public:
  // Runs loop number k of n indices on the pool; answers whether each index
  // ran once by the time it returned.
  bool run(korvex::WorkerPool& pool, std::size_t n, std::size_t k) {
    auto& loop = *loops_.emplace_back(std::make_unique<Loop>());
    loop.hits = std::vector<std::atomic<int>>(n);
    auto job = [&loop, n, k](std::size_t i) noexcept {
      if (i >= n) {
        loop.stray.fetch_add(1);
        return;
      }
      loop.hits[i].fetch_add(1);
      // Now and then hold the thread long enough to be preempted.
      if ((i + k) % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    };
    pool.for_each(n, job);
    for (auto& h : loop.hits) {
      if (h.load() != 1) return false;
    }
    return true;
  }
  // Answers whether every index of every loop ran once and nothing ran late.
  bool all_once() const {
    for (const auto& loop : loops_) {
      if (loop->stray.load() != 0) return false;
      for (const auto& h : loop->hits) {
        if (h.load() != 1) return false;
      }
    }
    return true;
  }

 private:
  struct Loop {
    std::vector<std::atomic<int>> hits;
    std::atomic<int> stray{0};
  };
  std::vector<std::unique_ptr<Loop>> loops_;
};

constexpr std::size_t kLoopSizes[] = {2, 3, 5, 17, 31, 64, 257};

// Pins the calling thread, and so the workers it starts, to its first
// allowed core while alive.
class OnOneCore {
 public:
  OnOneCore() {
    EXPECT_EQ(sched_getaffinity(0, sizeof allowed_, &allowed_), 0);
    int first_cpu = 0;
    while (!CPU_ISSET(first_cpu, &allowed_)) ++first_cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first_cpu, &one);
    EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  }
  ~OnOneCore() { sched_setaffinity(0, sizeof allowed_, &allowed_); }
  OnOneCore(const OnOneCore&) = delete;
  OnOneCore& operator=(const OnOneCore&) = delete;

 private:
  cpu_set_t allowed_;
};

// Eight threads on one core: workers are preempted mid-loop and arrive late,
// often after their loop has returned and the next one is published. Every
// index must run exactly once, in its own loop, before that loop returns.
TEST(WorkerPool, LateAndPreemptedWorkersRunEachIndexOnceInItsOwnLoop) {
  const OnOneCore pinned;
  LoopLog log;
  {
    korvex::WorkerPool pool(8);
    for (std::size_t k = 0; k < 3000; ++k) {
      ASSERT_TRUE(log.run(pool, kLoopSizes[k % std::size(kLoopSizes)], k)) << "loop " << k;
    }
  }
  EXPECT_TRUE(log.all_once());
}

// Two chains of loops side by side, on pools of every kind: with one thread,
// with workers on their own cores, and with eight threads on one core where
// the side chain is often left to the caller or taken late.
TEST(WorkerPool, ChainsSideBySideRunEachIndexOnceInTheirOwnLoops) {
  for (const auto& [threads, pin] : {std::pair{1u, false}, {2u, false}, {4u, false}, {8u, true}}) {
    SCOPED_TRACE(threads);
    std::optional<OnOneCore> pinned;
    if (pin) pinned.emplace();
    LoopLog main_log, side_log;
    {
      korvex::WorkerPool pool(threads);
      for (std::size_t round = 0; round < 300; ++round) {
        bool main_ok = true, side_ok = true, side_finished = false;
        auto main = [&](korvex::WorkerPool& lane) noexcept {
          for (std::size_t k = 0; k < 5; ++k) main_ok &= main_log.run(lane, kLoopSizes[(round + k) % 7], round + k);
        };
        auto side = [&](korvex::WorkerPool& lane) noexcept {
          EXPECT_EQ(lane.count(), pool.count());
          for (std::size_t k = 0; k < 4; ++k) side_ok &= side_log.run(lane, kLoopSizes[(round * 3 + k) % 7], k);
          side_finished = true;
        };
        pool.beside(main, side);
        ASSERT_TRUE(side_finished) << "round " << round;
        ASSERT_TRUE(main_ok && side_ok) << "round " << round;
      }
    }
    EXPECT_TRUE(main_log.all_once());
    EXPECT_TRUE(side_log.all_once());
  }
}

TEST(WorkerPool, ThreadCountOfAModel) {
  auto files = korvex::writer::random_model(korvex::writer::tiny_model_recipe());
  auto model = korvex::load_model(std::move(*korvex::read_safetensors(files.weights)),
                                  std::move(*korvex::load_tokenizer(files.tokenizer)));
  ASSERT_TRUE(model);
  const korvex::SpeechModel& m = **model;
  korvex::set_thread_count(m, 100);
  const auto first = korvex::current_pool(m);
  EXPECT_EQ(first->count(), 32u);
  korvex::set_thread_count(m, 40);  // both clamp to 32: the pool is kept
  EXPECT_EQ(korvex::current_pool(m), first);
  korvex::set_thread_count(m, 2);
  EXPECT_NE(korvex::current_pool(m), first);
  EXPECT_EQ(first->count(), 32u);  // still alive while held
  korvex::set_thread_count(m, 0);
  EXPECT_EQ(korvex::current_pool(m)->count(), korvex::default_thread_count());
}

TEST(LinearForward, SplitsIntoColumnOrRowJobs) {
  struct Case {
    std::size_t threads, rows, in, out;
    std::uint64_t jobs;  // 0: computed on the caller
  };
  const Case cases[] = {
      {4, 1, 64, 512, 16},                       // exactly 32,768 multiply-adds: 16 chunks of 32 columns
      {4, 1, 64, 511, 0},                        // one fewer: serial
      {4, 1, 64, 513, 17},  {4, 8, 64, 100, 4},  // up to 8 rows still split by columns
      {4, 9, 64, 100, 3},                        // 9 rows: chunks of 4 rows
      {4, 40, 64, 100, 10}, {1, 1, 64, 512, 0},  // a pool of one never splits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.rows << " x " << c.in << " x " << c.out);
    korvex::Linear l;
    l.out = c.out;
    l.in = c.in;
    l.weight = std::vector<float>(c.out * c.in, 0.5f);
    const std::vector<float> input(c.rows * c.in, 1.0f);
    std::vector<float> output(c.rows * c.out);
    korvex::WorkerPool pool(c.threads);
    korvex::linear_forward(l, pool, input.data(), c.rows, output.data(), nullptr, korvex::Activation::None);
    EXPECT_EQ(pool.published().loops, c.jobs > 0 ? 1u : 0u);
    EXPECT_EQ(pool.published().indices, c.jobs);
    for (float v : output) ASSERT_EQ(v, 32.0f);
  }
}

TEST(LinearForward, SameResultForEveryPoolAndSplit) {
  // 1 row x 64 in x 512 out is exactly 32,768 multiply-adds (split into 16
  // column jobs); 511 outputs stay serial; 9 rows split by rows.
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (bool f16 : {false, true}) {
    for (auto [rows, in, out] : {std::tuple{1, 64, 512}, {1, 64, 511}, {8, 64, 100}, {9, 64, 100}, {3, 17, 45}}) {
      korvex::Linear l;
      l.out = out;
      l.in = in;
      std::vector<float> weights(out * in);
      for (float& v : weights) v = dist(rng);
      if (f16) {
        std::vector<std::uint16_t> words(weights.size());
        for (std::size_t i = 0; i < words.size(); ++i) words[i] = korvex::ops::f32_to_f16(weights[i]);
        l.weight = korvex::half_matrix(std::move(words));
      } else {
        l.weight = weights;
      }
      std::vector<float> input(rows * in), bias(out);
      for (float& v : input) v = dist(rng);
      for (float& v : bias) v = dist(rng);
      std::vector<float> want;
      for (std::size_t threads : {1u, 2u, 4u}) {
        korvex::WorkerPool pool(threads);
        for (auto act : {korvex::Activation::None, korvex::Activation::GeluTanh, korvex::Activation::Silu,
                         korvex::Activation::GeluErf}) {
          std::vector<float> got(rows * out);
          korvex::linear_forward(l, pool, input.data(), rows, got.data(), bias.data(), act);
          if (threads == 1 && act == korvex::Activation::None) {
            // The serial product equals one row at a time.
            for (int r = 0; r < rows; ++r) {
              std::vector<float> one(out);
              korvex::linear_vec(l, {input.data() + r * in, static_cast<std::size_t>(in)}, one);
              for (int o = 0; o < out; ++o) ASSERT_EQ(got[r * out + o], one[o] + bias[o]);
            }
          }
          if (act == korvex::Activation::GeluErf) {
            if (threads == 1) want = got;
            ASSERT_EQ(got, want) << "threads " << threads << " rows " << rows << " out " << out;
          }
        }
      }
    }
  }
}

TEST(LinearForward, LayersRunTogetherGiveEachLayersOwnResult) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  const auto values = [&](std::size_t n) {
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
  };
  // Too small to split (one job each), then split into 16 column jobs; f32 and half.
  const std::tuple<std::size_t, std::size_t, bool, korvex::Activation> shapes[] = {
      {17, 45, false, korvex::Activation::Silu},
      {64, 511, true, korvex::Activation::None},
      {64, 512, true, korvex::Activation::GeluTanh},
  };
  std::vector<korvex::Linear> layers;
  std::vector<std::vector<float>> inputs, biases;
  for (const auto& [in, out, f16, act] : shapes) {
    korvex::Linear& l = layers.emplace_back();
    l.in = in;
    l.out = out;
    const std::vector<float> w = values(in * out);
    if (f16) {
      std::vector<std::uint16_t> words(w.size());
      for (std::size_t i = 0; i < w.size(); ++i) words[i] = korvex::ops::f32_to_f16(w[i]);
      l.weight = korvex::half_matrix(std::move(words));
    } else {
      l.weight = w;
    }
    inputs.push_back(values(in));
    biases.push_back(values(out));
  }
  for (std::size_t threads : {1u, 4u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    korvex::WorkerPool pool(threads);
    std::vector<std::vector<float>> got, want;
    std::vector<korvex::LinearCall> calls;
    for (std::size_t k = 0; k < layers.size(); ++k) {
      got.emplace_back(layers[k].out);
      calls.push_back({&layers[k], inputs[k].data(), got[k].data(), biases[k].data(), std::get<3>(shapes[k])});
    }
    korvex::linear_forward_together(calls, pool);
    EXPECT_EQ(pool.published().loops, threads == 1 ? 0u : 1u);
    EXPECT_EQ(pool.published().indices, threads == 1 ? 0u : 18u);
    korvex::WorkerPool serial(1);
    for (std::size_t k = 0; k < layers.size(); ++k) {
      std::vector<float> one(layers[k].out);
      korvex::linear_forward(layers[k], serial, inputs[k].data(), 1, one.data(), biases[k].data(),
                             std::get<3>(shapes[k]));
      EXPECT_EQ(got[k], one) << "layer " << k;
    }
  }
}

}  // namespace
