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
#include <math.h>

#include <algorithm>
#include <cstdint>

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

// fold() of eight accumulators at once, each sum with the same operands in
// the same order, transposed so that every addition serves several of them:
// what one fold at a time costs in shuffles and scalar additions would take
// a large share of a short tile (24 blocks of the decoder's rows).
KORVEX_AVX512 inline void fold8(const __m512* a, float* out) {
  // Two accumulators a register: high 256 bits + low 256 bits.
  __m512 t[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const __m512 low = _mm512_shuffle_f32x4(a[2 * i], a[2 * i + 1], _MM_SHUFFLE(1, 0, 1, 0));
    const __m512 high = _mm512_shuffle_f32x4(a[2 * i], a[2 * i + 1], _MM_SHUFFLE(3, 2, 3, 2));
    t[i] = _mm512_add_ps(high, low);
  }
  // Four a register: s_i = t_i + t_{i+4} (low 128 bits + high 128 bits).
  __m512 s[2];
#pragma GCC unroll 2
  for (int i = 0; i < 2; ++i) {
    const __m512 low = _mm512_shuffle_f32x4(t[2 * i], t[2 * i + 1], _MM_SHUFFLE(2, 0, 2, 0));
    const __m512 high = _mm512_shuffle_f32x4(t[2 * i], t[2 * i + 1], _MM_SHUFFLE(3, 1, 3, 1));
    s[i] = _mm512_add_ps(low, high);
  }
  // 128-bit block k holds s0 + s1, s2 + s3 of accumulators k and k + 4.
  const __m512 pairs = _mm512_add_ps(_mm512_shuffle_ps(s[0], s[1], _MM_SHUFFLE(2, 0, 2, 0)),
                                     _mm512_shuffle_ps(s[0], s[1], _MM_SHUFFLE(3, 1, 3, 1)));
  // (s0 + s1) + (s2 + s3): block k holds the sums of accumulators k, k + 4.
  const __m512 sums = _mm512_add_ps(_mm512_shuffle_ps(pairs, pairs, _MM_SHUFFLE(2, 0, 2, 0)),
                                    _mm512_shuffle_ps(pairs, pairs, _MM_SHUFFLE(3, 1, 3, 1)));
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, sums);
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    out[k] = lanes[4 * k];
    out[k + 4] = lanes[4 * k + 1];
  }
}

KORVEX_AVX512 inline __m512 load_half16(const std::uint16_t* p) {
  return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

KORVEX_AVX512 inline float half_scalar(std::uint16_t h) { return _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(h))); }

// kRows weight rows (consecutive, from w) against kCols input rows (from x,
// `width` apart): kRows x kCols independent chains, so that the fused
// multiply-adds of one output, which must stay one chain, never wait on
// each other. Each output keeps the arithmetic of the 256-bit row product.
// Output (row r, input c) goes to out[c * out_stride + r]. With `ahead`,
// as many bytes from there as these rows hold are asked for while these are
// used, kRows * 32 bytes per block, none at or past `limit`.
template <int kRows, int kCols>
KORVEX_AVX512 inline void tile_dot_f16(const std::uint16_t* w, const float* x, std::size_t width, float* out,
                                       std::size_t out_stride, const char* ahead = nullptr,
                                       const char* limit = nullptr) {
  const std::size_t blocks = width / 16 * 16;
  __m512 acc[kRows][kCols];
#pragma GCC unroll 8
  for (int r = 0; r < kRows; ++r) {
#pragma GCC unroll 8
    for (int c = 0; c < kCols; ++c) acc[r][c] = _mm512_setzero_ps();
  }
  for (std::size_t k = 0; k < blocks; k += 16) {
    if (ahead) {
#pragma GCC unroll 8
      for (int line = 0; line < (kRows + 1) / 2; ++line) {
        const char* p = ahead + kRows * k * sizeof(std::uint16_t) + 64 * line;
        if (p < limit) _mm_prefetch(p, _MM_HINT_T0);
      }
    }
    __m512 wv[kRows];
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) wv[r] = load_half16(w + r * width + k);
#pragma GCC unroll 8
    for (int c = 0; c < kCols; ++c) {
      __m512 xv = _mm512_loadu_ps(x + c * width + k);
      // One load per block and row of X, kept in a register: folded into
      // each multiply-add instead, it would be loaded kRows times, and the
      // loads, not the multiply-adds, would set the pace.
      __asm__("" : "+v"(xv));
#pragma GCC unroll 8
      for (int r = 0; r < kRows; ++r) acc[r][c] = _mm512_fmadd_ps(wv[r], xv, acc[r][c]);
    }
  }
  float s[kRows][kCols];
  if constexpr (kRows * kCols % 8 == 0) {
#pragma GCC unroll 4
    for (int g = 0; g < kRows * kCols; g += 8) fold8(&acc[0][0] + g, &s[0][0] + g);
  } else {
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) {
#pragma GCC unroll 8
      for (int c = 0; c < kCols; ++c) s[r][c] = fold(acc[r][c]);
    }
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

