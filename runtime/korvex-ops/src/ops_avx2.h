// Vector forms of the kernels (AVX2, FMA and, for half precision, F16C).
// Compiled in their own translation unit with per-function target
// attributes, so the rest of the binary runs on any x86-64 processor. Callers
// check the processor features before calling; sizes are already checked.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex::ops::avx2 {

void layer_norm(const float* x, const float* gamma, const float* beta, std::size_t n, float eps, float* out);
void add_in_place(float* x, const float* y, std::size_t n);
void silu(float* x, std::size_t n);
void softmax_in_place(float* x, std::size_t n);
float dot(const float* x, const float* y, std::size_t n);
void matvec_f32(const float* x, const float* w, std::size_t width, std::size_t rows, float* out);
void matmul_f32(const float* a, const float* b, std::size_t rows_a, std::size_t width, std::size_t rows_b, float* out);
void weighted_row_sum(const float* p, const float* v, std::size_t rows, std::size_t count, std::size_t width,
                      float* out);
void matvec_f16(const float* x, const std::uint16_t* w, std::size_t width, std::size_t rows, float* out);
void matmul_f16(const float* x, const std::uint16_t* w, std::size_t rows_x, std::size_t width, std::size_t rows_w,
                float* out);
void causal_conv1d(const float* in, const float* weights, const float* bias, std::size_t channels, std::size_t kernel,
                   std::size_t frames_out, float* out);
// The processor's own conversion of 8 half words (used by the tests).
void widen8(const std::uint16_t* in, float* out);

}  // namespace korvex::ops::avx2
