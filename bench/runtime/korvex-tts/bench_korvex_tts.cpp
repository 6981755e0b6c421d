// Synthesis speed on a random-weight model of the shipped shape (about 41 M
// parameters, half-precision matrices): prefill of a typical sentence, and
// one generation step (one latent frame = 80 ms of audio at 24 kHz) with 1,
// 2 and 4 workers, with the vector kernels and with the scalar ones.
// The "rtf" counter is the real-time factor: step time / 80 ms.
// Beside each step time: "floor_ms", the time this machine needs only to
// read what a step reads (the matrices of the trunk, latent head and decoder
// and the KV cache up to the step's position) at the memory bandwidth that
// as many threads as workers reach (measured first, "BM_Bandwidth"), and
// "regions", the parallel loops handed to the workers per step (the
// decoder's run in a second lane, beside the trunk's and the latent head's).
// "median_ms" and "p90_ms" are single steps' times: the mean alone does not
// show how even the steps are, which a stream's buffer must cover. On a
// shared host the arithmetic of one core swings with its neighbours' load
// (the decoder's products more than the floor's plain reads), so compare a
// step with the floor of the same run.
// "BM_PoolRegion" is the cost of one such loop with no work in it.
//   build/bench/runtime/korvex-tts/bench_korvex_tts
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "korvex-ops/ops.h"
#include "korvex-tts/engine.h"
#include "model.h"
#include "model_writer.h"
#include "pool.h"
#include "session_state.h"

namespace {

constexpr const char* kSentence =
    "The old lighthouse keeper climbed the spiral stairs each evening, "
    "lit the great lamp, and watched the ships pass safely into the harbour.";

struct Model {
  korvex::SpeechModelPtr model;
  korvex::VoiceLatents voice;
};

const Model& default_model() {
  static const Model m = [] {
    auto files = korvex::writer::random_model(korvex::writer::default_model_recipe());
    auto model = korvex::load_model(std::move(*korvex::read_safetensors(std::move(files.weights))),
                                    std::move(*korvex::load_tokenizer(files.tokenizer)));
    return Model{std::move(*model), *korvex::read_npy_voice(files.voice)};
  }();
  return m;
}

// Bytes per second that `threads` threads reach reading a 512 MB buffer
// (the best of five passes), by thread count.
double read_bandwidth(std::size_t threads) {
  static std::map<std::size_t, double> measured;
  if (auto it = measured.find(threads); it != measured.end()) return it->second;
  constexpr std::size_t kWords = std::size_t{64} << 20;  // 512 MB of 64-bit words
  static std::vector<std::uint64_t> buffer(kWords, 1);
  double best = 0;
  for (int pass = 0; pass < 5; ++pass) {
    std::vector<std::uint64_t> sums(threads * 8);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < threads; ++t) {
      readers.emplace_back([&, t] {
        const std::size_t begin = kWords / threads * t, end = kWords / threads * (t + 1);
        std::uint64_t a = 0, b = 0, c = 0, d = 0;
        for (std::size_t i = begin; i + 4 <= end; i += 4) {
          a += buffer[i];
          b += buffer[i + 1];
          c += buffer[i + 2];
          d += buffer[i + 3];
        }
        sums[t * 8] = a + b + c + d;
      });
    }
    for (auto& r : readers) r.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sums.data());
    best = std::max(best, static_cast<double>(kWords * 8) / seconds);
  }
  return measured[threads] = best;
}

std::uint64_t matrix_bytes(const korvex::Linear& l) { return l.out * l.in * (l.is_f16() ? 2 : 4); }

// The matrices one generation step reads.
std::uint64_t step_matrix_bytes(const korvex::SpeechModel& m) {
  const auto& w = m.lm.weights;
  std::uint64_t bytes = matrix_bytes(w.latent_in);
  for (const auto& layer : w.layers) {
    bytes +=
        matrix_bytes(layer.qkv) + matrix_bytes(layer.attn_out) + matrix_bytes(layer.ff_in) + matrix_bytes(layer.ff_out);
  }
  const auto& head = w.head;
  bytes += matrix_bytes(head.cond_proj) + matrix_bytes(head.in_proj) + matrix_bytes(head.out_ada) +
           matrix_bytes(head.out_linear);
  for (const auto& block : head.blocks)
    bytes += matrix_bytes(block.ada) + matrix_bytes(block.fc1) + matrix_bytes(block.fc2);
  const auto& dec = m.decoder;
  bytes += matrix_bytes(dec.in_proj) + matrix_bytes(dec.up) + matrix_bytes(dec.head);
  for (const auto* blocks : {&dec.low, &dec.high}) {
    for (const auto& block : *blocks) bytes += matrix_bytes(block.pw1) + matrix_bytes(block.pw2);
  }
  return bytes;
}

