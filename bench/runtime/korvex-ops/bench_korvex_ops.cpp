// The hot kernels, scalar forms against vector forms: the matrix-vector
// products of one trunk layer's feed-forward input (2048 x 512).
//   build/bench/runtime/korvex-ops/bench_korvex_ops
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <span>
#include <vector>

#include "korvex-ops/ops.h"

namespace {

constexpr std::size_t kRows = 2048, kWidth = 512;

struct Data {
  std::vector<float> x, w;
  std::vector<std::uint16_t> w16;
  std::vector<float> out;
  Data() : x(kWidth), w(kRows * kWidth), w16(kRows * kWidth), out(kRows) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (float& v : x) v = dist(rng);
    for (std::size_t i = 0; i < w.size(); ++i) {
      w[i] = dist(rng);
      w16[i] = korvex::ops::f32_to_f16(w[i]);
    }
  }
};

Data& data() {
  static Data d;
  return d;
}

void BM_MatvecF16(benchmark::State& state) {
  korvex::ops::limit_features(static_cast<std::uint32_t>(state.range(0)));
  auto& d = data();
  for (auto _ : state) {
    korvex::ops::matvec_f16(d.x, d.w16, kWidth, kRows, d.out);
    benchmark::DoNotOptimize(d.out.data());
  }
  korvex::ops::limit_features(korvex::ops::kAllFeatures);
  state.SetItemsProcessed(state.iterations() * kRows * kWidth);
}

void BM_MatvecF32(benchmark::State& state) {
  korvex::ops::limit_features(static_cast<std::uint32_t>(state.range(0)));
  auto& d = data();
  for (auto _ : state) {
    korvex::ops::matvec_f32(d.x, d.w, kWidth, kRows, d.out);
    benchmark::DoNotOptimize(d.out.data());
  }
  korvex::ops::limit_features(korvex::ops::kAllFeatures);
  state.SetItemsProcessed(state.iterations() * kRows * kWidth);
}

// Several input rows against the same matrix: 2 (the two guidance streams
// of a trunk step) and 8 (a decoder step's frames).
void BM_MatmulF16(benchmark::State& state) {
  korvex::ops::limit_features(static_cast<std::uint32_t>(state.range(0)));
  const auto rows_x = static_cast<std::size_t>(state.range(1));
  auto& d = data();
  std::vector<float> x(rows_x * kWidth), out(rows_x * kRows);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = d.x[i % kWidth];
  for (auto _ : state) {
    korvex::ops::matmul_f16(x, d.w16, rows_x, kWidth, kRows, out);
    benchmark::DoNotOptimize(out.data());
  }
  korvex::ops::limit_features(korvex::ops::kAllFeatures);
  state.SetItemsProcessed(state.iterations() * rows_x * kRows * kWidth);
}

// A step's products as it meets them: the matrices come from memory, not
// from the cache (a set of 128 MB of them, used in turn). Arguments: input
// rows, matrix rows, matrix width. The "weight_GB_per_s" counter is the rate
// at which the matrices are read.
void BM_StreamF16(benchmark::State& state) {
  const auto rows_x = static_cast<std::size_t>(state.range(0));
  const auto rows_w = static_cast<std::size_t>(state.range(1));
  const auto width = static_cast<std::size_t>(state.range(2));
  const std::size_t words = rows_w * width;
  const std::size_t count = (std::size_t{64} << 20) / words + 1;
  std::vector<std::uint16_t> w(count * words);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (std::size_t i = 0; i < words; ++i) w[i] = korvex::ops::f32_to_f16(dist(rng));
  for (std::size_t m = 1; m < count; ++m) std::copy_n(w.begin(), words, w.begin() + m * words);
  std::vector<float> x(rows_x * width), out(rows_x * rows_w);
  for (float& v : x) v = dist(rng);
  std::size_t m = 0;
  for (auto _ : state) {
    const std::span<const std::uint16_t> matrix(w.data() + m * words, words);
    if (rows_x == 1) {
      korvex::ops::matvec_f16(x, matrix, width, rows_w, out);
    } else {
      korvex::ops::matmul_f16(x, matrix, rows_x, width, rows_w, out);
    }
    benchmark::DoNotOptimize(out.data());
    m = (m + 1) % count;
  }
  state.counters["weight_GB_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * words * 2) / 1e9,
                                                         benchmark::Counter::kIsRate);
}

// Argument: the feature mask (0 = scalar, 7 = AVX2 + FMA + F16C, 15 = with
// AVX-512).
BENCHMARK(BM_MatvecF16)->Arg(0)->Arg(7)->Arg(15);
BENCHMARK(BM_MatvecF32)->Arg(0)->Arg(7)->Arg(15);
BENCHMARK(BM_MatmulF16)->Args({7, 2})->Args({15, 2})->Args({7, 8})->Args({15, 8});
// The latent head's (1 row), the trunk's (2 rows) and the decoder's (8 rows)
// shapes.
BENCHMARK(BM_StreamF16)
    ->Args({1, 1536, 512})
    ->Args({2, 2048, 512})
    ->Args({2, 512, 2048})
    ->Args({8, 1152, 384})
    ->Args({8, 384, 1152});

}  // namespace

BENCHMARK_MAIN();
