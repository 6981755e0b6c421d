// Kernel tables on every feature mask. The expected values come from plain
// emulations of the scalar and vector algorithms (std::fma stands in for a
// fused lane), so each form is checked bit for bit, tails included.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "korvex-ops/ops.h"
#if defined(__x86_64__)
#include "ops_avx2.h"
#endif

namespace ops = korvex::ops;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Treats any two NaNs as equal whatever their payload, but tells +0 from -0, which `==` would not.
bool same(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

::testing::AssertionResult all_same(const std::vector<float>& got, const std::vector<float>& want) {
  // Comes first because the loop below indexes both vectors by the length of `got`.
  if (got.size() != want.size()) return ::testing::AssertionFailure() << "size " << got.size() << " vs " << want.size();
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (!same(got[i], want[i])) {
      return ::testing::AssertionFailure() << "index " << i << ": " << got[i] << " vs " << want[i];
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<float> random_vector(std::size_t n, std::mt19937& rng, float lo = -2.0f, float hi = 2.0f) {
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

std::vector<std::uint16_t> random_halves(std::size_t n, std::mt19937& rng) {
  std::vector<std::uint16_t> v(n);
  // Rounds draws between -1 and 1 to half precision, so these weights hold no infinity or NaN;
  // those are covered in `EdgeValues`.
  for (auto& h : v) h = ops::f32_to_f16(std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng));
  return v;
}

// --- emulations of the vector algorithms -----------------------------------

struct Lanes {
  // Starts at zero, which the emulations rely on when they declare accumulators without setting
  // them.
  float v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// The order of additions is part of the expected result, as float addition is not associative.
// Lanes 1 to 8 fold into 6, 8, 10, 12, then 14 + 22 = 36.
float hsum(const Lanes& a) {
  float s[4];
  for (int i = 0; i < 4; ++i) s[i] = a.v[i] + a.v[i + 4];
  return (s[0] + s[1]) + (s[2] + s[3]);
}

Lanes add(const Lanes& a, const Lanes& b) {
  Lanes r;
  for (int i = 0; i < 8; ++i) r.v[i] = a.v[i] + b.v[i];
  return r;
}

// Rounds once per lane; a separate product and sum would round twice and could differ in the last
// bit.
void fma_into(Lanes& acc, const float* a, const float* b) {
  for (int i = 0; i < 8; ++i) acc.v[i] = std::fma(a[i], b[i], acc.v[i]);
}

// Four accumulators take 32 values per step. Width 45 runs one such step, one step of eight into
// `a0`, and five values in the tail.
float vec_row_dot_f32(const float* w, const float* x, std::size_t width) {
  Lanes a0, a1, a2, a3;
  std::size_t k = 0;
  for (; k + 32 <= width; k += 32) {
    fma_into(a0, w + k, x + k);
    fma_into(a1, w + k + 8, x + k + 8);
    fma_into(a2, w + k + 16, x + k + 16);
    fma_into(a3, w + k + 24, x + k + 24);
  }
  for (; k + 8 <= width; k += 8) fma_into(a0, w + k, x + k);
  // Adds the accumulators in this fixed pairing before folding the lanes; another pairing could
  // change the last bits.
  float s = hsum(add(add(a3, a2), add(a1, a0)));
  // The tail continues from the folded sum with a separate product and addition, not `std::fma`.
  for (; k < width; ++k) s += w[k] * x[k];
  return s;
}

// Differs from the f32 form in using two accumulators and having no single step of eight, so width
// 31 leaves fifteen values to the tail.
float vec_row_dot_f16(const std::uint16_t* w, const float* x, std::size_t width) {
  Lanes a0, a1;
  std::size_t k = 0;
  float wide[16];
  for (; k + 16 <= width; k += 16) {
    for (int i = 0; i < 16; ++i) wide[i] = ops::f16_to_f32(w[k + i]);
    fma_into(a0, wide, x + k);
    fma_into(a1, wide + 8, x + k + 8);
  }
  float s = hsum(add(a1, a0));
  for (; k < width; ++k) s += ops::f16_to_f32(w[k]) * x[k];
  return s;
}

// One running sum from left to right, so its rounding differs from that of the lane sums above.
float scalar_row_dot_f32(const float* w, const float* x, std::size_t width) {
  float s = 0.0f;
  for (std::size_t k = 0; k < width; ++k) s += w[k] * x[k];
  return s;
}

float scalar_row_dot_f16(const std::uint16_t* w, const float* x, std::size_t width) {
  float s = 0.0f;
  for (std::size_t k = 0; k < width; ++k) s += ops::f16_to_f32(w[k]) * x[k];
  return s;
}

// Writes exp(x) as 2^n * exp(r) with a small remainder r. For x = 1, n is 1 and r about 0.307;
// exp(r) is about 1.359, and doubling it gives 2.718.
float vexp(float x) {
  // Must precede the clamp, because `std::fmax` returns its other argument when one is NaN and
  // would turn NaN into -87.
  if (std::isnan(x)) return x;
  // The clamp keeps n within -126 to 126, so the exponent field built below stays between 1 and
  // 253, a normal float. It also means very negative inputs give a tiny positive value, not zero.
  x = std::fmax(-87.0f, x);
  x = std::fmin(87.0f, x);
  const float n = std::nearbyint(x * 1.442695f);
  // Subtracts n's share of x in two fused steps, a large part and then a small correction, so r
  // keeps more low bits than one float constant would allow.
  float r = std::fma(n, -0.69314575f, x);
  r = std::fma(-1.4286068e-6f, n, r);
  float p = std::fma(r, 1.0f / 5040.0f, 1.0f / 720.0f);
  // Horner steps from the highest term down; the last two coefficients are the linear and constant
  // terms of the series.
  for (float c : {1.0f / 120.0f, 1.0f / 24.0f, 1.0f / 6.0f, 0.5f, 1.0f, 1.0f}) p = std::fma(r, p, c);
  // Puts n straight into the exponent bits: n = 1 gives 128 << 23, which is the float 2.
  const std::uint32_t e = static_cast<std::uint32_t>(static_cast<int>(n) + 127) << 23;
  return p * std::bit_cast<float>(e);
}

// Asks for the features currently allowed, not those detected, so the expectations follow each
// `limit_features` call. Every bit of the set must be present.
bool vec_mode(std::uint32_t set) { return (ops::cpu_features() & set) == set; }
// AVX2 by itself selects no vector form in these expectations: the f32 kernels need `kSetB`, the
// half-precision products `kSetC`.
constexpr std::uint32_t kSetA = ops::kAvx2;
constexpr std::uint32_t kSetB = ops::kAvx2 | ops::kFma;
constexpr std::uint32_t kSetC = ops::kAvx2 | ops::kFma | ops::kF16c;

// --- expectations per form ---------------------------------------------------

std::vector<float> expect_layer_norm(const std::vector<float>& x, const std::vector<float>& g,
                                     const std::vector<float>& b, float eps) {
  const std::size_t n = x.size();
  std::vector<float> out(n);
  // The scalar form sums in one running total and multiplies by the gain before the reciprocal
  // deviation. The vector form below groups these differently, so the two are not interchangeable
  // bit for bit.
  if (!vec_mode(kSetB)) {
    float s = 0.0f;
    for (float v : x) s += v;
    const float d = 1.0f / static_cast<float>(n);
    const float mean = s * d;
    float var = 0.0f;
    for (float v : x) var += (v - mean) * (v - mean);
    const float rstd = 1.0f / std::sqrt(eps + d * var);
    for (std::size_t i = 0; i < n; ++i) out[i] = ((x[i] - mean) * g[i]) * rstd + b[i];
    return out;
  }
  // Rounds down to whole blocks of eight: 13 values give one block and a tail of five.
  const std::size_t blocks = n / 8 * 8;
  Lanes acc;
  for (std::size_t i = 0; i < blocks; i += 8)
    for (int l = 0; l < 8; ++l) acc.v[l] += x[i + l];
  float sum = hsum(acc);
  for (std::size_t i = blocks; i < n; ++i) sum += x[i];
  const float inv_n = 1.0f / static_cast<float>(n);
  const float mean = inv_n * sum;
  Lanes vacc;
  for (std::size_t i = 0; i < blocks; i += 8)
    for (int l = 0; l < 8; ++l) vacc.v[l] = std::fma(x[i + l] - mean, x[i + l] - mean, vacc.v[l]);
  // The tail's squares join after the lanes are folded, unfused, while those in the blocks were
  // fused.
  float var = hsum(vacc);
  for (std::size_t i = blocks; i < n; ++i) var += (x[i] - mean) * (x[i] - mean);
  const float rstd = 1.0f / std::sqrt(inv_n * var + eps);
  // Block elements scale by `rstd` first and fuse the gain with the bias. The tail keeps the
  // scalar grouping but shares the same mean and deviation.
  for (std::size_t i = 0; i < blocks; ++i) out[i] = std::fma(rstd * (x[i] - mean), g[i], b[i]);
  for (std::size_t i = blocks; i < n; ++i) out[i] = ((x[i] - mean) * g[i]) * rstd + b[i];
  return out;
}

std::vector<float> expect_softmax(std::vector<float> x) {
  const std::size_t n = x.size();
  if (n == 0) return x;
  const bool vec = vec_mode(kSetB);
  // Zero blocks in scalar mode leave all elements to the tail loop, so one function covers both
  // forms.
  const std::size_t blocks = vec ? n / 8 * 8 : 0;
  float m = -kInf;
  // A comparison with NaN is false, so NaN cannot become the maximum. Input made of NaN or minus
  // infinity leaves `m` at minus infinity.
  for (float v : x)
    if (v > m) m = v;
  // Without this exit an infinite maximum would give infinity minus infinity, hence NaN; the
  // result is zeros instead.
  if (!std::isfinite(m)) return std::vector<float>(n, 0.0f);
  float s;
  if (vec) {
    Lanes acc;
    for (std::size_t i = 0; i < blocks; i += 8)
      for (int l = 0; l < 8; ++l) {
        // Subtracting the maximum keeps exponents at or below zero, so nothing overflows and the
        // largest element contributes 1.
        x[i + l] = vexp(x[i + l] - m);
        acc.v[l] += x[i + l];
      }
    s = hsum(acc);
  } else {
    s = 0.0f;
  }
  for (std::size_t i = blocks; i < n; ++i) {
    // The tail uses the library exponential, which need not agree with `vexp` in the last bits, so
    // the block split matters to the result.
    x[i] = std::exp(x[i] - m);
    s += x[i];
  }
  // A NaN sum fails this test as well and gives scale 0: finite elements become zero while a NaN
  // element stays NaN.
  const float scale = s > 0.0f ? 1.0f / s : 0.0f;
  for (float& v : x) v *= scale;
  return x;
}

std::vector<float> expect_silu(std::vector<float> x) {
  const std::size_t blocks = vec_mode(kSetB) ? x.size() / 8 * 8 : 0;
  for (std::size_t i = 0; i < blocks; ++i) {
    // Using minus the absolute value keeps the exponential at or below 1. For x = -2, e is about
    // 0.1353 and f about 0.8808; e * f is 0.1192, the sigmoid of -2, and the result is about
    // -0.238.
    const float e = vexp(-std::fabs(x[i]));
    const float f = 1.0f / (1.0f + e);
    x[i] = x[i] >= 0.0f ? x[i] * f : x[i] * (e * f);
  }
  // Here exp(-x) may overflow to infinity for very negative x; the reciprocal is then 0 and the
  // product -0, not NaN.
  for (std::size_t i = blocks; i < x.size(); ++i) x[i] = x[i] * (1.0f / (std::exp(-x[i]) + 1.0f));
  return x;
}

// The scalar form in every mode: the 512-bit form must equal it bit for bit.
std::vector<float> expect_gelu_erf(std::vector<float> x) {
  for (float& v : x) {
    const float z = v * 0.70710677f;
    // The polynomial is evaluated for the absolute value, and the sign is put back afterwards
    // because erf is odd.
    const float a = std::fabs(z);
    const float t = 1.0f / (1.0f + 0.3275911f * a);
    const float q = ((((1.0614054f * t - 1.4531521f) * t + 1.4214138f) * t - 0.28449672f) * t + 0.2548296f) * t;
    const float e = 1.0f - q * std::exp(-a * a);
    const float erf = z < 0.0f ? -e : e;
    // The halving applies to `v` before the product. Regrouping these factors could alter the last
    // bit that the tests compare.
    v = (1.0f + erf) * (0.5f * v);
  }
  return x;
}

std::vector<float> expect_gelu_tanh(std::vector<float> x) {
  // The same expression serves every mask, so the vector form must reproduce this grouping: the
  // cube first, then `v * 0.5f` times the bracket.
  for (float& v : x) v = v * 0.5f * (1.0f + std::tanh((v + 0.044715f * (v * v * v)) * 0.7978846f));
  return x;
}

// Uses a single accumulator where `vec_row_dot_f32` uses four, so from width 32 on the two may
// round differently for the same data.
float expect_dot(const std::vector<float>& x, const std::vector<float>& y) {
  if (!vec_mode(kSetB)) return scalar_row_dot_f32(x.data(), y.data(), x.size());
  Lanes acc;
  std::size_t i = 0;
  for (; i + 8 <= x.size(); i += 8) fma_into(acc, x.data() + i, y.data() + i);
  float s = hsum(acc);
  for (; i < x.size(); ++i) s += x[i] * y[i];
  return s;
}

// `p` is rows by count, `v` is count by width, and the output is rows by width, each stored row by
// row.
std::vector<float> expect_weighted_row_sum(const std::vector<float>& p, const std::vector<float>& v, std::size_t rows,
                                           std::size_t count, std::size_t width) {
  std::vector<float> out(rows * width);
  const std::size_t blocks = vec_mode(kSetB) ? width / 8 * 8 : 0;
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < width; ++j) {
      float acc = 0.0f;
      for (std::size_t k = 0; k < count; ++k) {
        // Whether a product is fused depends on its output column: at width 13, columns 0 to 7 are
        // fused and 8 to 12 are not.
        acc =
            j < blocks ? std::fma(p[i * count + k], v[k * width + j], acc) : acc + p[i * count + k] * v[k * width + j];
      }
      out[i * width + j] = acc;
    }
  }
  return out;
}

// Feature masks worth running: scalar, then each vector subset the
// processor offers.
std::vector<std::uint32_t> masks() {
  // Mask 0 is present on any processor, so the scalar forms are tested everywhere.
  std::vector<std::uint32_t> out{0};
  const std::uint32_t have = ops::detected_features();
  // With AVX-512 the products take their 512-bit forms, whose results must
  // equal the 256-bit ones bit for bit: the same expectations hold.
  for (std::uint32_t m : {kSetA, kSetB, ops::kAvx2 | ops::kF16c, kSetC, kSetB | ops::kAvx512, kSetC | ops::kAvx512}) {
    // Requires every bit of the mask, since limiting to a feature the processor lacks would just
    // repeat a smaller mask.
    if ((have & m) == m) out.push_back(m);
  }
  return out;
}

// Runs each test under one feature mask. The limit outlives the call that sets it, so `TearDown`
// lifts it for the tests that follow.
class KernelTable : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override { ops::limit_features(GetParam()); }
  void TearDown() override { ops::limit_features(ops::kAllFeatures); }
};

TEST_P(KernelTable, MatrixProductsMatchTheirFormAtEveryWidth) {
  std::mt19937 rng(7);
  // Widths up to 130 pass through block sizes 8, 16 and 32 with each possible tail length, and
  // include the empty row at width 0.
  for (std::size_t width = 0; width <= 130; ++width) {
    const std::size_t rows = 3;
    const auto x = random_vector(width * 5, rng);
    const auto w = random_vector(width * rows, rng);
    const auto w16 = random_halves(width * rows, rng);
    const bool vf32 = vec_mode(kSetB), vf16 = vec_mode(kSetC);

    std::vector<float> out(rows), want(rows);
    // `x` holds five rows for the matrix products further down; this call uses just the first
    // `width` values.
    ops::matvec_f32(x, w, width, rows, out);
    for (std::size_t r = 0; r < rows; ++r)
      want[r] = vf32 ? vec_row_dot_f32(w.data() + r * width, x.data(), width)
                     : scalar_row_dot_f32(w.data() + r * width, x.data(), width);
    ASSERT_TRUE(all_same(out, want)) << "matvec_f32 width " << width;

    ops::matvec_f16(x, w16, width, rows, out);
    for (std::size_t r = 0; r < rows; ++r)
      want[r] = vf16 ? vec_row_dot_f16(w16.data() + r * width, x.data(), width)
                     : scalar_row_dot_f16(w16.data() + r * width, x.data(), width);
    ASSERT_TRUE(all_same(out, want)) << "matvec_f16 width " << width;

    // Every way of grouping the input rows (groups of eight and four, pairs,
    // a row alone) gives each output the arithmetic of one row.
    for (std::size_t rows_x : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 11u, 13u, 17u}) {
      const auto xs = random_vector(width * rows_x, rng);
      // Enough weight rows for whole tiles of them (with and without the
      // next tile asked for) and a rest.
      const std::size_t weight_rows = rows_x % 2 ? rows + 10 : rows + 14;
      const auto ws = random_halves(width * weight_rows, rng);
      std::vector<float> got(rows_x * weight_rows), expected(rows_x * weight_rows);
      ops::matmul_f16(xs, ws, rows_x, width, weight_rows, got);
      for (std::size_t j = 0; j < rows_x; ++j)
        for (std::size_t r = 0; r < weight_rows; ++r)
          expected[j * weight_rows + r] = vf16
                                              ? vec_row_dot_f16(ws.data() + r * width, xs.data() + j * width, width)
                                              : scalar_row_dot_f16(ws.data() + r * width, xs.data() + j * width, width);
      ASSERT_TRUE(all_same(got, expected)) << "matmul_f16 width " << width << " rows " << rows_x;
    }
    // The single-row product in groups of weight rows, and the rest.
    for (std::size_t weight_rows : {4u, 7u, 8u, 9u, 13u, 19u}) {
      const auto ws = random_halves(width * weight_rows, rng);
      std::vector<float> got(weight_rows);
      ops::matvec_f16(x, ws, width, weight_rows, got);
      for (std::size_t r = 0; r < weight_rows; ++r) {
        const float expected = vf16 ? vec_row_dot_f16(ws.data() + r * width, x.data(), width)
                                    : scalar_row_dot_f16(ws.data() + r * width, x.data(), width);
        ASSERT_TRUE(same(got[r], expected)) << "matvec_f16 width " << width << " rows " << weight_rows;
      }
    }

    std::vector<float> mout(5 * rows), mwant(5 * rows);
    ops::matmul_f16(x, w16, 5, width, rows, mout);
    for (std::size_t j = 0; j < 5; ++j)
      for (std::size_t r = 0; r < rows; ++r)
        mwant[j * rows + r] = vf16 ? vec_row_dot_f16(w16.data() + r * width, x.data() + j * width, width)
                                   : scalar_row_dot_f16(w16.data() + r * width, x.data() + j * width, width);

    // Several rows through matmul give the same values as one row at a time.
    std::vector<float> one(rows);
    // Takes the last of the five input rows, so its results belong at index 12 onwards of `mwant`,
    // three per row.
    ops::matvec_f16(std::span(x).subspan(4 * width, width), w16, width, rows, one);
    for (std::size_t r = 0; r < rows; ++r) ASSERT_TRUE(same(one[r], mwant[4 * rows + r]));

    ops::matmul_f32(x, w, 5, width, rows, mout);
    // The scalar branch passes its arguments in the other order, which changes nothing because
    // each product is commutative.
    for (std::size_t i = 0; i < 5; ++i)
      for (std::size_t j = 0; j < rows; ++j)
        mwant[i * rows + j] = vf32 ? vec_row_dot_f32(w.data() + j * width, x.data() + i * width, width)
                                   : scalar_row_dot_f32(x.data() + i * width, w.data() + j * width, width);
    ASSERT_TRUE(all_same(mout, mwant)) << "matmul_f32 width " << width;

    const std::size_t count = 4;
    const auto p = random_vector(2 * count, rng, 0.0f, 1.0f);
    const auto v = random_vector(count * width, rng);
    std::vector<float> wout(2 * width);
    ops::weighted_row_sum(p, v, 2, count, width, wout);
    ASSERT_TRUE(all_same(wout, expect_weighted_row_sum(p, v, 2, count, width))) << "weighted_row_sum width " << width;
  }
}

