// Vector kernels. Only intrinsics, raw pointers and plain loops live here:
// no standard-library templates, so nothing compiled for AVX2 can be merged
// into code that runs on processors without it.
#include "ops_avx2.h"

#include <immintrin.h>

#include <cmath>

#define KORVEX_AVX2 __attribute__((target("avx2")))
#define KORVEX_AVX2_FMA __attribute__((target("avx2,fma")))
#define KORVEX_AVX2_FMA_F16C __attribute__((target("avx2,fma,f16c")))

namespace korvex::ops::avx2 {
namespace {

// s_i = v_i + v_{i+4}, then (s0 + s1) + (s2 + s3).
KORVEX_AVX2 inline float hsum(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  alignas(16) float t[4];
  _mm_store_ps(t, s);
  return (t[0] + t[1]) + (t[2] + t[3]);
}

// Lane maximum with the scalar rule folded in order of lanes.
KORVEX_AVX2 inline float hmax(__m256 v, float m) {
  alignas(32) float t[8];
  _mm256_store_ps(t, v);
  for (int i = 0; i < 8; ++i) {
    if (t[i] > m) m = t[i];
  }
  return m;
}

// exp on 8 lanes: clamp to [-87, 87], split off n = round(x log2 e) with a
// two-part ln 2, degree-7 polynomial, scale by 2^n through the exponent.
// NaN arguments stay NaN.
KORVEX_AVX2_FMA inline __m256 vexp(__m256 x) {
  x = _mm256_max_ps(_mm256_set1_ps(-87.0f), x);
  x = _mm256_min_ps(_mm256_set1_ps(87.0f), x);
  __m256 n =
      _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.442695f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 r = _mm256_fmadd_ps(n, _mm256_set1_ps(-0.69314575f), x);
  r = _mm256_fmadd_ps(_mm256_set1_ps(-1.4286068e-6f), n, r);
  __m256 p = _mm256_fmadd_ps(r, _mm256_set1_ps(1.0f / 5040.0f), _mm256_set1_ps(1.0f / 720.0f));
  p = _mm256_fmadd_ps(r, p, _mm256_set1_ps(1.0f / 120.0f));
  p = _mm256_fmadd_ps(r, p, _mm256_set1_ps(1.0f / 24.0f));
  p = _mm256_fmadd_ps(r, p, _mm256_set1_ps(1.0f / 6.0f));
  p = _mm256_fmadd_ps(r, p, _mm256_set1_ps(0.5f));
  p = _mm256_fmadd_ps(r, p, _mm256_set1_ps(1.0f));
  p = _mm256_fmadd_ps(r, p, _mm256_set1_ps(1.0f));
  __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(p, _mm256_castsi256_ps(e));
}

// One output of the f32 product: blocks of 32 into four accumulators, the
// remaining full 8-blocks into the first, (a3 + a2) + (a1 + a0), scalar tail.
KORVEX_AVX2_FMA inline float row_dot_f32(const float* w, const float* x, std::size_t width) {
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
  __m256 a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
  std::size_t k = 0;
  for (; k + 32 <= width; k += 32) {
    a0 = _mm256_fmadd_ps(_mm256_loadu_ps(w + k), _mm256_loadu_ps(x + k), a0);
    a1 = _mm256_fmadd_ps(_mm256_loadu_ps(w + k + 8), _mm256_loadu_ps(x + k + 8), a1);
    a2 = _mm256_fmadd_ps(_mm256_loadu_ps(w + k + 16), _mm256_loadu_ps(x + k + 16), a2);
    a3 = _mm256_fmadd_ps(_mm256_loadu_ps(w + k + 24), _mm256_loadu_ps(x + k + 24), a3);
  }
  for (; k + 8 <= width; k += 8) {
    a0 = _mm256_fmadd_ps(_mm256_loadu_ps(w + k), _mm256_loadu_ps(x + k), a0);
  }
  float sum = hsum(_mm256_add_ps(_mm256_add_ps(a3, a2), _mm256_add_ps(a1, a0)));
  for (; k < width; ++k) sum += w[k] * x[k];
  return sum;
}

KORVEX_AVX2_FMA_F16C inline __m256 load_half8(const std::uint16_t* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

KORVEX_AVX2_FMA_F16C inline float half_scalar(std::uint16_t h) {
  return _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(h)));
}

// One output of the half-precision product: blocks of 16 widened weights
// into two accumulators (elements 0-7 and 8-15), a1 + a0, scalar tail.
KORVEX_AVX2_FMA_F16C inline float row_dot_f16(const std::uint16_t* row, const float* x, std::size_t width) {
  const std::size_t blocks = width / 16 * 16;
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
  for (std::size_t k = 0; k < blocks; k += 16) {
    a0 = _mm256_fmadd_ps(load_half8(row + k), _mm256_loadu_ps(x + k), a0);
    a1 = _mm256_fmadd_ps(load_half8(row + k + 8), _mm256_loadu_ps(x + k + 8), a1);
  }
  float sum = hsum(_mm256_add_ps(a1, a0));
  for (std::size_t k = blocks; k < width; ++k) sum += half_scalar(row[k]) * x[k];
  return sum;
}

// Two outputs at once, each with exactly the arithmetic of row_dot_f16: the
// two independent chains hide the latency of the fused multiply-adds.
KORVEX_AVX2_FMA_F16C inline void row_pair_dot_f16(const std::uint16_t* r0, const std::uint16_t* r1, const float* x,
                                                  std::size_t width, float& out0, float& out1) {
  const std::size_t blocks = width / 16 * 16;
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
  __m256 b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps();
  for (std::size_t k = 0; k < blocks; k += 16) {
    const __m256 x0 = _mm256_loadu_ps(x + k), x1 = _mm256_loadu_ps(x + k + 8);
    a0 = _mm256_fmadd_ps(load_half8(r0 + k), x0, a0);
    a1 = _mm256_fmadd_ps(load_half8(r0 + k + 8), x1, a1);
    b0 = _mm256_fmadd_ps(load_half8(r1 + k), x0, b0);
    b1 = _mm256_fmadd_ps(load_half8(r1 + k + 8), x1, b1);
  }
  float s0 = hsum(_mm256_add_ps(a1, a0));
  float s1 = hsum(_mm256_add_ps(b1, b0));
  for (std::size_t k = blocks; k < width; ++k) {
    s0 += half_scalar(r0[k]) * x[k];
    s1 += half_scalar(r1[k]) * x[k];
  }
  out0 = s0;
  out1 = s1;
}

}  // namespace