// Few multiply-adds per weight: a sweep waits on memory unless the weights
// are asked for well ahead, further than the next tile (with other cores
// loading memory, its latency grows and so must the lead). The lead runs on
// past the rows of this call, up to `limit`: a worker's slice of a matrix is
// followed by the next slice, most often its own, which then starts warm.
constexpr std::size_t kLeadBytes = 16384;

// The lead reaches a sweep's first lines only after its first tiles have
// waited for them one by one: a sweep asks for this much of its start at
// once. Twice the lead pays; more fills the queue for misses and stalls.
constexpr std::size_t kStartBytes = 2 * kLeadBytes;

// Every weight row against kCols input rows, kRows weight rows at a time,
// then the rest one by one.
template <int kRows, int kCols>
KORVEX_AVX512 inline void sweep_f16(const std::uint16_t* w, const std::uint16_t* w_end, std::size_t rows_w,
                                    const float* x, std::size_t width, float* out, std::size_t out_stride) {
  const std::size_t tile_bytes = kRows * width * sizeof(std::uint16_t);
  const std::size_t lead = tile_bytes >= kLeadBytes ? tile_bytes : kLeadBytes;
  const char* limit = reinterpret_cast<const char*>(w_end);
  const char* start = reinterpret_cast<const char*>(w);
  const std::size_t start_bytes = std::min<std::size_t>(kStartBytes, static_cast<std::size_t>(limit - start));
  for (std::size_t b = 0; b < start_bytes; b += 64) _mm_prefetch(start + b, _MM_HINT_T0);
  std::size_t r = 0;
  for (; r + kRows <= rows_w; r += kRows) {
    tile_dot_f16<kRows, kCols>(w + r * width, x, width, out + r, out_stride,
                               reinterpret_cast<const char*>(w + r * width) + lead, limit);
  }
  for (; r < rows_w; ++r) tile_dot_f16<1, kCols>(w + r * width, x, width, out + r, out_stride);
}

