// Numeric kernels of the Korvex speech engine.
//
// Every kernel works on caller-owned contiguous f32 buffers (row-major
// matrices) and never allocates. The hot kernels have a portable scalar form
// and an AVX2/FMA(/F16C) form; the form is chosen on every call from the
// processor features, detected once per process; where the processor has
// AVX-512, the half-precision products use 512-bit forms with results equal bit for
// bit to the 256-bit ones, and the GELU activations 512-bit forms equal bit for bit
// to the scalar ones (their exp and tanh are the C library's, lane for lane). Sizes are the caller's
// contract: a span that is too short ends the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvex::ops {

// Processor feature bits.
enum Feature : std::uint32_t {
  kAvx2 = 1u << 0,
  kFma = 1u << 1,
  kF16c = 1u << 2,
  kAvx512 = 1u << 3,  // AVX-512F with the operating system saving its registers
};
inline constexpr std::uint32_t kAllFeatures = kAvx2 | kFma | kF16c | kAvx512;

// The features the kernels may use: those the processor and the operating
// system offer, limited by the test mask below.
std::uint32_t cpu_features();
// What the processor offers, whatever the mask.
std::uint32_t detected_features();
// Test hook: limit the kernels to a subset of the detected features
// (0 forces every scalar form; kAllFeatures lifts the limit).
void limit_features(std::uint32_t mask);

// Exact IEEE 754 binary16 -> binary32 widening (NaN payloads kept).
float f16_to_f32(std::uint16_t h);
// binary32 -> binary16 with rounding to nearest, ties to even.
std::uint16_t f32_to_f16(float f);

void layer_norm(std::span<const float> x, std::span<const float> gamma, std::span<const float> beta, float eps,
                std::span<float> out);
void add_in_place(std::span<float> x, std::span<const float> y);
void add_product_in_place(std::span<float> x, std::span<const float> a, std::span<const float> b);
void ada_modulate(std::span<float> x, std::span<const float> scale, std::span<const float> shift);
void gelu_erf(std::span<float> x);
// x * 0.5 * (1 + tanh((x + 0.044715 x^3) * sqrt(2 / pi))).
void gelu_tanh(std::span<float> x);
void silu(std::span<float> x);
void std_norm_scale(std::span<const float> x, std::span<const float> scale, std::span<float> out);
void softmax_in_place(std::span<float> x);
float dot(std::span<const float> x, std::span<const float> y);

// out[r] = sum_k W[r][k] * x[k]; W is rows x width.
void matvec_f32(std::span<const float> x, std::span<const float> w, std::size_t width, std::size_t rows,
                std::span<float> out);
// out[i][j] = sum_k A[i][k] * B[j][k]; out is rows_a x rows_b.
void matmul_f32(std::span<const float> a, std::span<const float> b, std::size_t rows_a, std::size_t width,
                std::size_t rows_b, std::span<float> out);
// out[i][j] = sum_k P[i][k] * V[k][j]; P is rows x count, V is count x width.
void weighted_row_sum(std::span<const float> p, std::span<const float> v, std::size_t rows, std::size_t count,
                      std::size_t width, std::span<float> out);
// As matvec_f32 with half-precision weights widened on the fly. In both
// half-precision products `w` may run on past the rows used (to the end of
// the matrix, say): the kernels may ask for those weights ahead of time,
// never use them.
void matvec_f16(std::span<const float> x, std::span<const std::uint16_t> w, std::size_t width, std::size_t rows,
                std::span<float> out);
// out[j][r] = sum_k widen(W[r][k]) * X[j][k]; out is rows_x x rows_w.
void matmul_f16(std::span<const float> x, std::span<const std::uint16_t> w, std::size_t rows_x, std::size_t width,
                std::size_t rows_w, std::span<float> out);
// out[f][c] = bias[c] + sum_t weights[t][c] * in[f + t][c], for
// f = 0 .. frames_in - kernel (weights are tap-major: kernel x channels).
void causal_conv1d(std::span<const float> in, std::span<const float> weights, std::span<const float> bias,
                   std::size_t channels, std::size_t kernel, std::size_t frames_in, std::span<float> out);

// xoshiro256** state from a 64-bit seed (the first four SplitMix64 outputs).
std::array<std::uint64_t, 4> seed_rng(std::uint64_t seed);
// One xoshiro256** output; advances the state.
std::uint64_t rng_next(std::array<std::uint64_t, 4>& s);

// Ends the process with a message: a broken internal invariant.
[[noreturn]] void fatal(const char* message);

}  // namespace korvex::ops
