// Scalar kernels, the feature query and the dispatch to the vector forms.
// This file is built with -ffp-contract=off: every a * b + c below is a
// separate multiplication and addition, as the scalar forms require.
#include "korvex-ops/ops.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <cpuid.h>
#include "ops_avx2.h"
#include "ops_avx512.h"
// Gates the processor query and the calls into both avx2:: and avx512::. Where it is 0, has
// answers false and the scalar loops run.
#define KORVEX_HAVE_AVX2_TU 1
#else
#define KORVEX_HAVE_AVX2_TU 0
#endif

namespace korvex::ops {
namespace {

// Marks a cached word as filled in. Without it, a processor with no usable features would store 0,
// which looks like "not asked yet", and would be queried again on each call. The bit lies outside
// kAllFeatures, so masking removes it.
constexpr std::uint32_t kKnownBit = 1u << 31;

// g_detected caches what the processor offers, g_mask holds the test limit, and g_features their
// intersection, which the kernels read through has. Relaxed order is enough because no other data
// is published through these words.
std::atomic<std::uint32_t> g_detected{0};
std::atomic<std::uint32_t> g_mask{kAllFeatures};
std::atomic<std::uint32_t> g_features{0};

std::uint32_t query_processor() {
#if KORVEX_HAVE_AVX2_TU
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  const bool osxsave = (ecx & (1u << 27)) != 0;
  const bool avx = (ecx & (1u << 28)) != 0;
  const bool fma = (ecx & (1u << 12)) != 0;
  const bool f16c = (ecx & (1u << 29)) != 0;
  // xgetbv faults as an invalid instruction when OSXSAVE is clear, so this return must stay ahead
  // of it.
  if (!osxsave || !avx) return 0;
  unsigned xcr0_lo = 0, xcr0_hi = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  // The operating system must save the SSE and AVX register state.
  if ((xcr0_lo & 0x6u) != 0x6u) return 0;
  std::uint32_t features = 0;
  // Leaf 7 may be read just when the processor reports it. FMA and F16C come from leaf 1 and are
  // recorded even without it; the sets below, which all include AVX2, then keep them from being
  // used alone.
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    if (ebx & (1u << 5)) features |= kAvx2;
    // AVX-512F, with the mask, upper ZMM and high ZMM register states saved.
    if ((ebx & (1u << 16)) && (xcr0_lo & 0xE0u) == 0xE0u) features |= kAvx512;
  }
  if (fma) features |= kFma;
  if (f16c) features |= kF16c;
  return features;
#else
  return 0;
#endif
}

std::uint32_t detect() {
  std::uint32_t word = g_detected.load(std::memory_order_relaxed);
  if (word & kKnownBit) return word & kAllFeatures;
  word = query_processor() | kKnownBit;  // several threads may store the same value
  g_detected.store(word, std::memory_order_relaxed);
  return word & kAllFeatures;
}

// Each set lists everything a group of vector forms needs, and has asks for all of its bits. kSetD
// contains kSetC, so a processor reporting AVX-512 without F16C still takes a lesser form.
constexpr std::uint32_t kSetA = kAvx2;
constexpr std::uint32_t kSetB = kAvx2 | kFma;
constexpr std::uint32_t kSetC = kAvx2 | kFma | kF16c;
constexpr std::uint32_t kSetD = kSetC | kAvx512;

inline bool has(std::uint32_t set) {
#if KORVEX_HAVE_AVX2_TU
  std::uint32_t word = g_features.load(std::memory_order_relaxed);
  // The first call fills the cache; threads racing here work out the word from the same detected
  // bits and the mask they read.
  if (!(word & kKnownBit)) {
    word = (detect() & g_mask.load(std::memory_order_relaxed)) | kKnownBit;
    g_features.store(word, std::memory_order_relaxed);
  }
  return (word & set) == set;
#else
  (void)set;
  return false;
#endif
}

// Callers test for "at least", so a span may be longer than needed; the extra values are ignored.
inline void require(bool ok, const char* what) {
  if (!ok) fatal(what);
}

}  // namespace

[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "korvex: fatal: %s\n", message);
  // abort need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

std::uint32_t detected_features() { return detect(); }