// Rows [first, last) of X, in tiles of 16 rows, against every weight row:
// kRows weight rows at a time against kCols rows of X, then the weight rows
// left over one by one. Each group of weight rows passes over a tile while
// both stay in cache; its first pass asks for the weights a lead ahead.
template <int kRows, int kCols>
KORVEX_AVX512 inline void sweep_tiles_f16(const float* x, const std::uint16_t* w, const std::uint16_t* w_end,
                                          std::size_t width, std::size_t rows_w, std::size_t first, std::size_t last,
                                          float* out) {
  constexpr std::size_t kTileRows = 16;
  // Many multiply-adds per weight here: half the single-row lead keeps ahead.
  const std::size_t group_bytes = kRows * width * sizeof(std::uint16_t);
  const std::size_t lead = group_bytes >= kLeadBytes / 2 ? group_bytes : kLeadBytes / 2;
  const char* limit = reinterpret_cast<const char*>(w_end);
  for (std::size_t tile = first; tile < last; tile += kTileRows) {
    const std::size_t tile_end = last < tile + kTileRows ? last : tile + kTileRows;
    std::size_t r = 0;
    for (; r + kRows <= rows_w; r += kRows) {
      for (std::size_t j = tile; j < tile_end; j += kCols) {
        tile_dot_f16<kRows, kCols>(w + r * width, x + j * width, width, out + j * rows_w + r, rows_w,
                                   j == tile ? reinterpret_cast<const char*>(w + r * width) + lead : nullptr, limit);
      }
    }
    for (; r < rows_w; ++r) {
      for (std::size_t j = tile; j < tile_end; j += kCols) {
        tile_dot_f16<1, kCols>(w + r * width, x + j * width, width, out + j * rows_w + r, rows_w);
      }
    }
  }
}

}  // namespace

KORVEX_AVX512 void matvec_f16(const float* x, const std::uint16_t* w, const std::uint16_t* w_end, std::size_t width,
                              std::size_t rows, float* out) {
  sweep_f16<8, 1>(w, w_end, rows, x, width, out, rows);
}

KORVEX_AVX512 void matmul_f16(const float* x, const std::uint16_t* w, const std::uint16_t* w_end, std::size_t rows_x,
                              std::size_t width, std::size_t rows_w, float* out) {
  // Three weight rows against eight rows of X: each widened block serves
  // eight outputs, so the conversions, a load port's worth each, stay well
  // below the multiply-adds (24 accumulators, three widened blocks and one
  // row of X fill 28 of the 32 registers).
  const std::size_t eights = rows_x / 8 * 8;
  sweep_tiles_f16<3, 8>(x, w, w_end, width, rows_w, 0, eights, out);
  // Then four weight rows against four rows of X (at most one group of four
  // is left).
  const std::size_t fours = rows_x / 4 * 4;
  sweep_tiles_f16<4, 4>(x, w, w_end, width, rows_w, eights, fours, out);
  // The rows of X outside the groups of four (at most three).
  std::size_t done = fours;
  if (rows_x - done >= 2) {
    sweep_f16<8, 2>(w, w_end, rows_w, x + done * width, width, out + done * rows_w, rows_w);
    done += 2;
  }
  if (rows_x - done == 1) sweep_f16<8, 1>(w, w_end, rows_w, x + done * width, width, out + done * rows_w, rows_w);
}

