/*
 * Computes sines and cosines for a position and uses them to rotate adjacent pairs of values in
 * place.
 */
#include "rope.h"

#include <cmath>

#include "korvex-ops/ops.h"

namespace korvex {

void rope_angles(std::span<const float> freqs, std::uint64_t position, std::span<float> sin_out,
                 std::span<float> cos_out) {
  // Exact up to 2^24; beyond that, neighbouring positions can round to the same float.
  const float p = static_cast<float>(position);
  for (std::size_t i = 0; i < freqs.size(); ++i) {
    const float angle = freqs[i] * p;
    sin_out[i] = std::sin(angle);
    cos_out[i] = std::cos(angle);
  }
}

void rope_rotate(std::span<float> x, std::size_t chunk, std::span<const float> sin, std::span<const float> cos) {
  if (chunk == 0) ops::fatal("chunk size must be non-zero");
  const std::size_t half = chunk / 2;
  // A tail shorter than chunk stays unrotated.
  for (std::size_t base = 0; base + chunk <= x.size(); base += chunk) {
    float* v = x.data() + base;
    for (std::size_t i = 0; i < half; ++i) {
      // Both are read first because each result needs both old values.
      const float a = v[2 * i], b = v[2 * i + 1];
      v[2 * i] = a * cos[i] - b * sin[i];
      v[2 * i + 1] = b * cos[i] + a * sin[i];
    }
  }
}

}  // namespace korvex