std::uint32_t cpu_features() {
  // Called to fill g_features when it is still empty; its answer is not needed. Without the vector
  // forms it does nothing and the feature bits stay 0.
  has(0);
  return g_features.load(std::memory_order_relaxed) & kAllFeatures;
}

void limit_features(std::uint32_t mask) {
  // The mask is stored for a later first fill by has, and the cached word is then replaced so that
  // the limit also holds when features were already cached. Combining it with detect means a test
  // cannot switch on a feature the processor lacks.
  g_mask.store(mask & kAllFeatures, std::memory_order_relaxed);
  g_features.store((detect() & mask & kAllFeatures) | kKnownBit, std::memory_order_relaxed);
}

float f16_to_f32(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  // Shifting by 13 lines up the 10-bit mantissa with a float's 23-bit one. For 1.0 (0x3C00) this
  // gives exponent field 15, which reads as 2^-112, and the multiplication below brings it back to
  // 1.0.
  const std::uint32_t magnitude = static_cast<std::uint32_t>(h & 0x7FFFu) << 13;
  // These need their own path, as the scaling would turn infinity (0x7C00) into the finite value
  // 65536.
  if ((h & 0x7C00u) == 0x7C00u) {
    // Infinity, or NaN with its payload in the top mantissa bits.
    return std::bit_cast<float>(sign | 0x7F800000u | magnitude);
  }
  // Placed in a float's low bits, a half's exponent is 112 short: the exact
  // multiplication by 2^112 re-biases normal numbers and turns subnormal
  // halves (tiny float subnormals) into ordinary floats.
  const float value = std::bit_cast<float>(magnitude) * 0x1p112f;
  // The sign is added after the scaling, so negative zero keeps its sign.
  return std::bit_cast<float>(sign | std::bit_cast<std::uint32_t>(value));
}

std::uint16_t f32_to_f16(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t exponent = (bits >> 23) & 0xFFu;
  const std::uint32_t mantissa = bits & 0x7FFFFFu;
  if (exponent == 0xFF) {
    if (mantissa == 0) return sign | 0x7C00u;
    std::uint16_t payload = static_cast<std::uint16_t>(mantissa >> 13);
    // The added bit makes the NaN quiet and also keeps the mantissa nonzero. A payload held just
    // in the 13 dropped bits would otherwise turn into infinity.
    return sign | 0x7C00u | 0x200u | payload;  // quiet NaN
  }
  // Moves the exponent from bias 127 to bias 15: 1.0 has 127 and gets 15. From 31 on the value is
  // too large for a half and becomes infinity.
  const int e = static_cast<int>(exponent) - 127 + 15;
  if (e >= 0x1F) return sign | 0x7C00u;
  if (e <= 0) {
    // Below 2^-25 a value is less than half of the smallest subnormal, 2^-24, and rounds to zero.
    // At e = -10 it can still round up, so that case goes on.
    if (e < -10) return sign;
    const std::uint32_t m = mantissa | 0x800000u;
    // The implicit leading bit is made explicit and shifted into place. For 2^-24, e is -9, the
    // shift is 23 and the result is 1. Rounding up from 0x3FF gives 0x400, which is correctly the
    // smallest normal half.
    const int shift = 14 - e;
    std::uint32_t half = m >> shift;
    const std::uint32_t rest = m & ((1u << shift) - 1);
    const std::uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
    return sign | static_cast<std::uint16_t>(half);
  }
  std::uint32_t half = (static_cast<std::uint32_t>(e) << 10) | (mantissa >> 13);
  const std::uint32_t rest = mantissa & 0x1FFFu;
  // Exponent and mantissa are adjacent, so a mantissa carry raises the exponent by itself. For
  // 65520 the half is 0x7BFF with a rest of exactly 0x1000; being odd it rounds to 0x7C00,
  // infinity.
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // may carry into infinity
  return sign | static_cast<std::uint16_t>(half);
}