namespace {

// The C library's expf (GNU libc's, in its fused multiply-add form, which it
// picks on every processor with AVX-512), lane for lane in double precision:
// 2^(k/32) from a table times a cubic in the remainder. Equal bit for bit to
// the scalar call for every float (checked over all of them); lanes at or
// beyond |x| = 88, infinities and NaN take the scalar call.
alignas(64) constexpr std::uint64_t kExp2Table[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51, 0x3fef72b83c7d517b,
    0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1, 0x3fef06fe0a31b715, 0x3feef1a7373aa9cb,
    0x3feedea64c123422, 0x3feece086061892d, 0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429,
    0x3feea47eb03a5585, 0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d, 0x3feee89f995ad3ad,
    0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069, 0x3fef5818dcfba487, 0x3fef7c97337b9b5f,
    0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};

// kExp2Table[index] for 8 indices below 32: the table fills four registers,
// and two two-register permutations with a blend on bit 4 pick the entries
// for far fewer operations than a gather of 8 words from memory.
KORVEX_AVX512 inline __m512i exp2_entries(__m512i index) {
  const __m512i t0 = _mm512_load_si512(kExp2Table), t1 = _mm512_load_si512(kExp2Table + 8);
  const __m512i t2 = _mm512_load_si512(kExp2Table + 16), t3 = _mm512_load_si512(kExp2Table + 24);
  const __m512i low = _mm512_permutex2var_epi64(t0, index, t1);
  const __m512i high = _mm512_permutex2var_epi64(t2, index, t3);
  return _mm512_mask_blend_epi64(_mm512_test_epi64_mask(index, _mm512_set1_epi64(16)), low, high);
}

KORVEX_AVX512 inline __m256 exp8_in_double(__m256 x) {
  const __m512d xd = _mm512_cvtps_pd(x);
  const __m512d inv_ln2_scaled = _mm512_set1_pd(0x1.71547652b82fep+5);
  const __m512d shift = _mm512_set1_pd(0x1.8p+52);
  const __m512d shifted = _mm512_fmadd_pd(inv_ln2_scaled, xd, shift);
  const __m512i ki = _mm512_castpd_si512(shifted);
  const __m512d kd = _mm512_sub_pd(shifted, shift);
  const __m512d r = _mm512_fmsub_pd(inv_ln2_scaled, xd, kd);
  const __m512i index = _mm512_and_si512(ki, _mm512_set1_epi64(31));
  const __m512i bits = _mm512_add_epi64(exp2_entries(index), _mm512_slli_epi64(ki, 47));
  const __m512d scale = _mm512_castsi512_pd(bits);
  const __m512d z = _mm512_fmadd_pd(r, _mm512_set1_pd(0x1.c6af84b912394p-20), _mm512_set1_pd(0x1.ebfce50fac4f3p-13));
  const __m512d r2 = _mm512_mul_pd(r, r);
  const __m512d y1 = _mm512_fmadd_pd(r, _mm512_set1_pd(0x1.62e42ff0c52d6p-6), _mm512_set1_pd(1.0));
  const __m512d y = _mm512_mul_pd(_mm512_fmadd_pd(z, r2, y1), scale);
  return _mm512_cvtpd_ps(y);
}

KORVEX_AVX512 inline __m512 exp16(__m512 x) {
  // The scalar call's own test for its special cases: top 12 bits of |x| at
  // or above those of 88.
  const __m512i top = _mm512_and_si512(_mm512_srli_epi32(_mm512_castps_si512(x), 20), _mm512_set1_epi32(0x7ff));
  if (_mm512_cmpge_epu32_mask(top, _mm512_set1_epi32(0x42a)) != 0) {
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, x);
    for (float& v : lanes) v = ::expf(v);
    return _mm512_load_ps(lanes);
  }
  const __m256 low = exp8_in_double(_mm512_castps512_ps256(x));
  const __m256 high = exp8_in_double(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(x), 1)));
  return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(low)), _mm256_castps_pd(high), 1));
}

// v with the sign bits in `bits` flipped.
KORVEX_AVX512 inline __m512 flip(__m512 v, __m512i bits) {
  return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(v), bits));
}

KORVEX_AVX512 inline __m512 bits_ps(std::uint32_t bits) {
  return _mm512_castsi512_ps(_mm512_set1_epi32(static_cast<int>(bits)));
}

