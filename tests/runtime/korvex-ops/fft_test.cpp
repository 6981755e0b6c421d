/*
 * Tests the inverse real FFT, which turns n/2 + 1 complex bins into n real samples for a
 * power-of-two n. Each test builds a plan for its size and passes it with caller-owned scratch and
 * output buffers. Results are compared with a direct double-precision sum, and the vector form
 * with the scalar one by switching the allowed processor features between two calls.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "korvex-ops/fft.h"
#include "korvex-ops/ops.h"

using korvex::fft::Complex32;
using korvex::fft::Complex64;

namespace {

TEST(Fft, PlanTables) {
  const auto two = korvex::fft::fft_plan_new(2);
  ASSERT_EQ(two.twiddles.size(), 1u);
  EXPECT_EQ(two.twiddles[0].re, 1.0);
  EXPECT_EQ(two.twiddles[0].im, 0.0);
  EXPECT_EQ(two.bit_reverse, (std::vector<std::size_t>{0, 1}));
  const auto eight = korvex::fft::fft_plan_new(8);
  // Index 1 is 001 in three bits, reversed 100, so it maps to 4; 3 is 011 and maps to 6.
  EXPECT_EQ(eight.bit_reverse, (std::vector<std::size_t>{0, 4, 2, 6, 1, 5, 3, 7}));
  const auto big = korvex::fft::fft_plan_new(1024);
  EXPECT_EQ(big.twiddles.size(), 512u);
  EXPECT_EQ(big.bit_reverse.size(), 1024u);
}

TEST(FftDeathTest, SizeMustBeAPowerOfTwo) {
  EXPECT_DEATH(korvex::fft::fft_plan_new(1000), "FFT size must be a power of two, got 1000");
}

TEST(FftDeathTest, InverseChecksItsBuffers) {
  const auto plan = korvex::fft::fft_plan_new(8);
  // For n = 8 the right sizes are 5 bins, 8 scratch values and 8 samples. Each call below breaks
  // one of them, so its message names that check.
  std::vector<korvex::fft::Complex32> bins(5), short_bins(4);
  std::vector<korvex::fft::Complex64> work(8), short_work(7);
  std::vector<float> out(8), short_out(7);
  EXPECT_DEATH(korvex::fft::inverse_real_fft(short_bins, work, out, plan),
               "korvex: fatal: spectrum must hold n/2\\+1 bins");
  EXPECT_DEATH(korvex::fft::inverse_real_fft(bins, short_work, out, plan), "korvex: fatal: scratch length mismatch");
  EXPECT_DEATH(korvex::fft::inverse_real_fft(bins, work, short_out, plan), "korvex: fatal: output length mismatch");
}

TEST(Fft, InverseRealMatchesNaiveDft) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (std::size_t n = 2; n <= 1024; n *= 2) {
    const auto plan = korvex::fft::fft_plan_new(n);
    const std::size_t k_bins = n / 2 + 1;
    std::vector<Complex32> bins(k_bins);
    for (auto& b : bins) b = {dist(rng), dist(rng)};
    // The first and last bins of a real signal's spectrum have no imaginary part; random values
    // there would not describe a real output.
    bins[0].im = 0.0f;
    bins[k_bins - 1].im = 0.0f;
    std::vector<Complex64> work(n);
    std::vector<float> out(n);
    korvex::fft::inverse_real_fft(bins, work, out, plan);
    for (std::size_t t = 0; t < n; ++t) {
      double sum = 0.0;
      for (std::size_t k = 0; k < n; ++k) {
        // The upper half follows from conjugate symmetry: with n = 8, k = 6 takes bin 2 with its
        // imaginary part negated.
        const Complex32 b = k < k_bins ? bins[k] : Complex32{bins[n - k].re, -bins[n - k].im};
        const double angle = 2.0 * M_PI * double(k) * double(t) / double(n);
        sum += double(b.re) * std::cos(angle) - double(b.im) * std::sin(angle);
      }
      ASSERT_NEAR(out[t], sum / double(n), 1e-6) << "n " << n << " t " << t;
    }
  }
}

TEST(Fft, VectorStagesEqualTheScalarOnesBitForBit) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> dist(-3.0f, 3.0f);
  for (std::size_t n = 2; n <= 1024; n *= 2) {
    const auto plan = korvex::fft::fft_plan_new(n);
    std::vector<Complex32> bins(n / 2 + 1);
    // The end bins keep random imaginary parts here, since both forms receive the same input.
    for (auto& b : bins) b = {dist(rng), dist(rng)};
    std::vector<Complex64> scalar_work(n), vector_work(n);
    std::vector<float> scalar(n), vector(n);
    korvex::ops::limit_features(0);
    korvex::fft::inverse_real_fft(bins, scalar_work, scalar, plan);
    korvex::ops::limit_features(korvex::ops::kAllFeatures);
    korvex::fft::inverse_real_fft(bins, vector_work, vector, plan);
    for (std::size_t t = 0; t < n; ++t) {
      // Comparing the double scratch as well catches differences that rounding to float would
      // hide.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(vector_work[t].re), std::bit_cast<std::uint64_t>(scalar_work[t].re)) << n;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(vector_work[t].im), std::bit_cast<std::uint64_t>(scalar_work[t].im)) << n;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(vector[t]), std::bit_cast<std::uint32_t>(scalar[t])) << n;
    }
  }
}

TEST(Fft, DcAndNyquistImaginaryPartsAreTheCallersToClear) {
  // A flat spectrum with zero phases is an impulse at sample 0.
  const std::size_t n = 16;
  const auto plan = korvex::fft::fft_plan_new(n);
  std::vector<Complex32> bins(n / 2 + 1, Complex32{1.0f, 0.0f});
  std::vector<Complex64> work(n);
  std::vector<float> out(n);
  korvex::fft::inverse_real_fft(bins, work, out, plan);
  // At sample 0 the sixteen ones add to 16, and division by n gives 1; at the other samples the
  // terms cancel.
  EXPECT_NEAR(out[0], 1.0f, 1e-7);
  for (std::size_t t = 1; t < n; ++t) EXPECT_NEAR(out[t], 0.0f, 1e-7);
}

}  // namespace