void layer_norm(std::span<const float> x, std::span<const float> gamma, std::span<const float> beta, float eps,
                std::span<float> out) {
  const std::size_t n = x.size();
  require(gamma.size() >= n && beta.size() >= n && out.size() >= n, "layer_norm: size");
#if KORVEX_HAVE_AVX2_TU
  if (has(kSetB)) return avx2::layer_norm(x.data(), gamma.data(), beta.data(), n, eps, out.data());
#endif
  float s = 0.0f;
  for (std::size_t i = 0; i < n; ++i) s += x[i];
  const float d = 1.0f / static_cast<float>(n);
  const float mean = s * d;
  float v = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float t = x[i] - mean;
    v += t * t;
  }
  // eps is added inside the root, so with a positive eps a constant input has a finite factor and
  // comes out as beta.
  const float rstd = 1.0f / std::sqrt(eps + d * v);
  for (std::size_t i = 0; i < n; ++i) out[i] = ((x[i] - mean) * gamma[i]) * rstd + beta[i];
}

void add_in_place(std::span<float> x, std::span<const float> y) {
  require(y.size() >= x.size(), "add_in_place: size");
#if KORVEX_HAVE_AVX2_TU
  if (has(kSetA)) return avx2::add_in_place(x.data(), y.data(), x.size());
#endif
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += y[i];
}

void add_product_in_place(std::span<float> x, std::span<const float> a, std::span<const float> b) {
  require(a.size() >= x.size() && b.size() >= x.size(), "add_product_in_place: size");
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = a[i] * b[i] + x[i];
}

void ada_modulate(std::span<float> x, std::span<const float> scale, std::span<const float> shift) {
  require(scale.size() >= x.size() && shift.size() >= x.size(), "ada_modulate: size");
  // The scale is an offset from 1, so zero scale and zero shift leave x unchanged.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = (scale[i] + 1.0f) * x[i] + shift[i];
}

void gelu_erf(std::span<float> x) {
#if KORVEX_HAVE_AVX2_TU
  if (has(kSetD)) return avx512::gelu_erf(x.data(), x.size());
#endif
  for (float& v : x) {
    // The error function is needed at v / sqrt(2). It is odd, so the polynomial in t works on the
    // absolute value and the sign is put back afterwards. At v = 0, t is 1 and the result is 0.
    const float z = v * 0.70710677f;
    const float a = std::fabs(z);
    const float t = 1.0f / (1.0f + 0.3275911f * a);
    const float q = ((((1.0614054f * t - 1.4531521f) * t + 1.4214138f) * t - 0.28449672f) * t + 0.2548296f) * t;
    const float e = 1.0f - q * std::exp(-a * a);
    const float erf = z < 0.0f ? -e : e;
    v = (1.0f + erf) * (0.5f * v);
  }
}

void gelu_tanh(std::span<float> x) {
#if KORVEX_HAVE_AVX2_TU
  if (has(kSetD)) return avx512::gelu_tanh(x.data(), x.size());
#endif
  for (float& v : x) v = v * 0.5f * (1.0f + std::tanh((v + 0.044715f * (v * v * v)) * 0.7978846f));
}

void silu(std::span<float> x) {
#if KORVEX_HAVE_AVX2_TU
  if (has(kSetB)) return avx2::silu(x.data(), x.size());
#endif
  // For large negative v the exponential overflows to infinity and its reciprocal is 0, so the
  // result goes to zero instead of NaN. For v = -100 it is -0.
  for (float& v : x) v = v * (1.0f / (std::exp(-v) + 1.0f));
}

void std_norm_scale(std::span<const float> x, std::span<const float> scale, std::span<float> out) {
  const std::size_t n = x.size();
  require(scale.size() >= n && out.size() >= n, "std_norm_scale: size");
  // Negative zero is the exact neutral element of float addition: a sum of negative zeros stays
  // -0, where a start at +0 would give +0.
  float s = -0.0f;
  for (std::size_t i = 0; i < n; ++i) s += x[i];
  const float mean = s / static_cast<float>(n);
  float v = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float t = x[i] - mean;
    v += t * t;
  }
  // Divides by n - 1, the sample variance, so x needs at least two values. The small constant
  // keeps the root above zero when all values are equal.
  const float c = 1.0f / std::sqrt(v / static_cast<float>(n - 1) + 0.00001f);
  // The mean served the variance alone; x is scaled here without being centred.
  for (std::size_t i = 0; i < n; ++i) out[i] = (x[i] * scale[i]) * c;
}

