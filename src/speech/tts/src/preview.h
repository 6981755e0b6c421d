#pragma once
// Voice previews: one short text rendered in the preview slot and answered as
// a Base64 WAV file; and the WAV writer itself.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "tts/state.h"

namespace tts {

inline constexpr std::size_t kWavHeaderBytes = 44;

// A 16-bit mono PCM WAV file (44-byte header, no other chunks). Each sample is
// scaled by 32767, clamped and truncated toward zero; NaN gives 0. Fails with
// "Write error: {}" when the audio does not fit a WAV file's 32-bit sizes.
base::Expected<std::vector<std::uint8_t>> encode_wav(std::span<const float> samples, std::uint32_t sample_rate);

// Standard Base64 with padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The arguments of `render_tts_preview`.
struct PreviewRequest {
  std::string text;
  std::optional<std::int32_t> sid;
  std::optional<std::string> model_id;
};

// The blocking work of `render_tts_preview`: the WAV as Base64 text. Renders
// in the preview slot with no guard, through the render cache.
base::Expected<std::string> render_preview_task(TtsState& state, const std::filesystem::path& models_root,
                                                 const PreviewRequest& request);

}  // namespace tts