TEST_P(KernelTable, VectorKernelsMatchTheirFormAtEveryWidth) {
  std::mt19937 rng(11);
  for (std::size_t n = 0; n <= 130; ++n) {
    auto x = random_vector(n, rng, -6.0f, 6.0f);
    const auto y = random_vector(n, rng);
    const auto g = random_vector(n, rng);
    const auto b = random_vector(n, rng);

    // Layer normalisation is left out at n = 0, where its factor 1 / n has no finite value.
    if (n > 0) {
      std::vector<float> out(n);
      ops::layer_norm(x, g, b, 1e-5f, out);
      ASSERT_TRUE(all_same(out, expect_layer_norm(x, g, b, 1e-5f))) << "layer_norm n " << n;
    }

    // The activations and softmax overwrite their argument, so each works on a copy and `x` stays
    // available for the expectation.
    std::vector<float> s = x;
    ops::softmax_in_place(s);
    ASSERT_TRUE(all_same(s, expect_softmax(x))) << "softmax n " << n;

    std::vector<float> z = x;
    ops::silu(z);
    ASSERT_TRUE(all_same(z, expect_silu(x))) << "silu n " << n;

    z = x;
    ops::gelu_erf(z);
    ASSERT_TRUE(all_same(z, expect_gelu_erf(x))) << "gelu_erf n " << n;

    z = x;
    ops::gelu_tanh(z);
    ASSERT_TRUE(all_same(z, expect_gelu_tanh(x))) << "gelu_tanh n " << n;

    ASSERT_TRUE(same(ops::dot(x, y), expect_dot(x, y))) << "dot n " << n;

    std::vector<float> a = x, want = x;
    ops::add_in_place(a, y);
    for (std::size_t i = 0; i < n; ++i) want[i] += y[i];
    ASSERT_TRUE(all_same(a, want)) << "add_in_place n " << n;

    // n channels, three taps, two output frames: the bias, then one unfused
    // product added per tap.
    const std::size_t taps = 3, frames_in = 4, frames_out = frames_in + 1 - taps;
    const auto in = random_vector(n * frames_in, rng);
    const auto tap_weights = random_vector(n * taps, rng);
    std::vector<float> conv(n * frames_out), want_conv(n * frames_out);
    ops::causal_conv1d(in, tap_weights, b, n, taps, frames_in, conv);
    // Frames are stored one after another with their channels side by side. Output frame f reads
    // input frames f to f + 2, and taps are added in that order because rounding depends on it.
    for (std::size_t f = 0; f < frames_out; ++f) {
      for (std::size_t c = 0; c < n; ++c) {
        float acc = b[c];
        for (std::size_t t = 0; t < taps; ++t) acc += tap_weights[t * n + c] * in[(f + t) * n + c];
        want_conv[f * n + c] = acc;
      }
    }
    ASSERT_TRUE(all_same(conv, want_conv)) << "causal_conv1d channels " << n;
  }
}