KORVEX_AVX2_FMA void layer_norm(const float* x, const float* gamma, const float* beta, std::size_t n, float eps,
                                float* out) {
  const std::size_t blocks = n / 8 * 8;
  __m256 acc = _mm256_setzero_ps();
  for (std::size_t i = 0; i < blocks; i += 8) acc = _mm256_add_ps(acc, _mm256_loadu_ps(x + i));
  float sum = hsum(acc);
  for (std::size_t i = blocks; i < n; ++i) sum += x[i];
  const float inv_n = 1.0f / static_cast<float>(n);
  const float mean = inv_n * sum;
  const __m256 vmean = _mm256_set1_ps(mean);
  __m256 vacc = _mm256_setzero_ps();
  for (std::size_t i = 0; i < blocks; i += 8) {
    __m256 d = _mm256_sub_ps(_mm256_loadu_ps(x + i), vmean);
    vacc = _mm256_fmadd_ps(d, d, vacc);
  }
  float var = hsum(vacc);
  for (std::size_t i = blocks; i < n; ++i) {
    float d = x[i] - mean;
    var += d * d;
  }
  const float rstd = 1.0f / std::sqrt(inv_n * var + eps);
  const __m256 vrstd = _mm256_set1_ps(rstd);
  for (std::size_t i = 0; i < blocks; i += 8) {
    __m256 t = _mm256_mul_ps(vrstd, _mm256_sub_ps(_mm256_loadu_ps(x + i), vmean));
    _mm256_storeu_ps(out + i, _mm256_fmadd_ps(t, _mm256_loadu_ps(gamma + i), _mm256_loadu_ps(beta + i)));
  }
  for (std::size_t i = blocks; i < n; ++i) out[i] = ((x[i] - mean) * gamma[i]) * rstd + beta[i];
}

KORVEX_AVX2 void add_in_place(float* x, const float* y, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(x + i, _mm256_add_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
  }
  for (; i < n; ++i) x[i] += y[i];
}

KORVEX_AVX2_FMA void silu(float* x, std::size_t n) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 one = _mm256_set1_ps(1.0f);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 v = _mm256_loadu_ps(x + i);
    __m256 e = vexp(_mm256_or_ps(v, sign));  // exp(-|x|)
    __m256 f = _mm256_div_ps(one, _mm256_add_ps(one, e));
    __m256 pos = _mm256_mul_ps(v, f);
    __m256 neg = _mm256_mul_ps(v, _mm256_mul_ps(e, f));
    __m256 ge = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GE_OQ);
    _mm256_storeu_ps(x + i, _mm256_blendv_ps(neg, pos, ge));
  }
  for (; i < n; ++i) x[i] = x[i] * (1.0f / (std::exp(-x[i]) + 1.0f));
}

