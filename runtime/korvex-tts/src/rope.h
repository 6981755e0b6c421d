// Rotary position embedding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvex {

// sin/cos of freq[i] * position for every frequency (32-bit arithmetic).
void rope_angles(std::span<const float> freqs, std::uint64_t position, std::span<float> sin_out,
                 std::span<float> cos_out);
// Rotates the interleaved pairs of every chunk of `chunk` values of x.
void rope_rotate(std::span<float> x, std::size_t chunk, std::span<const float> sin, std::span<const float> cos);

}  // namespace korvex