// The C library's expm1f (GNU libc's, the classic single-precision one:
// reduction by k ln 2, a rational approximation, reconstruction by k), lane
// for lane, for what tanhf asks of it: arguments in [2, 15) and in (-2, 0).
KORVEX_AVX512 inline __m512 expm1_for_tanh(__m512 a) {
  const __m512i abs_bits = _mm512_and_si512(_mm512_castps_si512(a), _mm512_set1_epi32(0x7fffffff));
  const __mmask16 negative = _mm512_cmplt_ps_mask(a, _mm512_setzero_ps());
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512 ln2_hi = bits_ps(0x3f317180), ln2_lo = bits_ps(0x3717f7d1);
  // k = 0: |a| up to ln 2 / 2 (below 2^-25 the result is a itself).
  const __mmask16 k_zero = negative & _mm512_cmple_epu32_mask(abs_bits, _mm512_set1_epi32(0x3eb17218));
  const __mmask16 tiny = negative & _mm512_cmplt_epu32_mask(abs_bits, _mm512_set1_epi32(0x33000000));
  // k = -1: ln 2 / 2 < |a| < 1.5 ln 2, negative.
  const __mmask16 k_minus_one = negative & ~k_zero & _mm512_cmplt_epu32_mask(abs_bits, _mm512_set1_epi32(0x3f851592));
  // Otherwise k = (int)(a / ln 2 +- 0.5).
  const __m512 half_signed = _mm512_mask_blend_ps(negative, _mm512_set1_ps(0.5f), _mm512_set1_ps(-0.5f));
  __m512i k = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(bits_ps(0x3fb8aa3b), a), half_signed));
  k = _mm512_mask_mov_epi32(k, k_zero, _mm512_setzero_si512());
  k = _mm512_mask_mov_epi32(k, k_minus_one, _mm512_set1_epi32(-1));
  const __m512 kf = _mm512_cvtepi32_ps(k);
  __m512 hi = _mm512_sub_ps(a, _mm512_mul_ps(kf, ln2_hi));
  __m512 lo = _mm512_mul_ps(kf, ln2_lo);
  hi = _mm512_mask_mov_ps(hi, k_minus_one, _mm512_add_ps(a, ln2_hi));
  lo = _mm512_mask_mov_ps(lo, k_minus_one, bits_ps(0xb717f7d1));
  __m512 x = _mm512_sub_ps(hi, lo);
  const __m512 c = _mm512_sub_ps(_mm512_sub_ps(hi, x), lo);
  x = _mm512_mask_mov_ps(x, k_zero, a);
  // The approximation on the reduced argument.
  const __m512 hfx = _mm512_mul_ps(_mm512_set1_ps(0.5f), x);
  const __m512 hxs = _mm512_mul_ps(x, hfx);
  __m512 r1 = _mm512_add_ps(_mm512_mul_ps(hxs, bits_ps(0xb457edbb)), bits_ps(0x36867e54));
  r1 = _mm512_add_ps(_mm512_mul_ps(hxs, r1), bits_ps(0xb8a670cd));
  r1 = _mm512_add_ps(_mm512_mul_ps(hxs, r1), bits_ps(0x3ad00d01));
  r1 = _mm512_add_ps(_mm512_mul_ps(hxs, r1), bits_ps(0xbd088889));
  r1 = _mm512_add_ps(one, _mm512_mul_ps(hxs, r1));
  const __m512 t = _mm512_sub_ps(_mm512_set1_ps(3.0f), _mm512_mul_ps(r1, hfx));
  __m512 e =
      _mm512_mul_ps(hxs, _mm512_div_ps(_mm512_sub_ps(r1, t), _mm512_sub_ps(_mm512_set1_ps(6.0f), _mm512_mul_ps(x, t))));
  // k = 0.
  const __m512 result_k_zero = _mm512_sub_ps(x, _mm512_sub_ps(_mm512_mul_ps(x, e), hxs));
  // Other k: e = x (e - c) - c - hxs, then by k.
  e = _mm512_sub_ps(_mm512_sub_ps(_mm512_mul_ps(x, _mm512_sub_ps(e, c)), c), hxs);
  const __m512 half = _mm512_set1_ps(0.5f);
  const __m512 result_minus_one = _mm512_sub_ps(_mm512_mul_ps(half, _mm512_sub_ps(x, e)), half);
  const __m512i exponent = _mm512_slli_epi32(k, 23);
  // k <= -2: 1 - (e - x) scaled by 2^k, minus 1.
  const __m512 scaled_low =
      _mm512_castsi512_ps(_mm512_add_epi32(_mm512_castps_si512(_mm512_sub_ps(one, _mm512_sub_ps(e, x))), exponent));
  const __m512 result_low = _mm512_sub_ps(scaled_low, one);
  // 2 <= k < 23: (1 - 2^-k) - (e - x) scaled by 2^k.
  const __m512i shift = _mm512_srlv_epi32(_mm512_set1_epi32(0x1000000), _mm512_max_epi32(k, _mm512_setzero_si512()));
  const __m512 one_minus = _mm512_castsi512_ps(_mm512_sub_epi32(_mm512_set1_epi32(0x3f800000), shift));
  const __m512 result_high = _mm512_castsi512_ps(
      _mm512_add_epi32(_mm512_castps_si512(_mm512_sub_ps(one_minus, _mm512_sub_ps(e, x))), exponent));
  __m512 result = _mm512_mask_blend_ps(negative, result_high, result_low);
  result = _mm512_mask_mov_ps(result, k_minus_one, result_minus_one);
  result = _mm512_mask_mov_ps(result, k_zero, result_k_zero);
  return _mm512_mask_mov_ps(result, tiny, a);
}

