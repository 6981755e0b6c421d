// A voice prompt: a two-dimensional .npy array of audio latents.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "korvex-tts/errors.h"

namespace korvex {

struct VoiceLatents {
  std::vector<float> values;  // rows x width, row by row
  std::uint64_t width = 0;    // latent width of one frame
  std::uint64_t frames() const { return width ? values.size() / width : 0; }
};

// Reads a whole .npy file (versions 1-3, little-endian f4 or f8, C order,
// two dimensions). Errors are Format "npy: ..." or Invalid for an empty array.
Result<VoiceLatents> read_npy_voice(std::span<const std::uint8_t> bytes);

}  // namespace korvex
