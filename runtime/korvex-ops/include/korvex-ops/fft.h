// Radix-2 inverse real FFT in 64-bit arithmetic, over a plan of precomputed
// twiddles and bit-reversal indices.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace korvex::fft {

struct Complex32 {
  float re = 0.0f;
  float im = 0.0f;
};

struct Complex64 {
  double re = 0.0;
  double im = 0.0;
};

struct FftPlan {
  std::size_t n = 0;
  std::vector<Complex64> twiddles;       // n / 2 values e^(-2 pi i j / n)
  std::vector<std::size_t> bit_reverse;  // n indices
  // For the stages of span m = 8, 16, .., n in turn, their m / 2 twiddles
  // (twiddles[k * n / m]) side by side, for the vector form's loads.
  std::vector<Complex64> stage_twiddles;
};

// A plan for size n; n must be a power of two (else the process ends).
FftPlan fft_plan_new(std::size_t n);

// out = the real inverse DFT of the Hermitian spectrum bins (n / 2 + 1
// values), scaled by 1 / n. work holds n entries; out holds n values. The
// imaginary parts of the DC and Nyquist bins are ignored by construction of
// the Hermitian extension only when the caller zeroes them.
void inverse_real_fft(std::span<const Complex32> bins, std::span<Complex64> work, std::span<float> out,
                      const FftPlan& plan);

}  // namespace korvex::fft