TEST_P(KernelTable, VectorResultsStayCloseToExactValues) {
  // Whatever the form, the sums are the mathematical ones up to rounding.
  std::mt19937 rng(3);
  // 517 is sixteen blocks of 32 and a tail of five, so long accumulation and the remainder are
  // both exercised.
  const std::size_t width = 517, rows = 9;
  const auto x = random_vector(width, rng);
  const auto w = random_vector(width * rows, rng);
  std::vector<float> out(rows);
  ops::matvec_f32(x, w, width, rows, out);
  for (std::size_t r = 0; r < rows; ++r) {
    double exact = 0;
    for (std::size_t k = 0; k < width; ++k) exact += double(w[r * width + k]) * x[k];
    EXPECT_NEAR(out[r], exact, 1e-3);
  }
  auto s = random_vector(100, rng, -20.0f, 20.0f);
  const auto s0 = s;
  ops::softmax_in_place(s);
  // Starts below the range of float, so the first element always replaces it.
  double m = -1e300, total = 0;
  for (float v : s0) m = std::max(m, double(v));
  for (float v : s0) total += std::exp(double(v) - m);
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(s[i], std::exp(double(s0[i]) - m) / total, 1e-6);
}

TEST_P(KernelTable, EdgeValues) {
  auto softmax = [](std::vector<float> v) {
    ops::softmax_in_place(v);
    return v;
  };
  EXPECT_TRUE(all_same(softmax({-kInf, -kInf}), {0.0f, 0.0f}));
  EXPECT_TRUE(all_same(softmax({1.0f, kInf}), {0.0f, 0.0f}));
  EXPECT_TRUE(all_same(softmax({0.0f, 0.0f}), {0.5f, 0.5f}));
  // Nine values make one block and a tail of one, so the maximum has to be known over the whole
  // input before the block is written.
  std::vector<float> nine(9, 0.0f);
  nine[8] = kInf;  // the tail holds the infinity
  EXPECT_TRUE(all_same(softmax(nine), std::vector<float>(9, 0.0f)));
  // Sixteen values are two whole blocks, which sends the NaN through the lanes in vector mode.
  std::vector<float> with_nan(16, 1.0f);
  with_nan[3] = std::nanf("");
  auto sm = softmax(with_nan);  // NaN never wins the maximum
  EXPECT_TRUE(std::isnan(sm[3]) || sm[3] == 0.0f);
  EXPECT_TRUE(softmax({}).empty());

  // Sizes 1, 8 and 9 reach the tail, one block, and both. At -100 the tail gives -0, while the
  // block's clamped exponential gives roughly -1.6e-36; the bounds below admit either.
  for (std::size_t n : {1u, 8u, 9u}) {
    std::vector<float> v(n, -100.0f), z(n, 0.0f);
    ops::silu(v);
    ops::silu(z);
    for (float f : v) {
      EXPECT_FALSE(std::isnan(f));
      EXPECT_LE(f, 0.0f);
      EXPECT_GT(f, -1e-30f);
    }
    for (float f : z) EXPECT_EQ(f, 0.0f);
  }

  // At 50 the exponential underflows to 0, so erf is 1 and the result is 2 * 25 = 50. At -50 erf
  // is -1 and the factor 1 + erf vanishes.
  std::vector<float> g{0.0f, 50.0f, -50.0f};
  ops::gelu_erf(g);
  EXPECT_EQ(g[0], 0.0f);
  EXPECT_EQ(g[1], 50.0f);
  EXPECT_EQ(g[2], 0.0f);  // -0 or 0

  // Equal inputs differ from their mean by zero, so the gain drops out and the bias must come back
  // exactly. The epsilon keeps the reciprocal root finite.
  std::vector<float> four(4, 2.0f), out(4);
  const std::vector<float> gamma{1.5f, -2.0f, 3.0f, 4.0f}, beta{0.25f, -1.0f, 7.0f, 0.0f};
  ops::layer_norm(four, gamma, beta, 1e-5f, out);
  EXPECT_TRUE(all_same(out, beta));
  // The mean is 18 times the rounded 1/9, which still rounds to exactly 2; a mean off by one bit
  // would shift the output.
  std::vector<float> nine_same(9, 2.0f), nine_out(9), ones(9, 1.0f), bias(9, 0.5f);
  ops::layer_norm(nine_same, ones, bias, 1e-5f, nine_out);
  EXPECT_TRUE(all_same(nine_out, bias));

  // Width 7: no full block, the plain sum; width 40: one 32-block and one
  // 8-block into the first accumulator, no tail.
  std::vector<float> x7{1, 2, 3, 4, 5, 6, 7}, w7{0.5f, 0.25f, 1, 1, 1, 1, 1e-8f}, o1(1);
  ops::matvec_f32(x7, w7, 7, 1, o1);
  EXPECT_TRUE(same(o1[0], scalar_row_dot_f32(w7.data(), x7.data(), 7)));
  std::vector<float> x40(40), w40(40);
  for (int i = 0; i < 40; ++i) x40[i] = 1.0f + i * 0.001f, w40[i] = 0.1f * i - 1.0f;
  ops::matvec_f32(x40, w40, 40, 1, o1);
  EXPECT_TRUE(same(o1[0], vec_mode(kSetB) ? vec_row_dot_f32(w40.data(), x40.data(), 40)
                                          : scalar_row_dot_f32(w40.data(), x40.data(), 40)));

  // Half words holding a subnormal, infinity and NaN widen exactly.
  for (std::uint16_t word : {std::uint16_t(0x0001), std::uint16_t(0x7C00), std::uint16_t(0xFC00), std::uint16_t(0x7E01),
                             std::uint16_t(0x83FF)}) {
    // The special word sits at index 0, so width 1 puts it in the tail and widths 16 and 17 in a
    // full block. The other products are 0 * 0 and leave the sum unchanged.
    for (std::size_t width : {1u, 16u, 17u}) {
      std::vector<std::uint16_t> wh(width, 0);
      std::vector<float> xh(width, 0.0f), oh(1);
      wh[0] = word;
      xh[0] = 1.0f;
      ops::matvec_f16(xh, wh, width, 1, oh);
      // Relies on `f16_to_f32`, which is checked separately against an independent decoding in
      // `EveryWordWidensExactly`.
      const float want = ops::f16_to_f32(word);
      if (std::isinf(want) || std::isnan(want)) {
        EXPECT_TRUE(same(oh[0], want)) << std::hex << word;  // 0 * inf elsewhere would be NaN
      } else {
        EXPECT_EQ(oh[0], want) << std::hex << word;
      }
    }
  }
}

