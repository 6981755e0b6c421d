#pragma once
// One sentence read aloud: render, cut at the resume point, speed up, and
// pack as a `RenderedSentence` packet.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"
#include "tts/state.h"

namespace tts {

// The arguments of `render_tts_sentence`.
struct SentenceRequest {
  std::string text;
  std::optional<std::int32_t> sid;
  std::optional<std::string> model_id;
  std::optional<std::uint32_t> engine_slot;
  std::uint32_t request_id = 0;
  std::uint32_t render_token = 0;
  std::optional<double> playback_rate;
  std::optional<double> offset_seconds;
};

inline constexpr std::uint8_t kRenderedSentenceVersion = 2;
inline constexpr std::size_t kRenderedSentenceHeaderBytes = 18;

// The packet, little-endian: version 2, channels 1 (u32), reserved 0 (u32),
// sample rate (u32), sample count n (u32), cache-hit byte, n 16-bit samples.
std::vector<std::uint8_t> encode_rendered_sentence(std::span<const std::int16_t> samples, std::uint32_t sample_rate,
                                                   bool cache_hit);

// The blocking work of `render_tts_sentence`: the packet or the message text.
// The request's token leaves the cancelled set once its render is over.
base::Expected<std::vector<std::uint8_t>> render_sentence_task(TtsState& state,
                                                               const std::filesystem::path& models_root,
                                                               const SentenceRequest& request);

}  // namespace tts
