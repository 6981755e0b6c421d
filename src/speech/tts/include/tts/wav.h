#pragma once
// The WAV files the speech service writes: voice previews and the streaming
// pipeline's chunk files.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/expected.h"

namespace tts {

inline constexpr std::size_t kWavHeaderBytes = 44;

// A 16-bit mono PCM WAV file (44-byte header, no other chunks). Each sample is
// scaled by 32767, clamped and truncated toward zero; NaN gives 0. Fails with
// "Write error: {}" when the audio does not fit a WAV file's 32-bit sizes.
base::Expected<std::vector<std::uint8_t>> encode_wav(std::span<const float> samples, std::uint32_t sample_rate);

}  // namespace tts