// The list of instances depends on the processor running the tests; the scalar one is named mask0.
INSTANTIATE_TEST_SUITE_P(Masks, KernelTable, ::testing::ValuesIn(masks()),
                         [](const auto& info) { return "mask" + std::to_string(info.param); });

// Spread over every float (each sign, exponent and NaN, with many
// mantissas): the vector forms' exponential and tanh are the C library's
// own, and both activations equal their scalar forms. (Checked over all 2^32
// floats once.)
TEST_P(KernelTable, GeluFormsEqualTheScalarFormsOverTheFloats) {
  std::vector<float> x;
  // The counter has 64 bits because a 32-bit one would wrap before reaching the bound. The odd
  // step varies the low mantissa bits too and yields 65552 inputs.
  for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 65521) {
    x.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  }
  const auto check = [&](void (*gelu)(std::span<float>), const std::vector<float>& want, const char* name) {
    std::vector<float> got = x;
    gelu(got);
    for (std::size_t i = 0; i < x.size(); ++i) {
      // Compares raw bits, stricter than `same`: NaN payloads have to match as well.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
          << name << " of " << std::bit_cast<std::uint32_t>(x[i]);
    }
  };
  check(ops::gelu_erf, expect_gelu_erf(x), "gelu_erf");
  check(ops::gelu_tanh, expect_gelu_tanh(x), "gelu_tanh");
}

