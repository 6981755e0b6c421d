/*
 * Builds the TTS state with its engine loader and download catalogue, and derives a model's render
 * speed from the measured totals.
 */
#include "tts/state.h"

#include <cmath>

#include "engines.h"

namespace tts {

std::unique_ptr<TtsState> new_tts_state() { return new_tts_state(default_engine_loader()); }

std::unique_ptr<TtsState> new_tts_state(std::shared_ptr<EngineLoader> engine_loader) {
  auto state = std::make_unique<TtsState>();
  state->engine_loader = std::move(engine_loader);
  state->download_catalogue = std::make_shared<const DownloadCatalogue>(default_download_catalogue());
  return state;
}

std::optional<double> render_speed(TtsState& state, TtsModel model) {
  auto speeds = state.render_speeds.lock();
  if (!speeds) return std::nullopt;
  auto it = (*speeds)->find(model);
  // Under 6 seconds of audio there is no answer, and the negated test also rejects NaN. Rendering
  // 12 seconds in 3 gives 0.25.
  if (it == (*speeds)->end() || !(it->second.audio_seconds >= 6.0)) return std::nullopt;
  const double ratio = it->second.render_seconds / it->second.audio_seconds;
  if (!std::isfinite(ratio)) return std::nullopt;
  return ratio;
}

}  // namespace tts
