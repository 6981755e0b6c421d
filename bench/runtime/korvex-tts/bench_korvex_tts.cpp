// Synthesis speed on a random-weight model of the shipped shape (about 41 M
// parameters, half-precision matrices): prefill of a typical sentence, and
// one generation step (one latent frame = 80 ms of audio at 24 kHz) with 1,
// 2 and 4 workers, with the vector kernels and with the scalar ones.
// The "rtf" counter is the real-time factor: step time / 80 ms.
//   build/bench/korvex-tts/bench_korvex_tts
#include <benchmark/benchmark.h>

#include "korvex-ops/ops.h"
#include "korvex-tts/engine.h"
#include "model_writer.h"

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
  auto session = korvex::session_new(*m.model, m.voice, options(state.range(0)));
  (void)korvex::session_start(*session, kSentence);
  for (auto _ : state) {
    auto chunk = korvex::next_chunk(*session);
    if (!chunk || chunk->size() < 1920) {
      state.PauseTiming();
      (void)korvex::session_start(*session, kSentence);
      (void)korvex::next_chunk(*session);  // the first chunk is shortened by the output delay
      state.ResumeTiming();
    }
  }
  korvex::ops::limit_features(korvex::ops::kAllFeatures);
  state.counters["rtf"] = benchmark::Counter(0.08 * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Step(benchmark::State& state) { step(state, korvex::ops::kAllFeatures); }
void BM_StepScalar(benchmark::State& state) { step(state, 0); }

BENCHMARK(BM_Prefill)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Step)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StepScalar)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