TEST(Kernels, ScalarOnlyKernels) {
  std::vector<float> x{1.0f, -2.0f, 3.0f};
  // Each element gains the product of the other two: 1 + 2 * 0.5 = 2, -2 + 2 * 1 = 0, 3 + 2 * -1 =
  // 1.
  ops::add_product_in_place(x, std::vector<float>{2.0f, 2.0f, 2.0f}, std::vector<float>{0.5f, 1.0f, -1.0f});
  EXPECT_TRUE(all_same(x, {2.0f, 0.0f, 1.0f}));
  // Computes x * (1 + first) + second on the values just left in `x`: 2 * 2 + 0.5 = 4.5, 0 * 1 +
  // 0.5 = 0.5, 1 * 0 + 0.5 = 0.5.
  ops::ada_modulate(x, std::vector<float>{1.0f, 0.0f, -1.0f}, std::vector<float>{0.5f, 0.5f, 0.5f});
  EXPECT_TRUE(all_same(x, {4.5f, 0.5f, 0.5f}));

  // std_norm_scale: constant input has zero variance.
  std::vector<float> c(4, 3.0f), scale{1.0f, 2.0f, 3.0f, 4.0f}, out(4);
  ops::std_norm_scale(c, scale, out);
  // With no variance the small constant alone keeps the root above zero, so k is about 316. The
  // mean is not subtracted from the output, so constant input does not give zeros.
  const float k = 1.0f / std::sqrt(0.0f / 3.0f + 0.00001f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], (3.0f * scale[i]) * k);

  // causal_conv1d: kernel 1 is bias + weights * input; frames_in = kernel - 1
  // gives no frame.
  std::vector<float> in{1, 2, 3, 4}, w{10, 100}, bias{0.5f, -0.5f}, o(4);
  // Two channels over two frames: 0.5 + 10 * 1 and -0.5 + 100 * 2 for the first frame, then 0.5 +
  // 10 * 3 and -0.5 + 100 * 4.
  ops::causal_conv1d(in, w, bias, 2, 1, 2, o);
  EXPECT_TRUE(all_same(o, {10.5f, 199.5f, 30.5f, 399.5f}));
  // Two input frames with kernel 3 give 2 + 1 - 3 = 0 output frames, so the sentinel must stay
  // untouched.
  std::vector<float> sentinel{42.0f};
  ops::causal_conv1d(in, std::vector<float>(6, 1.0f), bias, 2, 3, 2, sentinel);
  EXPECT_EQ(sentinel[0], 42.0f);
  // Two taps: out = bias + w0 * in[f] + w1 * in[f + 1].
  std::vector<float> o2(2);
  // Weights are grouped by tap, then channel: tap 0 is {1, 2} and tap 1 is {3, 4}. The results are
  // 10.5 and 19.5.
  ops::causal_conv1d(in, std::vector<float>{1, 2, 3, 4}, bias, 2, 2, 2, o2);
  EXPECT_TRUE(all_same(o2, {0.5f + 1 * 1 + 3 * 3, -0.5f + 2 * 2 + 4 * 4}));
}

