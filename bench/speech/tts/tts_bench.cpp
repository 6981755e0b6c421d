// Cost of the audio steps after synthesis, for 10 s of speech-like audio at
// 24 kHz. "x_realtime" is seconds of audio processed per second of wall time.
//   build/bench/speech/tts/bench_tts
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "preview.h"
#include "sentence.h"
#include "tts/render.h"
#include "tts_speed/time_stretch.h"

namespace {

// 24000 samples a second for 10 s make 240,000 samples, the input length of every benchmark here.
constexpr std::uint32_t kRate = 24000;
constexpr double kSeconds = 10;

// A voiced signal with a gliding pitch (90 ... 220 Hz), five harmonics and a
// little noise: enough to exercise the period search like speech does.
std::vector<float> speech_like() {
  // The fixed seed gives the same noise, and so the same signal, in every run.
  std::mt19937 random(1);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<float> out(static_cast<std::size_t>(kSeconds * kRate));
  double phase = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double pitch = 155 + 65 * std::sin(2 * std::numbers::pi * 0.3 * t);
    // Summing the phase step by step keeps the wave continuous while the pitch glides; sin(2 * pi
    // * pitch * t) would bend the frequency as t grows.
    phase += 2 * std::numbers::pi * pitch / kRate;
    double value = 0;
    for (int h = 1; h <= 5; ++h) value += std::sin(h * phase) / h;
    // The harmonics add up to at most 1 + 1/2 + 1/3 + 1/4 + 1/5 = 2.28, so 0.35 keeps them below
    // 0.8 and leaves the noise room within full scale.
    out[i] = static_cast<float>(0.35 * value) + noise(random);
  }
  return out;
}

const std::vector<float>& float_audio() {
  static const auto audio = speech_like();
  return audio;
}

const std::vector<std::int16_t>& pcm_audio() {
  static const auto audio = tts::pcm_f32_to_i16(float_audio());
  return audio;
}

// Counts input audio, also where the step shortens it. kIsRate divides by the measured time: 100
// iterations in 0.5 s are 1000 s of audio, so 2000.
void report(benchmark::State& state, std::size_t samples) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples));
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds, benchmark::Counter::kIsRate);
}

void BM_TimeStretch(benchmark::State& state) {
  // Benchmark arguments are integers, so the speed comes in percent: 125 is 1.25.
  const double speed = static_cast<double>(state.range(0)) / 100;
  // Fetched before the loop, so that building the signal on the first call is not timed.
  const auto& audio = pcm_audio();
  for (auto _ : state) benchmark::DoNotOptimize(tts_speed::time_stretch(audio, kRate, 0, speed));
  report(state, audio.size());
}
BENCHMARK(BM_TimeStretch)->Arg(125)->Arg(150)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_PcmToI16(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tts::pcm_f32_to_i16(float_audio()));
  report(state, float_audio().size());
}
BENCHMARK(BM_PcmToI16)->Unit(benchmark::kMicrosecond);

void BM_EncodeRenderedSentence(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tts::encode_rendered_sentence(pcm_audio(), kRate, false));
  report(state, pcm_audio().size());
}
BENCHMARK(BM_EncodeRenderedSentence)->Unit(benchmark::kMicrosecond);

void BM_PreviewWavBase64(benchmark::State& state) {
  for (auto _ : state) {
    // The buffer and the conversion back to float are inside the timed loop, so they count towards
    // the result along with the WAV and Base64 encoding.
    std::vector<float> samples(pcm_audio().size());
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(pcm_audio()[i]) / 32767.0f;
    benchmark::DoNotOptimize(tts::base64_encode(*tts::encode_wav(samples, kRate)));
  }
  report(state, pcm_audio().size());
}
BENCHMARK(BM_PreviewWavBase64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