KORVEX_AVX2_FMA void softmax_in_place(float* x, std::size_t n) {
  if (n == 0) return;
  const std::size_t blocks = n / 8 * 8;
  float m = -INFINITY;
  if (blocks > 0) {
    __m256 vm = _mm256_set1_ps(-INFINITY);
    // max_ps returns its second operand when either is NaN: NaN never wins.
    for (std::size_t i = 0; i < blocks; i += 8) vm = _mm256_max_ps(_mm256_loadu_ps(x + i), vm);
    m = hmax(vm, m);
  }
  for (std::size_t i = blocks; i < n; ++i) {
    if (x[i] > m) m = x[i];
  }
  if (!std::isfinite(m)) {
    for (std::size_t i = 0; i < n; ++i) x[i] = 0.0f;
    return;
  }
  const __m256 vm = _mm256_set1_ps(m);
  __m256 acc = _mm256_setzero_ps();
  for (std::size_t i = 0; i < blocks; i += 8) {
    __m256 e = vexp(_mm256_sub_ps(_mm256_loadu_ps(x + i), vm));
    _mm256_storeu_ps(x + i, e);
    acc = _mm256_add_ps(acc, e);
  }
  float s = hsum(acc);
  for (std::size_t i = blocks; i < n; ++i) {
    x[i] = std::exp(x[i] - m);
    s += x[i];
  }
  const float scale = s > 0.0f ? 1.0f / s : 0.0f;
  const __m256 vs = _mm256_set1_ps(scale);
  for (std::size_t i = 0; i < blocks; i += 8) {
    _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), vs));
  }
  for (std::size_t i = blocks; i < n; ++i) x[i] *= scale;
}

KORVEX_AVX2_FMA float dot(const float* x, const float* y, std::size_t n) {
  __m256 acc = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) acc = _mm256_fmadd_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i), acc);
  float s = hsum(acc);
  for (; i < n; ++i) s += x[i] * y[i];
  return s;
}

KORVEX_AVX2_FMA void matvec_f32(const float* x, const float* w, std::size_t width, std::size_t rows, float* out) {
  for (std::size_t r = 0; r < rows; ++r) out[r] = row_dot_f32(w + r * width, x, width);
}

KORVEX_AVX2_FMA void matmul_f32(const float* a, const float* b, std::size_t rows_a, std::size_t width,
                                std::size_t rows_b, float* out) {
  for (std::size_t i = 0; i < rows_a; ++i) {
    for (std::size_t j = 0; j < rows_b; ++j) {
      out[i * rows_b + j] = row_dot_f32(b + j * width, a + i * width, width);
    }
  }
}

KORVEX_AVX2_FMA void weighted_row_sum(const float* p, const float* v, std::size_t rows, std::size_t count,
                                      std::size_t width, float* out) {
  const std::size_t blocks = width / 8 * 8;
  for (std::size_t i = 0; i < rows; ++i) {
    const float* prow = p + i * count;
    float* orow = out + i * width;
    // Up to eight 8-wide blocks of the row at once: each output still sums
    // over k in increasing order, in eight independent chains.
    std::size_t j = 0;
    for (; j + 64 <= blocks; j += 64) {
      __m256 acc[8];
      for (int b = 0; b < 8; ++b) acc[b] = _mm256_setzero_ps();
      for (std::size_t k = 0; k < count; ++k) {
        const __m256 pk = _mm256_set1_ps(prow[k]);
        const float* vrow = v + k * width + j;
#pragma GCC unroll 8
        for (int b = 0; b < 8; ++b) acc[b] = _mm256_fmadd_ps(pk, _mm256_loadu_ps(vrow + 8 * b), acc[b]);
      }
      for (int b = 0; b < 8; ++b) _mm256_storeu_ps(orow + j + 8 * b, acc[b]);
    }
    for (; j < blocks; j += 8) {
      __m256 acc = _mm256_setzero_ps();
      for (std::size_t k = 0; k < count; ++k) {
        acc = _mm256_fmadd_ps(_mm256_set1_ps(prow[k]), _mm256_loadu_ps(v + k * width + j), acc);
      }
      _mm256_storeu_ps(orow + j, acc);
    }
    for (; j < width; ++j) {
      float acc = 0.0f;
      for (std::size_t k = 0; k < count; ++k) acc += prow[k] * v[k * width + j];
      orow[j] = acc;
    }
  }
}