void softmax_in_place(std::span<float> x) {
  const std::size_t n = x.size();
  if (n == 0) return;
#if KORVEX_HAVE_AVX2_TU
  if (has(kSetB)) return avx2::softmax_in_place(x.data(), n);
#endif
  float m = -std::numeric_limits<float>::infinity();
  for (float v : x) {
    if (v > m) m = v;
  }
  // An infinite maximum would make the differences below undefined. Inputs that are all negative
  // infinity, as in a fully masked row, or that contain positive infinity give all zeros.
  if (!std::isfinite(m)) {
    for (float& v : x) v = 0.0f;
    return;
  }
  float s = 0.0f;
  for (float& v : x) {
    // Subtracting the maximum keeps the exponents at or below 0, so nothing overflows: {1000,
    // 1000} becomes {1, 1} and then {0.5, 0.5}.
    v = std::exp(v - m);
    s += v;
  }
  const float scale = s > 0.0f ? 1.0f / s : 0.0f;
  for (float& v : x) v *= scale;
}

float dot(std::span<const float> x, std::span<const float> y) {
  require(y.size() >= x.size(), "dot: size");
#if KORVEX_HAVE_AVX2_TU
  if (has(kSetB)) return avx2::dot(x.data(), y.data(), x.size());
#endif
  float s = 0.0f;
  // The length comes from x; y may be longer, and an empty x gives 0.
  for (std::size_t i = 0; i < x.size(); ++i) s += x[i] * y[i];
  return s;
}

void matvec_f32(std::span<const float> x, std::span<const float> w, std::size_t width, std::size_t rows,
                std::span<float> out) {
  require(x.size() >= width && w.size() >= width * rows && out.size() >= rows, "matvec_f32: size");
#if KORVEX_HAVE_AVX2_TU
  if (has(kSetB)) return avx2::matvec_f32(x.data(), w.data(), width, rows, out.data());
#endif
  for (std::size_t r = 0; r < rows; ++r) {
    const float* row = w.data() + r * width;
    float acc = 0.0f;
    for (std::size_t k = 0; k < width; ++k) acc += row[k] * x[k];
    out[r] = acc;
  }
}

void matmul_f32(std::span<const float> a, std::span<const float> b, std::size_t rows_a, std::size_t width,
                std::size_t rows_b, std::span<float> out) {
  require(a.size() >= rows_a * width && b.size() >= rows_b * width && out.size() >= rows_a * rows_b,
          "matmul_f32: size");
#if KORVEX_HAVE_AVX2_TU
  if (has(kSetB)) return avx2::matmul_f32(a.data(), b.data(), rows_a, width, rows_b, out.data());
#endif
  for (std::size_t i = 0; i < rows_a; ++i) {
    const float* arow = a.data() + i * width;
    for (std::size_t j = 0; j < rows_b; ++j) {
      const float* brow = b.data() + j * width;
      float acc = 0.0f;
      for (std::size_t k = 0; k < width; ++k) acc += arow[k] * brow[k];
      out[i * rows_b + j] = acc;
    }
  }
}

void weighted_row_sum(std::span<const float> p, std::span<const float> v, std::size_t rows, std::size_t count,
                      std::size_t width, std::span<float> out) {
  require(p.size() >= rows * count && v.size() >= count * width && out.size() >= rows * width,
          "weighted_row_sum: size");
#if KORVEX_HAVE_AVX2_TU
  if (has(kSetB)) return avx2::weighted_row_sum(p.data(), v.data(), rows, count, width, out.data());
#endif
  // Row by row of V: each output still sums over k in increasing order.
  for (std::size_t i = 0; i < rows; ++i) {
    float* orow = out.data() + i * width;
    // The row is cleared before p and v are read for it, so out must not overlap either of them.
    for (std::size_t j = 0; j < width; ++j) orow[j] = 0.0f;
    for (std::size_t k = 0; k < count; ++k) {
      const float pk = p[i * count + k];
      const float* vrow = v.data() + k * width;
      for (std::size_t j = 0; j < width; ++j) orow[j] += pk * vrow[j];
    }
  }
}

