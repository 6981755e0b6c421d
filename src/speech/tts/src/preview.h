#pragma once
// Voice previews: one short text rendered in the preview slot and answered as
// a Base64 WAV file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "tts/state.h"
#include "tts/wav.h"

namespace tts {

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