void BM_Bandwidth(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  double bandwidth = 0;
  for (auto _ : state) bandwidth = read_bandwidth(threads);
  state.counters["GB_per_s"] = bandwidth / 1e9;
}

korvex::SessionOptions options(std::uint64_t threads) {
  korvex::SessionOptions o;
  o.max_frames = 400;
  o.threads = threads;
  return o;
}

void BM_Prefill(benchmark::State& state) {
  const auto& m = default_model();
  auto session = korvex::session_new(*m.model, m.voice, options(state.range(0)));
  for (auto _ : state) {
    auto r = korvex::session_start(*session, kSentence);
    benchmark::DoNotOptimize(r.ok());
  }
}

void step(benchmark::State& state, std::uint32_t features) {
  const auto& m = default_model();
  korvex::ops::limit_features(features);
  const auto threads = static_cast<std::size_t>(state.range(0));
  const double bandwidth = read_bandwidth(threads);
  auto session = korvex::session_new(*m.model, m.voice, options(threads));
  (void)korvex::session_start(*session, kSentence);
  const auto& lm = m.model->config.lm;
  // Positions the steps' attention reads, summed over the steps.
  double positions = 0;
  std::vector<double> times;  // of each step, in ms
  for (auto _ : state) {
    for (const auto& stream : session->state->streams) positions += static_cast<double>(stream.position);
    const auto t0 = std::chrono::steady_clock::now();
    auto chunk = korvex::next_chunk(*session);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!chunk || chunk->size() < 1920) {
      state.PauseTiming();
      (void)korvex::session_start(*session, kSentence);
      (void)korvex::next_chunk(*session);  // the first chunk is shortened by the output delay
      state.ResumeTiming();
    }
  }
  korvex::ops::limit_features(korvex::ops::kAllFeatures);
  const double steps = static_cast<double>(state.iterations());
  state.counters["rtf"] = benchmark::Counter(0.08 * steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  const double kv_bytes = positions / steps * static_cast<double>(lm.d_model * lm.n_layers * 2 * sizeof(float));
  const double floor_bytes = static_cast<double>(step_matrix_bytes(*m.model)) + kv_bytes;
  state.counters["floor_ms"] = floor_bytes / bandwidth * 1e3;
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = times[times.size() / 2];
  state.counters["p90_ms"] = times[times.size() * 9 / 10];
  // Parallel loops of 20 steps in the middle of a sentence.
  (void)korvex::session_start(*session, kSentence);
  for (int i = 0; i < 10; ++i) (void)korvex::next_chunk(*session);
  const auto pool = korvex::current_pool(*m.model);
  const auto loops_before = pool->published().loops;
  for (int i = 0; i < 20; ++i) (void)korvex::next_chunk(*session);
  state.counters["regions"] = static_cast<double>(pool->published().loops - loops_before) / 20;
}

// What one parallel region costs: a loop of 16 near-empty indices (the
// size of a step's attention loop) handed to the workers and joined.
void BM_PoolRegion(benchmark::State& state) {
  korvex::WorkerPool pool(static_cast<std::size_t>(state.range(0)));
  std::array<std::uint64_t, 16 * 8> sums{};
  auto job = [&](std::size_t i) noexcept { sums[i * 8] += i; };
  for (auto _ : state) pool.for_each(16, job);
  benchmark::DoNotOptimize(sums.data());
}

void BM_Step(benchmark::State& state) { step(state, korvex::ops::kAllFeatures); }
void BM_StepScalar(benchmark::State& state) { step(state, 0); }
void BM_Step256(benchmark::State& state) { step(state, korvex::ops::kAllFeatures & ~korvex::ops::kAvx512); }

BENCHMARK(BM_Bandwidth)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoolRegion)->Arg(2)->Arg(4)->UseRealTime();
BENCHMARK(BM_Prefill)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Step)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
// The 256-bit kernels on a processor that has AVX-512.
BENCHMARK(BM_Step256)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StepScalar)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