// The C library's tanhf, lane for lane, for 2^-55 <= |u| < 7.5 (the caller
// takes the scalar call for other lanes).
KORVEX_AVX512 inline __m512 tanh_in_range(__m512 u) {
  const __m512i sign_bits = _mm512_and_si512(_mm512_castps_si512(u), _mm512_set1_epi32(static_cast<int>(0x80000000u)));
  const __m512 au = _mm512_castsi512_ps(
      _mm512_andnot_si512(_mm512_set1_epi32(static_cast<int>(0x80000000u)), _mm512_castps_si512(u)));
  const __mmask16 large = _mm512_cmp_ps_mask(au, _mm512_set1_ps(1.0f), _CMP_GE_OQ);
  const __m512 two = _mm512_set1_ps(2.0f);
  const __m512 a = _mm512_mask_blend_ps(large, _mm512_mul_ps(au, _mm512_set1_ps(-2.0f)), _mm512_add_ps(au, au));
  const __m512 t = expm1_for_tanh(a);
  const __m512 t2 = _mm512_add_ps(t, two);
  const __m512 z_large = _mm512_sub_ps(_mm512_set1_ps(1.0f), _mm512_div_ps(two, t2));
  const __m512 z_small = _mm512_div_ps(flip(t, _mm512_set1_epi32(static_cast<int>(0x80000000u))), t2);
  return flip(_mm512_mask_blend_ps(large, z_small, z_large), sign_bits);
}

}  // namespace

// The scalar form's operations lane for lane, with the C library's tanhf.
KORVEX_AVX512 void gelu_tanh(float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 16) {
    const __mmask16 live = n - i >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - i)) - 1);
    const __m512 v = _mm512_maskz_loadu_ps(live, x + i);
    const __m512 cube = _mm512_mul_ps(_mm512_mul_ps(v, v), v);
    const __m512 u =
        _mm512_mul_ps(_mm512_add_ps(v, _mm512_mul_ps(_mm512_set1_ps(0.044715f), cube)), _mm512_set1_ps(0.7978846f));
    const __m512i abs_bits = _mm512_and_si512(_mm512_castps_si512(u), _mm512_set1_epi32(0x7fffffff));
    const __mmask16 in_range = _mm512_cmpge_epu32_mask(abs_bits, _mm512_set1_epi32(0x24000000)) &
                               _mm512_cmplt_epu32_mask(abs_bits, _mm512_set1_epi32(0x40f00000));  // 7.5
    __m512 th;
    if ((in_range & live) == live) {
      th = tanh_in_range(u);
    } else {
      alignas(64) float lanes[16];
      _mm512_store_ps(lanes, u);
      for (float& l : lanes) l = ::tanhf(l);
      th = _mm512_load_ps(lanes);
    }
    const __m512 out = _mm512_mul_ps(_mm512_mul_ps(v, _mm512_set1_ps(0.5f)), _mm512_add_ps(_mm512_set1_ps(1.0f), th));
    _mm512_mask_storeu_ps(x + i, live, out);
  }
}