KORVEX_AVX2_FMA_F16C void matvec_f16(const float* x, const std::uint16_t* w, std::size_t width, std::size_t rows,
                                     float* out) {
  std::size_t r = 0;
  for (; r + 2 <= rows; r += 2) row_pair_dot_f16(w + r * width, w + (r + 1) * width, x, width, out[r], out[r + 1]);
  if (r < rows) out[r] = row_dot_f16(w + r * width, x, width);
}

namespace {

// Four outputs of one weight row: the rows of X share each widened 16-weight
// block; each output keeps the arithmetic of row_dot_f16.
KORVEX_AVX2_FMA_F16C inline void group_dot_f16(const std::uint16_t* row, const float* x0, std::size_t width, float* out,
                                               std::size_t out_stride) {
  const std::size_t blocks = width / 16 * 16;
  const float* x1 = x0 + width;
  const float* x2 = x1 + width;
  const float* x3 = x2 + width;
  __m256 a00 = _mm256_setzero_ps(), a01 = _mm256_setzero_ps();
  __m256 a10 = _mm256_setzero_ps(), a11 = _mm256_setzero_ps();
  __m256 a20 = _mm256_setzero_ps(), a21 = _mm256_setzero_ps();
  __m256 a30 = _mm256_setzero_ps(), a31 = _mm256_setzero_ps();
  for (std::size_t k = 0; k < blocks; k += 16) {
    const __m256 w0 = load_half8(row + k);
    const __m256 w1 = load_half8(row + k + 8);
    a00 = _mm256_fmadd_ps(w0, _mm256_loadu_ps(x0 + k), a00);
    a01 = _mm256_fmadd_ps(w1, _mm256_loadu_ps(x0 + k + 8), a01);
    a10 = _mm256_fmadd_ps(w0, _mm256_loadu_ps(x1 + k), a10);
    a11 = _mm256_fmadd_ps(w1, _mm256_loadu_ps(x1 + k + 8), a11);
    a20 = _mm256_fmadd_ps(w0, _mm256_loadu_ps(x2 + k), a20);
    a21 = _mm256_fmadd_ps(w1, _mm256_loadu_ps(x2 + k + 8), a21);
    a30 = _mm256_fmadd_ps(w0, _mm256_loadu_ps(x3 + k), a30);
    a31 = _mm256_fmadd_ps(w1, _mm256_loadu_ps(x3 + k + 8), a31);
  }
  float s0 = hsum(_mm256_add_ps(a01, a00));
  float s1 = hsum(_mm256_add_ps(a11, a10));
  float s2 = hsum(_mm256_add_ps(a21, a20));
  float s3 = hsum(_mm256_add_ps(a31, a30));
  for (std::size_t k = blocks; k < width; ++k) {
    const float wk = half_scalar(row[k]);
    s0 += wk * x0[k];
    s1 += wk * x1[k];
    s2 += wk * x2[k];
    s3 += wk * x3[k];
  }
  out[0] = s0;
  out[out_stride] = s1;
  out[2 * out_stride] = s2;
  out[3 * out_stride] = s3;
}

// Two weight rows against two rows of X, each block widened once for both:
// out[0], out[1] for the first row of X, out[stride], out[stride + 1] for the
// second; each output keeps the arithmetic of row_dot_f16.
KORVEX_AVX2_FMA_F16C inline void pair_pair_dot_f16(const std::uint16_t* r0, std::size_t width, const float* x0,
                                                   float* out, std::size_t out_stride) {
  const std::uint16_t* r1 = r0 + width;
  const float* x1 = x0 + width;
  const std::size_t blocks = width / 16 * 16;
  __m256 a00 = _mm256_setzero_ps(), a01 = _mm256_setzero_ps(), a10 = _mm256_setzero_ps(), a11 = _mm256_setzero_ps();
  __m256 b00 = _mm256_setzero_ps(), b01 = _mm256_setzero_ps(), b10 = _mm256_setzero_ps(), b11 = _mm256_setzero_ps();
  for (std::size_t k = 0; k < blocks; k += 16) {
    const __m256 w0 = load_half8(r0 + k), w1 = load_half8(r0 + k + 8);
    const __m256 v0 = load_half8(r1 + k), v1 = load_half8(r1 + k + 8);
    const __m256 x00 = _mm256_loadu_ps(x0 + k), x01 = _mm256_loadu_ps(x0 + k + 8);
    const __m256 x10 = _mm256_loadu_ps(x1 + k), x11 = _mm256_loadu_ps(x1 + k + 8);
    a00 = _mm256_fmadd_ps(w0, x00, a00);
    a01 = _mm256_fmadd_ps(w1, x01, a01);
    a10 = _mm256_fmadd_ps(w0, x10, a10);
    a11 = _mm256_fmadd_ps(w1, x11, a11);
    b00 = _mm256_fmadd_ps(v0, x00, b00);
    b01 = _mm256_fmadd_ps(v1, x01, b01);
    b10 = _mm256_fmadd_ps(v0, x10, b10);
    b11 = _mm256_fmadd_ps(v1, x11, b11);
  }
  float s0 = hsum(_mm256_add_ps(a01, a00)), s1 = hsum(_mm256_add_ps(a11, a10));
  float t0 = hsum(_mm256_add_ps(b01, b00)), t1 = hsum(_mm256_add_ps(b11, b10));
  for (std::size_t k = blocks; k < width; ++k) {
    const float wk = half_scalar(r0[k]), vk = half_scalar(r1[k]);
    s0 += wk * x0[k];
    s1 += wk * x1[k];
    t0 += vk * x0[k];
    t1 += vk * x1[k];
  }
  out[0] = s0;
  out[1] = t0;
  out[out_stride] = s1;
  out[out_stride + 1] = t1;
}

}  // namespace

