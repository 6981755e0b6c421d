#pragma once
// The render core: one sentence of text to 16-bit mono samples, through the
// render cache and an engine slot.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "base/guarded.h"
#include "tts/engine.h"
#include "tts/model.h"
#include "tts/state.h"

namespace tts {

struct RenderOutput {
  std::vector<std::int16_t> samples;
  std::uint32_t sample_rate = 0;
  bool cache_hit = false;
};

// Renders `text` (already trimmed) with speaker `sid` in slot `engine_slot`
// (modulo the slot count), loading the model there when needed. `check`, when
// set, is consulted before the work, before and after synthesis, and by the
// engine while it works; a render that is no longer wanted fails with
// "Cancelled" and is not cached.
base::Expected<RenderOutput> render_sentence_pcm(TtsState& state, std::uint64_t engine_slot, TtsModel model,
                                                 const std::filesystem::path& model_dir, std::string_view text,
                                                 std::int32_t sid, const RenderCheck& check);

// The playback rate to render at: 1 when absent or not finite, else clamped to 1 ... 2.
double effective_playback_rate(std::optional<double> playback_rate);

// Adds one synthesis to the model's decayed speed sums (factor 0.85); does
// nothing for audio that is not longer than 0 or when the lock is broken.
void record_render_speed(base::Guarded<std::map<TtsModel, RenderSpeed>>& speeds, TtsModel model,
                         std::chrono::nanoseconds elapsed, double audio_seconds);

// x * 32767 in single precision, clamped to -32768 ... 32767 and truncated
// toward zero; NaN gives 0.
std::int16_t float_to_i16(float x);
std::vector<std::int16_t> pcm_f32_to_i16(std::span<const float> samples);

}  // namespace tts