void matvec_f16(std::span<const float> x, std::span<const std::uint16_t> w, std::size_t width, std::size_t rows,
                std::span<float> out) {
  require(x.size() >= width && w.size() >= width * rows && out.size() >= rows, "matvec_f16: size");
#if KORVEX_HAVE_AVX2_TU
  // The larger set is tested first, since a processor that has kSetD also satisfies kSetC. The end
  // pointer tells the AVX-512 form how far the weights reach.
  if (has(kSetD)) return avx512::matvec_f16(x.data(), w.data(), w.data() + w.size(), width, rows, out.data());
  if (has(kSetC)) return avx2::matvec_f16(x.data(), w.data(), width, rows, out.data());
#endif
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint16_t* row = w.data() + r * width;
    float acc = 0.0f;
    for (std::size_t k = 0; k < width; ++k) acc += f16_to_f32(row[k]) * x[k];
    out[r] = acc;
  }
}

void matmul_f16(std::span<const float> x, std::span<const std::uint16_t> w, std::size_t rows_x, std::size_t width,
                std::size_t rows_w, std::span<float> out) {
  require(x.size() >= rows_x * width && w.size() >= rows_w * width && out.size() >= rows_x * rows_w,
          "matmul_f16: size");
#if KORVEX_HAVE_AVX2_TU
  if (has(kSetD)) {
    return avx512::matmul_f16(x.data(), w.data(), w.data() + w.size(), rows_x, width, rows_w, out.data());
  }
  if (has(kSetC)) return avx2::matmul_f16(x.data(), w.data(), rows_x, width, rows_w, out.data());
#endif
  // Weight rows form the outer loop, so each pass fills one column of out. With rows_w = 3, row r
  // = 1 writes out[1], out[4], out[7] and so on.
  for (std::size_t r = 0; r < rows_w; ++r) {
    const std::uint16_t* row = w.data() + r * width;
    for (std::size_t j = 0; j < rows_x; ++j) {
      const float* xrow = x.data() + j * width;
      float acc = 0.0f;
      for (std::size_t k = 0; k < width; ++k) acc += f16_to_f32(row[k]) * xrow[k];
      out[j * rows_w + r] = acc;
    }
  }
}

void causal_conv1d(std::span<const float> in, std::span<const float> weights, std::span<const float> bias,
                   std::size_t channels, std::size_t kernel, std::size_t frames_in, std::span<float> out) {
  // Written as an addition because frames_in - kernel could wrap below zero. With frames_in =
  // kernel - 1 the check passes and there are no output frames.
  require(kernel >= 1 && frames_in + 1 >= kernel, "frames_in must include left context");
  // The input already carries its left context and no padding is added: 10 input frames with a
  // kernel of 3 give 8 output frames.
  const std::size_t frames_out = frames_in + 1 - kernel;
  require(in.size() >= frames_in * channels && weights.size() >= kernel * channels && bias.size() >= channels &&
              out.size() >= frames_out * channels,
          "causal_conv1d: size");
#if KORVEX_HAVE_AVX2_TU
  if (has(kSetA)) {
    return avx2::causal_conv1d(in.data(), weights.data(), bias.data(), channels, kernel, frames_out, out.data());
  }
#endif
  for (std::size_t f = 0; f < frames_out; ++f) {
    float* o = out.data() + f * channels;
    for (std::size_t c = 0; c < channels; ++c) o[c] = bias[c];
    for (std::size_t t = 0; t < kernel; ++t) {
      const float* wt = weights.data() + t * channels;
      // Tap 0 meets the oldest frame and the last tap the newest, so output f uses frames f to f +
      // kernel - 1. Each channel is filtered on its own.
      const float* src = in.data() + (f + t) * channels;
      for (std::size_t c = 0; c < channels; ++c) o[c] += wt[c] * src[c];
    }
  }
}

std::array<std::uint64_t, 4> seed_rng(std::uint64_t seed) {
  std::array<std::uint64_t, 4> s{};
  for (std::uint64_t i = 0; i < 4; ++i) {
    // The sum wraps modulo 2^64 as intended. The four starting values differ and the mixing steps
    // are reversible, so the outputs differ too and cannot all be zero, a state the generator
    // would never leave.
    std::uint64_t z = seed + (i + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    s[i] = z ^ (z >> 31);
  }
  return s;
}

std::uint64_t rng_next(std::array<std::uint64_t, 4>& s) {
  auto rotl = [](std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
  // The output and t both come from the old s[1] and must be taken before the updates below. Those
  // updates also depend on their order, as each uses words already changed by the ones before it.
  const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

}  // namespace korvex::ops