// The scalar form's operations lane for lane (no fused multiply-adds).
KORVEX_AVX512 void gelu_erf(float* x, std::size_t n) {
  const __m512i sign = _mm512_set1_epi32(static_cast<int>(0x80000000u));
  for (std::size_t i = 0; i < n; i += 16) {
    const __mmask16 live = n - i >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - i)) - 1);
    const __m512 v = _mm512_maskz_loadu_ps(live, x + i);
    const __m512 z = _mm512_mul_ps(v, _mm512_set1_ps(0.70710677f));
    const __m512 a = _mm512_castsi512_ps(_mm512_andnot_si512(sign, _mm512_castps_si512(z)));
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 t = _mm512_div_ps(one, _mm512_add_ps(one, _mm512_mul_ps(_mm512_set1_ps(0.3275911f), a)));
    __m512 q = _mm512_sub_ps(_mm512_mul_ps(_mm512_set1_ps(1.0614054f), t), _mm512_set1_ps(1.4531521f));
    q = _mm512_add_ps(_mm512_mul_ps(q, t), _mm512_set1_ps(1.4214138f));
    q = _mm512_sub_ps(_mm512_mul_ps(q, t), _mm512_set1_ps(0.28449672f));
    q = _mm512_add_ps(_mm512_mul_ps(q, t), _mm512_set1_ps(0.2548296f));
    q = _mm512_mul_ps(q, t);
    const __m512 e = _mm512_sub_ps(one, _mm512_mul_ps(q, exp16(_mm512_mul_ps(flip(a, sign), a))));
    const __mmask16 negative = _mm512_cmp_ps_mask(z, _mm512_setzero_ps(), _CMP_LT_OQ);
    const __m512 erf = flip(e, _mm512_maskz_mov_epi32(negative, sign));
    const __m512 out = _mm512_mul_ps(_mm512_add_ps(one, erf), _mm512_mul_ps(_mm512_set1_ps(0.5f), v));
    _mm512_mask_storeu_ps(x + i, live, out);
  }
}

// t = w a as the scalar butterfly computes it: re = w.re a.re - w.im a.im,
// im = w.re a.im + w.im a.re; then a' = u - t, u' = u + t.
KORVEX_AVX512 void fft_stages(double* work, std::size_t n, std::size_t first_span, const double* stage_twiddles) {
  const double* tw = stage_twiddles;
  for (std::size_t m = 8; m < first_span; m <<= 1) tw += m;  // m / 2 complex values each
  for (std::size_t m = first_span; m <= n; m <<= 1) {
    const std::size_t half = m / 2;
    for (std::size_t b = 0; b < n; b += m) {
      double* lo = work + 2 * b;
      double* hi = work + 2 * (b + half);
      for (std::size_t k = 0; k < half; k += 4) {
        const __m512d w = _mm512_loadu_pd(tw + 2 * k);
        const __m512d a = _mm512_loadu_pd(hi + 2 * k);
        const __m512d u = _mm512_loadu_pd(lo + 2 * k);
        const __m512d w_re = _mm512_permute_pd(w, 0x00);
        const __m512d w_im = _mm512_permute_pd(w, 0xFF);
        const __m512d a_swapped = _mm512_permute_pd(a, 0x55);
        const __m512d p = _mm512_mul_pd(w_re, a);          // w.re a.re, w.re a.im
        const __m512d q = _mm512_mul_pd(w_im, a_swapped);  // w.im a.im, w.im a.re
        const __m512d t = _mm512_mask_blend_pd(0xAA, _mm512_sub_pd(p, q), _mm512_add_pd(p, q));
        _mm512_storeu_pd(hi + 2 * k, _mm512_sub_pd(u, t));
        _mm512_storeu_pd(lo + 2 * k, _mm512_add_pd(u, t));
      }
    }
    tw += m;
  }
}

}  // namespace korvex::ops::avx512
