// 512-bit forms of the half-precision matrix products (AVX-512F), for
// processors that have it (the single-precision ones gain nothing from them). Each output keeps exactly the arithmetic
// of its 256-bit form: a 512-bit accumulator holds the two 256-bit accumulators of that form side by side, and they are
// added in the same order at the end, so the results are equal bit for bit. Callers check the processor features; sizes
// are checked.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex::ops::avx512 {

// The sweeps over W ask for its rows ahead of use, up to w_end (the end of
// what the caller passed, which may run past the rows used), never past it.
void matvec_f16(const float* x, const std::uint16_t* w, const std::uint16_t* w_end, std::size_t width, std::size_t rows,
                float* out);
void matmul_f16(const float* x, const std::uint16_t* w, const std::uint16_t* w_end, std::size_t rows_x,
                std::size_t width, std::size_t rows_w, float* out);
// The scalar gelu_tanh's operations on 16 lanes at a time, its tanh equal
// bit for bit to the C library's.
void gelu_tanh(float* x, std::size_t n);
// The scalar gelu_erf's operations on 16 lanes at a time, its exponential
// equal bit for bit to the C library's.
void gelu_erf(float* x, std::size_t n);

// The radix-2 stages of span first_span .. n of the FFT over n interleaved
// complex doubles, four butterflies at a time; the scalar butterfly's
// products, differences and sums, none fused. stage_twiddles: FftPlan's.
void fft_stages(double* work, std::size_t n, std::size_t first_span, const double* stage_twiddles);

}  // namespace korvex::ops::avx512