TEST(Kernels, ScalarFormsAreNotFused) {
  // a * b rounds to 1 + 2^-11 unfused; fused, a * b + c keeps 2^-24.
  const float a = 1.0f + 0x1p-12f, b = 1.0f + 0x1p-12f, c = -(1.0f + 0x1p-11f);
  // Confirms that the chosen values do tell the two kinds of arithmetic apart; otherwise the zeros
  // below would prove nothing.
  ASSERT_NE(std::fma(a, b, c), 0.0f);
  ops::limit_features(0);
  std::vector<float> x{a, c}, w{b, 1.0f}, out(1);
  ops::matvec_f32(x, w, 2, 1, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(ops::dot(x, w), 0.0f);
  ops::limit_features(ops::kAllFeatures);
  // Runs after the limit is lifted, so it shows that this kernel stays unfused even with all
  // features allowed.
  std::vector<float> acc{c};
  ops::add_product_in_place(acc, std::vector<float>{a}, std::vector<float>{b});
  EXPECT_EQ(acc[0], 0.0f);
}

TEST(Kernels, FeatureSubsetsChooseFormsPerKernel) {
  const std::uint32_t have = ops::detected_features();
  // Skips before any limit is set, so leaving here needs no restoring.
  if ((have & kSetB) != kSetB) GTEST_SKIP() << "no AVX2 and FMA here";
  // Without F16C the half-precision products are scalar, the f32 ones vector.
  ops::limit_features(kSetB);
  EXPECT_EQ(ops::cpu_features(), kSetB);
  std::mt19937 rng(5);
  // At 64 values neither form has a tail, so the comparison rests on the block arithmetic alone.
  const auto x = random_vector(64, rng);
  const auto w = random_vector(64, rng);
  const auto h = random_halves(64, rng);
  std::vector<float> out(1);
  ops::matvec_f16(x, h, 64, 1, out);
  EXPECT_TRUE(same(out[0], scalar_row_dot_f16(h.data(), x.data(), 64)));
  ops::matvec_f32(x, w, 64, 1, out);
  EXPECT_TRUE(same(out[0], vec_row_dot_f32(w.data(), x.data(), 64)));
  // Allowing all features enables no more than the processor has, which the next check confirms.
  ops::limit_features(ops::kAllFeatures);
  EXPECT_EQ(ops::cpu_features(), have);
}

// Independent half-precision decoding: value = mantissa * 2^(exponent - 25).
std::uint32_t reference_widen_bits(std::uint16_t h) {
  const bool negative = h & 0x8000;
  const int exponent = (h >> 10) & 0x1F;
  const int mantissa = h & 0x3FF;
  // Infinity and NaN are built from bits so the NaN payload survives; the shift of 13 aligns a
  // 10-bit mantissa with a 23-bit one.
  if (exponent == 0x1F) return (negative ? 0x80000000u : 0) | 0x7F800000u | (std::uint32_t(mantissa) << 13);
  // Exponent 0 has no implied leading 1024. For 0x3C00 the exponent is 15 and the mantissa 0,
  // giving 1024 * 2^-10 = 1. Each result fits a float exactly, and negating zero keeps its sign
  // bit.
  const double magnitude =
      exponent == 0 ? std::ldexp(double(mantissa), -24) : std::ldexp(double(1024 + mantissa), exponent - 25);
  return std::bit_cast<std::uint32_t>(static_cast<float>(negative ? -magnitude : magnitude));
}

TEST(HalfPrecision, EveryWordWidensExactly) {
  const bool f16c = (ops::detected_features() & kSetC) == kSetC;
  // A 16-bit counter would wrap to 0 and never end the loop.
  for (std::uint32_t word = 0; word < 0x10000; ++word) {
    const auto h = static_cast<std::uint16_t>(word);
    const float f = ops::f16_to_f32(h);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(f), reference_widen_bits(h)) << std::hex << word;
    // NaN words are left out of the round trip, which would ask for an exact payload back.
    if (!std::isnan(f)) {
      ASSERT_EQ(ops::f32_to_f16(f), h) << std::hex << word;
    }
#if defined(__x86_64__)
    // `widen8` is called directly, not through the feature limit, so the processor's support has
    // to be checked here.
    if (f16c) {
      std::uint16_t in[8] = {h, h, h, h, h, h, h, h};
      float out[8];
      korvex::ops::avx2::widen8(in, out);
      // The processor quiets signalling NaNs; everything else is bit-equal.
      const std::uint32_t got = std::bit_cast<std::uint32_t>(out[0]);
      const std::uint32_t want = std::bit_cast<std::uint32_t>(f);
      // Sets the quiet bit on both sides for NaN, so the remaining payload bits are still
      // compared.
      ASSERT_TRUE(std::isnan(f) ? (got | 0x00400000u) == (want | 0x00400000u) : got == want) << std::hex << word;
    }
#else
    (void)f16c;
#endif
  }
  EXPECT_EQ(ops::f16_to_f32(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(ops::f16_to_f32(0x3C00), 1.0f);
  // 65520 is halfway between 65504, the largest finite half, and 65536.
  EXPECT_EQ(ops::f32_to_f16(65520.0f), 0x7C00);               // rounds up into infinity
  EXPECT_EQ(ops::f32_to_f16(std::ldexp(1.0f, -25)), 0x0000);  // tie to even: zero
  // This is 1.5 times the smallest subnormal, a tie between words 1 and 2 that goes to the even
  // one.
  EXPECT_EQ(ops::f32_to_f16(std::ldexp(3.0f, -25)), 0x0002);
}

// SplitMix64 as a running generator, written independently of seed_rng.
struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

TEST(NoiseGenerator, SeedAndWordsMatchIndependentComputation) {
  const auto zero = ops::seed_rng(0);
  EXPECT_EQ(zero[0], 0xE220A8397B1DCDAFull);
  EXPECT_EQ(zero[1], 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(zero[2], 0x06C45D188009454Full);
  EXPECT_EQ(zero[3], 0xF88BB8A8724C81ECull);
  // The all-ones seed makes the first increment wrap.
  for (std::uint64_t seed : {0ull, 1ull, 2ull, 12345ull, ~0ull}) {
    SplitMix sm{seed};
    auto s = ops::seed_rng(seed);
    // The four state words are consecutive outputs in order, so the generator must be called
    // exactly once per word.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s[i], sm.next());
    EXPECT_EQ(s, ops::seed_rng(seed));
    // xoshiro256**, reference formulation.
    std::uint64_t r[4] = {s[0], s[1], s[2], s[3]};
    for (int i = 0; i < 100; ++i) {
      const std::uint64_t x = r[1] * 5;
      const std::uint64_t want = ((x << 7) | (x >> 57)) * 9;
      // Has to be saved before `r[1]` is changed. The updates below also depend on their order, as
      // later ones read words already altered.
      const std::uint64_t t = r[1] << 17;
      r[2] ^= r[0];
      r[3] ^= r[1];
      r[1] ^= r[2];
      r[0] ^= r[3];
      r[2] ^= t;
      r[3] = (r[3] << 45) | (r[3] >> 19);
      ASSERT_EQ(ops::rng_next(s), want);
    }
  }
  const auto one = ops::seed_rng(1);
  // Compares each pair of words, so neighbouring seeds may not share a word even at different
  // positions.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NE(zero[i], one[j]);
}

}  // namespace
