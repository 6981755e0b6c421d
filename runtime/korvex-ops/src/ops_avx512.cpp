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

// kRows weight rows (consecutive, from w) against kCols input rows (from x,
// `width` apart): kRows x kCols independent chains, so that the fused
// multiply-adds of one output, which must stay one chain, never wait on
// each other. Each output keeps the arithmetic of the 256-bit row product.
// Output (row r, input c) goes to out[c * out_stride + r]. With `prefetch`,
// the next kRows weight rows are asked for while these are used.
template <int kRows, int kCols>
KORVEX_AVX512 inline void tile_dot_f16(const std::uint16_t* w, const float* x, std::size_t width, float* out,
                                       std::size_t out_stride, bool prefetch) {
  const std::size_t blocks = width / 16 * 16;
  // The next tile starts right after this one; per block, kRows * 32 bytes
  // of it are asked for.
  const char* ahead = reinterpret_cast<const char*>(w + kRows * width);
  __m512 acc[kRows][kCols];
#pragma GCC unroll 8
  for (int r = 0; r < kRows; ++r) {
#pragma GCC unroll 8
    for (int c = 0; c < kCols; ++c) acc[r][c] = _mm512_setzero_ps();
  }
  for (std::size_t k = 0; k < blocks; k += 16) {
    if (prefetch) {
#pragma GCC unroll 8
      for (int line = 0; line < (kRows + 1) / 2; ++line) {
        _mm_prefetch(ahead + kRows * k * sizeof(std::uint16_t) + 64 * line, _MM_HINT_T0);
      }
    }
    __m512 wv[kRows];
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) wv[r] = load_half16(w + r * width + k);
#pragma GCC unroll 8
    for (int c = 0; c < kCols; ++c) {
      const __m512 xv = _mm512_loadu_ps(x + c * width + k);
#pragma GCC unroll 8
      for (int r = 0; r < kRows; ++r) acc[r][c] = _mm512_fmadd_ps(wv[r], xv, acc[r][c]);
    }
  }
  float s[kRows][kCols];
#pragma GCC unroll 8
  for (int r = 0; r < kRows; ++r) {
#pragma GCC unroll 8
    for (int c = 0; c < kCols; ++c) s[r][c] = fold(acc[r][c]);
  }
  for (std::size_t k = blocks; k < width; ++k) {
    for (int r = 0; r < kRows; ++r) {
      const float wk = half_scalar(w[r * width + k]);
      for (int c = 0; c < kCols; ++c) s[r][c] += wk * x[c * width + k];
    }
  }
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) out[c * out_stride + r] = s[r][c];
  }
}

// Every weight row against kCols input rows, kRows weight rows at a time,
// then the rest one by one.
template <int kRows, int kCols>
KORVEX_AVX512 inline void sweep_f16(const std::uint16_t* w, std::size_t rows_w, const float* x, std::size_t width,
                                    float* out, std::size_t out_stride) {
  std::size_t r = 0;
  // The last full tile goes without prefetches: they would reach past the
  // matrix (harmless, but of no use).
  for (; r + 2 * kRows <= rows_w; r += kRows) {
    tile_dot_f16<kRows, kCols>(w + r * width, x, width, out + r, out_stride, true);
  }
  for (; r + kRows <= rows_w; r += kRows) {
    tile_dot_f16<kRows, kCols>(w + r * width, x, width, out + r, out_stride, false);
  }
  for (; r < rows_w; ++r) tile_dot_f16<1, kCols>(w + r * width, x, width, out + r, out_stride, false);
}

}  // namespace

KORVEX_AVX512 void matvec_f16(const float* x, const std::uint16_t* w, std::size_t width, std::size_t rows, float* out) {
  sweep_f16<8, 1>(w, rows, x, width, out, rows);
}

KORVEX_AVX512 void matmul_f16(const float* x, const std::uint16_t* w, std::size_t rows_x, std::size_t width,
                              std::size_t rows_w, float* out) {
  // Four weight rows against four rows of X: each widened block serves four
  // outputs and each row of X four, so loads stay below the multiply-adds.
  // Every four weight rows pass over a tile of 16 rows of X while both stay
  // in cache; the first pass asks for the next four rows.
  constexpr std::size_t kTileRows = 16;
  const std::size_t fours = rows_x / 4 * 4;
  for (std::size_t tile = 0; tile < fours; tile += kTileRows) {
    const std::size_t tile_end = fours < tile + kTileRows ? fours : tile + kTileRows;
    std::size_t r = 0;
    for (; r + 4 <= rows_w; r += 4) {
      for (std::size_t j = tile; j < tile_end; j += 4) {
        tile_dot_f16<4, 4>(w + r * width, x + j * width, width, out + j * rows_w + r, rows_w,
                           j == tile && r + 8 <= rows_w);
      }
    }
    for (; r < rows_w; ++r) {
      for (std::size_t j = tile; j < tile_end; j += 4) {
        tile_dot_f16<1, 4>(w + r * width, x + j * width, width, out + j * rows_w + r, rows_w, false);
      }
    }
  }
  // The rows of X outside the groups of four (at most three).
  std::size_t done = fours;
  if (rows_x - done >= 2) {
    sweep_f16<4, 2>(w, rows_w, x + done * width, width, out + done * rows_w, rows_w);
    done += 2;
  }
  if (rows_x - done == 1) sweep_f16<8, 1>(w, rows_w, x + done * width, width, out + done * rows_w, rows_w);
}

}  // namespace korvex::ops::avx512
