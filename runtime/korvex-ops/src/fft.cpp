/*
 * Builds FFT plans and turns a half spectrum into a real signal. A plan is computed once for a
 * size and then just read, so calls can share it as long as each has its own work buffer. The
 * transform extends the spectrum to n values, reorders them by bit reversal, runs stages of
 * doubling span in place and scales the real parts. When all vector features are usable, the
 * stages from span 8 on go to the AVX-512 form.
 */
#include "korvex-ops/fft.h"

#include <cmath>
#include <string>

#include "korvex-ops/ops.h"
#if defined(__x86_64__)
#include "ops_avx512.h"
#endif

namespace korvex::fft {

FftPlan fft_plan_new(std::size_t n) {
  if (n == 0 || (n & (n - 1)) != 0) {
    const std::string message = "FFT size must be a power of two, got " + std::to_string(n);
    ops::fatal(message.c_str());
  }
  FftPlan plan;
  plan.n = n;
  constexpr double kTwoPi = 6.283185307179586;
  plan.twiddles.resize(n / 2);
  for (std::size_t j = 0; j < n / 2; ++j) {
    const double theta = (static_cast<double>(j) * -kTwoPi) / static_cast<double>(n);
    plan.twiddles[j] = {std::cos(theta), std::sin(theta)};
  }
  for (std::size_t m = 8; m <= n; m <<= 1) {
    // For n = 16 the spans 8 and 16 add 4 + 8 = 12 values. Below n = 8 nothing is added.
    for (std::size_t k = 0; k < m / 2; ++k) plan.stage_twiddles.push_back(plan.twiddles[k * (n / m)]);
  }
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < n) ++bits;
  plan.bit_reverse.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t r = 0;
    // Mirrors the low bits of i: for n = 8, index 3 (011) becomes 6 (110).
    for (unsigned b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
    plan.bit_reverse[i] = r;
  }
  return plan;
}

void inverse_real_fft(std::span<const Complex32> bins, std::span<Complex64> work, std::span<float> out,
                      const FftPlan& plan) {
  const std::size_t n = plan.n;
  const std::size_t k_bins = n / 2 + 1;
  if (bins.size() != k_bins) ops::fatal("spectrum must hold n/2+1 bins");
  if (work.size() != n) ops::fatal("scratch length mismatch");
  if (out.size() != n) ops::fatal("output length mismatch");
  // The conjugate of the Hermitian spectrum: a forward transform of it gives
  // n times the conjugate of the inverse, whose real part is the signal.
  for (std::size_t k = 0; k < k_bins; ++k) work[k] = {bins[k].re, -static_cast<double>(bins[k].im)};
  // The mirrored half is conjugated twice, so the imaginary part keeps its sign. For n = 8,
  // work[5] comes from bins[3].
  for (std::size_t k = k_bins; k < n; ++k) work[k] = {bins[n - k].re, bins[n - k].im};
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t r = plan.bit_reverse[j];
    // Swapping just when j < r handles each pair once; a second swap would undo the first.
    if (j < r) std::swap(work[j], work[r]);
  }
#if defined(__x86_64__)
  // From span 8 on, four butterflies at a time in the vector form, with the
  // scalar form's operations in its order.
  // (A plan made by fft_plan_new holds n - 4 stage twiddles from n = 8 on.)
  const bool vector_form =
      (ops::cpu_features() & ops::kAllFeatures) == ops::kAllFeatures && n >= 8 && plan.stage_twiddles.size() == n - 4;
  const std::size_t last_scalar = vector_form ? 4 : n;
#else
  const std::size_t last_scalar = n;
#endif
  for (std::size_t m = 2; m <= n && m <= last_scalar; m <<= 1) {
    const std::size_t half = m / 2;
    const std::size_t stride = n / m;
    for (std::size_t b = 0; b < n; b += m) {
      for (std::size_t k = 0; k < half; ++k) {
        const Complex64 w = plan.twiddles[k * stride];
        const Complex64 a = work[b + k + half];
        const Complex64 t{w.re * a.re - w.im * a.im, w.re * a.im + w.im * a.re};
        // Both inputs are read before either output is written, because the butterfly works in
        // place.
        const Complex64 u = work[b + k];
        work[b + k + half] = {u.re - t.re, u.im - t.im};
        work[b + k] = {u.re + t.re, u.im + t.im};
      }
    }
  }
#if defined(__x86_64__)
  if (last_scalar < n) {
    ops::avx512::fft_stages(&work[0].re, n, 8, &plan.stage_twiddles[0].re);
  }
#endif
  const double scale = 1.0 / static_cast<double>(n);
  for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<float>(scale * work[k].re);
}

}  // namespace korvex::fft
