// 512-bit matrix products. As in the 256-bit forms: only intrinsics, raw
// pointers and plain loops, each function with its own target attribute.
//
// Lane layout: where a 256-bit form keeps accumulators a0 (elements k .. k+7
// of a block) and a1 (elements k+8 .. k+15), the 512-bit form keeps one
// accumulator whose low half is a0 and high half a1; each lane sees the same
// fused multiply-adds in the same order, and the halves are added as a1 + a0.
#include "ops_avx512.h"

// GCC 12's 512-bit intrinsics pass an undefined vector as the unused source
// of their masked forms, which its own uninitialised-value warnings flag.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#define KORVEX_AVX512 __attribute__((target("avx512f,avx2,fma,f16c")))

namespace korvex::ops::avx512 {
namespace {

// s_i = v_i + v_{i+4}, then (s0 + s1) + (s2 + s3): the 256-bit forms' sum.
KORVEX_AVX512 inline float hsum(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  alignas(16) float t[4];
  _mm_store_ps(t, s);
  return (t[0] + t[1]) + (t[2] + t[3]);
}

KORVEX_AVX512 inline __m256 low_half(__m512 v) { return _mm512_castps512_ps256(v); }

KORVEX_AVX512 inline __m256 high_half(__m512 v) {
  return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
}

// hsum(a1 + a0) of the 256-bit form.
KORVEX_AVX512 inline float fold(__m512 v) { return hsum(_mm256_add_ps(high_half(v), low_half(v))); }

KORVEX_AVX512 inline __m512 load_half16(const std::uint16_t* p) {
  return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

KORVEX_AVX512 inline float half_scalar(std::uint16_t h) { return _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(h))); }

// One output of the half-precision product.
KORVEX_AVX512 inline float row_dot_f16(const std::uint16_t* row, const float* x, std::size_t width) {
  const std::size_t blocks = width / 16 * 16;
  __m512 a = _mm512_setzero_ps();
  for (std::size_t k = 0; k < blocks; k += 16) a = _mm512_fmadd_ps(load_half16(row + k), _mm512_loadu_ps(x + k), a);
  float sum = fold(a);
  for (std::size_t k = blocks; k < width; ++k) sum += half_scalar(row[k]) * x[k];
  return sum;
}

// Four weight rows against one input row: four independent chains, and the
// next rows' words are asked for ahead of their use.
KORVEX_AVX512 inline void rows4_dot_f16(const std::uint16_t* w, std::size_t width, const float* x, float* out) {
  const std::size_t blocks = width / 16 * 16;
  const std::uint16_t* r0 = w;
  const std::uint16_t* r1 = w + width;
  const std::uint16_t* r2 = w + 2 * width;
  const std::uint16_t* r3 = w + 3 * width;
  const char* ahead = reinterpret_cast<const char*>(w + 4 * width);
  __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps(), a2 = _mm512_setzero_ps(), a3 = _mm512_setzero_ps();
  for (std::size_t k = 0; k < blocks; k += 16) {
    // One 64-byte line of the next four rows per block: 128 bytes of them
    // are read here.
    _mm_prefetch(ahead + 4 * k * sizeof(std::uint16_t), _MM_HINT_T0);
    _mm_prefetch(ahead + 4 * k * sizeof(std::uint16_t) + 64, _MM_HINT_T0);
    const __m512 xv = _mm512_loadu_ps(x + k);
    a0 = _mm512_fmadd_ps(load_half16(r0 + k), xv, a0);
    a1 = _mm512_fmadd_ps(load_half16(r1 + k), xv, a1);
    a2 = _mm512_fmadd_ps(load_half16(r2 + k), xv, a2);
    a3 = _mm512_fmadd_ps(load_half16(r3 + k), xv, a3);
  }
  float s0 = fold(a0), s1 = fold(a1), s2 = fold(a2), s3 = fold(a3);
  for (std::size_t k = blocks; k < width; ++k) {
    const float xk = x[k];
    s0 += half_scalar(r0[k]) * xk;
    s1 += half_scalar(r1[k]) * xk;
    s2 += half_scalar(r2[k]) * xk;
    s3 += half_scalar(r3[k]) * xk;
  }
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  out[3] = s3;
}

// `count` (1 ... 8) input rows against one weight row: each widened block
// serves every input row. Outputs go to out[j * out_stride].
template <int kCount>
KORVEX_AVX512 inline void group_dot_f16(const std::uint16_t* row, const float* x, std::size_t width, float* out,
                                        std::size_t out_stride) {
  const std::size_t blocks = width / 16 * 16;
  __m512 acc[kCount];
  for (int j = 0; j < kCount; ++j) acc[j] = _mm512_setzero_ps();
  for (std::size_t k = 0; k < blocks; k += 16) {
    const __m512 wv = load_half16(row + k);
#pragma GCC unroll 8
    for (int j = 0; j < kCount; ++j) acc[j] = _mm512_fmadd_ps(wv, _mm512_loadu_ps(x + j * width + k), acc[j]);
  }
  float s[kCount];
  for (int j = 0; j < kCount; ++j) s[j] = fold(acc[j]);
  for (std::size_t k = blocks; k < width; ++k) {
    const float wk = half_scalar(row[k]);
    for (int j = 0; j < kCount; ++j) s[j] += wk * x[j * width + k];
  }
  for (int j = 0; j < kCount; ++j) out[j * out_stride] = s[j];
}

// Two weight rows against `kCount` (1 or 2) input rows: more independent
// chains for the few rows left over from the groups.
template <int kCount>
KORVEX_AVX512 inline void pair_group_dot_f16(const std::uint16_t* r0, const float* x, std::size_t width, float* out,
                                             std::size_t out_stride) {
  const std::uint16_t* r1 = r0 + width;
  const std::size_t blocks = width / 16 * 16;
  __m512 a[kCount], b[kCount];
  for (int j = 0; j < kCount; ++j) a[j] = b[j] = _mm512_setzero_ps();
  for (std::size_t k = 0; k < blocks; k += 16) {
    const __m512 w0 = load_half16(r0 + k), w1 = load_half16(r1 + k);
#pragma GCC unroll 2
    for (int j = 0; j < kCount; ++j) {
      const __m512 xv = _mm512_loadu_ps(x + j * width + k);
      a[j] = _mm512_fmadd_ps(w0, xv, a[j]);
      b[j] = _mm512_fmadd_ps(w1, xv, b[j]);
    }
  }
  float s[kCount], t[kCount];
  for (int j = 0; j < kCount; ++j) {
    s[j] = fold(a[j]);
    t[j] = fold(b[j]);
  }
  for (std::size_t k = blocks; k < width; ++k) {
    const float w0 = half_scalar(r0[k]), w1 = half_scalar(r1[k]);
    for (int j = 0; j < kCount; ++j) {
      s[j] += w0 * x[j * width + k];
      t[j] += w1 * x[j * width + k];
    }
  }
  for (int j = 0; j < kCount; ++j) {
    out[j * out_stride] = s[j];
    out[j * out_stride + 1] = t[j];
  }
}

// The rows of X from `first` on (at most three) against every weight row.
KORVEX_AVX512 void few_rows_f16(const float* x, const std::uint16_t* w, std::size_t first, std::size_t rows_x,
                                std::size_t width, std::size_t rows_w, float* out) {
  for (std::size_t j = first; j < rows_x;) {
    const bool two = j + 2 <= rows_x;
    const float* xj = x + j * width;
    std::size_t r = 0;
    for (; r + 2 <= rows_w; r += 2) {
      if (two) {
        pair_group_dot_f16<2>(w + r * width, xj, width, out + j * rows_w + r, rows_w);
      } else {
        pair_group_dot_f16<1>(w + r * width, xj, width, out + j * rows_w + r, rows_w);
      }
    }
    if (r < rows_w) {
      if (two) {
        group_dot_f16<2>(w + r * width, xj, width, out + j * rows_w + r, rows_w);
      } else {
        out[j * rows_w + r] = row_dot_f16(w + r * width, xj, width);
      }
    }
    j += two ? 2 : 1;
  }
}

}  // namespace