KORVEX_AVX2_FMA_F16C void matmul_f16(const float* x, const std::uint16_t* w, std::size_t rows_x, std::size_t width,
                                     std::size_t rows_w, float* out) {
  const std::size_t groups = rows_x / 4 * 4;
  // Every weight row passes over a tile of 16 rows of X while the tile stays
  // in the first-level cache; the order does not change any output.
  constexpr std::size_t kTileRows = 16;
  for (std::size_t tile = 0; tile < groups; tile += kTileRows) {
    const std::size_t tile_end = groups < tile + kTileRows ? groups : tile + kTileRows;
    for (std::size_t r = 0; r < rows_w; ++r) {
      for (std::size_t j = tile; j < tile_end; j += 4) {
        group_dot_f16(w + r * width, x + j * width, width, out + j * rows_w + r, rows_w);
      }
    }
  }
  // Rows of X outside the groups of four (at most three), two weight rows at
  // a time: two of those rows share each widened block, a third passes alone
  // while the pair stays in cache.
  if (groups == rows_x) return;
  const bool two = rows_x - groups >= 2;
  const std::size_t single = two ? groups + 2 : groups;
  std::size_t r = 0;
  for (; r + 2 <= rows_w; r += 2) {
    if (two) pair_pair_dot_f16(w + r * width, width, x + groups * width, out + groups * rows_w + r, rows_w);
    for (std::size_t j = single; j < rows_x; ++j) {
      row_pair_dot_f16(w + r * width, w + (r + 1) * width, x + j * width, width, out[j * rows_w + r],
                       out[j * rows_w + r + 1]);
    }
  }
  if (r < rows_w) {
    for (std::size_t j = groups; j < rows_x; ++j)
      out[j * rows_w + r] = row_dot_f16(w + r * width, x + j * width, width);
  }
}

// The scalar form's bias, then per tap a product added (never fused), eight
// channels at a time with the sum kept in a register across the taps.
KORVEX_AVX2 void causal_conv1d(const float* in, const float* weights, const float* bias, std::size_t channels,
                               std::size_t kernel, std::size_t frames_out, float* out) {
  const std::size_t blocks = channels / 8 * 8;
  for (std::size_t f = 0; f < frames_out; ++f) {
    float* o = out + f * channels;
    for (std::size_t c = 0; c < blocks; c += 8) {
      __m256 acc = _mm256_loadu_ps(bias + c);
      for (std::size_t t = 0; t < kernel; ++t) {
        const __m256 product =
            _mm256_mul_ps(_mm256_loadu_ps(weights + t * channels + c), _mm256_loadu_ps(in + (f + t) * channels + c));
        acc = _mm256_add_ps(acc, product);
      }
      _mm256_storeu_ps(o + c, acc);
    }
    for (std::size_t c = blocks; c < channels; ++c) {
      float acc = bias[c];
      for (std::size_t t = 0; t < kernel; ++t) acc += weights[t * channels + c] * in[(f + t) * channels + c];
      o[c] = acc;
    }
  }
}

KORVEX_AVX2_FMA_F16C void widen8(const std::uint16_t* in, float* out) { _mm256_storeu_ps(out, load_half8(in)); }

}  // namespace korvex::ops::avx2
