/*
 * Turns one sentence request into a packet of audio bytes: it validates the request, renders the
 * trimmed text to PCM, stretches the result from the resume offset at the playback rate and packs
 * it behind a fixed header. Cancellation is looked at before any work, during the render through
 * the guard's check, and again afterwards. Failures go back as message text, and a request that is
 * no longer the active one is answered with "Cancelled".
 */
#include "sentence.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/text.h"
#include "tts/guard.h"
#include "tts/model.h"
#include "tts/render.h"
#include "tts_speed/time_stretch.h"

#include "little_endian.h"

namespace tts {
std::vector<std::uint8_t> encode_rendered_sentence(std::span<const std::int16_t> samples, std::uint32_t sample_rate,
                                                   bool cache_hit) {
  // The header has no padding: a byte, four 4-byte fields at offsets 1, 5, 9 and 13, and a byte at
  // 17. Three samples therefore give 18 + 6 = 24 bytes.
  std::vector<std::uint8_t> packet(kRenderedSentenceHeaderBytes + 2 * samples.size());
  packet[0] = kRenderedSentenceVersion;
  put_u32(&packet[1], 1);
  put_u32(&packet[5], 0);
  put_u32(&packet[9], sample_rate);
  put_u32(&packet[13], static_cast<std::uint32_t>(samples.size()));
  packet[17] = cache_hit ? 1 : 0;
  std::uint8_t* out = packet.data() + kRenderedSentenceHeaderBytes;
  if constexpr (std::endian::native == std::endian::little) {
    if (!samples.empty()) std::memcpy(out, samples.data(), 2 * samples.size());
  } else {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto bits = static_cast<std::uint16_t>(samples[i]);
      out[2 * i] = static_cast<std::uint8_t>(bits);
      out[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
    }
  }
  return packet;
}

// A missing, NaN or infinite rate plays at 1.0; NaN must be caught before the clamp, which cannot
// order it. A rate of 0.5 becomes 1.0 and 3.0 becomes 2.0.
double effective_playback_rate(std::optional<double> playback_rate) {
  if (!playback_rate || !std::isfinite(*playback_rate)) return 1.0;
  return std::clamp(*playback_rate, 1.0, 2.0);
}

base::Expected<std::vector<std::uint8_t>> render_sentence_task(TtsState& state,
                                                               const std::filesystem::path& models_root,
                                                               const SentenceRequest& request) {
  if (state.active_id->load() != request.request_id) return base::unexpected(std::string("Cancelled"));
  const std::string_view text = base::trim_unicode_space(request.text);
  if (text.empty()) return base::unexpected(std::string("Cannot render an empty TTS sentence"));
  auto model = parse_model_id(request.model_id);
  if (!model) return base::unexpected(std::move(model).error());
  const auto folder = model_dir(models_root, *model);
  if (!model_files_present(folder, *model)) return base::unexpected(std::string("Models not downloaded"));

  const RenderGuard guard =
      new_render_guard(state.active_id, state.cancelled_tokens, request.request_id, request.render_token);
  const std::uint64_t slot = request.engine_slot.value_or(0);
  const std::int32_t sid = speaker_for_model(*model, request.sid);
  auto rendered = render_sentence_pcm(state, slot, *model, folder, text, sid, render_check(guard));

  // The guard was given the cancelled set, so its answer is taken while the token can still be in
  // it.
  const bool current = render_guard_is_current(guard);
  {
    auto tokens = state.cancelled_tokens->lock();
    if (!tokens) return base::unexpected(std::move(tokens).error());
    (*tokens)->erase(request.render_token);
  }
  // Reported only after the token is erased, so that a failed render does not leave its token in
  // the set.
  if (!rendered) return base::unexpected(std::move(rendered).error());
  if (!current) return base::unexpected(std::string("Cancelled"));

  const double rate = effective_playback_rate(request.playback_rate);
  const auto stretched =
      tts_speed::time_stretch(rendered->samples, rendered->sample_rate, request.offset_seconds.value_or(0.0), rate);
  if (stretched.empty()) return base::unexpected(std::string("TTS sentence has no audio after the resume point"));
  return encode_rendered_sentence(stretched, rendered->sample_rate, rendered->cache_hit);
}

}  // namespace tts