KORVEX_AVX512 void matvec_f16(const float* x, const std::uint16_t* w, std::size_t width, std::size_t rows, float* out) {
  std::size_t r = 0;
  // The prefetches of the last group reach past the matrix; a prefetch never
  // faults, but the last group goes without them all the same.
  for (; r + 8 <= rows; r += 4) rows4_dot_f16(w + r * width, width, x, out + r);
  for (; r < rows; ++r) out[r] = row_dot_f16(w + r * width, x, width);
}

KORVEX_AVX512 void matmul_f16(const float* x, const std::uint16_t* w, std::size_t rows_x, std::size_t width,
                              std::size_t rows_w, float* out) {
  // Groups of eight rows of X share each widened block; every weight row
  // passes over a tile of 16 rows of X while the tile stays in cache.
  constexpr std::size_t kTileRows = 16;
  const std::size_t eights = rows_x / 8 * 8;
  for (std::size_t tile = 0; tile < eights; tile += kTileRows) {
    const std::size_t tile_end = eights < tile + kTileRows ? eights : tile + kTileRows;
    for (std::size_t r = 0; r < rows_w; ++r) {
      for (std::size_t j = tile; j < tile_end; j += 8) {
        group_dot_f16<8>(w + r * width, x + j * width, width, out + j * rows_w + r, rows_w);
      }
    }
  }
  std::size_t done = eights;
  if (rows_x - done >= 4) {
    for (std::size_t r = 0; r < rows_w; ++r) {
      group_dot_f16<4>(w + r * width, x + done * width, width, out + done * rows_w + r, rows_w);
    }
    done += 4;
  }
  few_rows_f16(x, w, done, rows_x, width, rows_w, out);
}

}  // namespace korvex::ops::avx512
