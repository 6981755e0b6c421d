/*
 * Renders one sentence to 16-bit samples, using the cache where it can. The cache is asked once
 * without a lock on the engine slot and again once the slot is held, so only a real miss reaches
 * the engine. The slot stays locked from loading the engine until the result is stored. The wanted
 * check is repeated after each stage that may take long, and a cancelled render is not stored.
 */
#include "tts/render.h"

#include <algorithm>
#include <cmath>

#include "fingerprint.h"
#include "synthesis_pace.h"

namespace tts {
namespace {

base::Unexpected<std::string> cancelled() { return base::unexpected(std::string("Cancelled")); }

}  // namespace

std::int16_t float_to_i16(float x) {
  const float scaled = x * 32767.0f;
  // NaN passes through clamp, and converting it to an integer is undefined, so it becomes silence.
  if (std::isnan(scaled)) return 0;
  // Clamping comes before the cast, which truncates towards zero: 0.5 gives 16383 and 1.5 gives
  // 32767.
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

std::vector<std::int16_t> pcm_f32_to_i16(std::span<const float> samples) {
  std::vector<std::int16_t> out(samples.size());
  std::transform(samples.begin(), samples.end(), out.begin(), float_to_i16);
  return out;
}

void record_render_speed(base::Guarded<std::map<TtsModel, RenderSpeed>>& guarded, TtsModel model,
                         std::chrono::nanoseconds elapsed, double audio_seconds) {
  // Written as a negation so that NaN is rejected as well as zero.
  if (!(audio_seconds > 0)) return;
  auto speeds = guarded.lock();
  if (!speeds) return;
  RenderSpeed& speed = (**speeds)[model];
  // Both sums fade by the same factor, so their ratio leans towards recent renders. After 2 s for
  // 10 s of audio, a render of 1 s for 5 s gives 2.7 and 13.5.
  speed.render_seconds = std::chrono::duration<double>(elapsed).count() + 0.85 * speed.render_seconds;
  speed.audio_seconds = audio_seconds + 0.85 * speed.audio_seconds;
}

base::Expected<RenderOutput> render_sentence_pcm(TtsState& state, std::uint64_t engine_slot, TtsModel model,
                                                 const std::filesystem::path& model_dir, std::string_view text,
                                                 std::int32_t sid, const RenderCheck& check) {
  if (!still_wanted(check)) return cancelled();
  auto fingerprint = model_asset_hash(state, model, model_dir);
  if (!fingerprint) return base::unexpected(std::move(fingerprint).error());

  // The engine slot is not part of the key, so a sentence rendered in one slot can serve another.
  RenderCacheKey key;
  key.text = std::string(text);
  key.sid = sid;
  key.model = model;
  key.asset_hash = std::move(*fingerprint);

  auto cached = render_cache_lookup(state.render_cache, key);
  if (!cached) return base::unexpected(std::move(cached).error());
  if (*cached) return RenderOutput{std::move((*cached)->samples), (*cached)->sample_rate, true};

  // The remainder maps any slot number onto an existing slot; numbers that are equal modulo the
  // slot count share an engine and its lock.
  auto slot = state.engine_slots[engine_slot % state.engine_slots.size()].engine.lock();
  if (!slot) return base::unexpected(std::move(slot).error());
  std::unique_ptr<LoadedEngine>& engine = **slot;
  if (auto loaded = ensure_engine_loaded(engine, model, model_dir, *state.engine_loader); !loaded) {
    return base::unexpected(loaded.error());
  }
  // A render of the same key that held the slot before us may have filled the cache.
  cached = render_cache_lookup(state.render_cache, key);
  if (!cached) return base::unexpected(std::move(cached).error());
  if (*cached) return RenderOutput{std::move((*cached)->samples), (*cached)->sample_rate, true};
  if (!still_wanted(check)) return cancelled();

  // Taken after the wait for the slot and the engine load, so neither counts towards the render
  // speed.
  const auto started = std::chrono::steady_clock::now();
  auto audio = engine->synthesize(text, sid, check);
  if (!audio) return base::unexpected(std::move(audio).error());
  const double rate = audio->sample_rate == 0 ? 1.0 : static_cast<double>(audio->sample_rate);
  const double audio_seconds = static_cast<double>(audio->samples.size()) / rate;
  pace_synthesis(started, audio_seconds, check);
  // Read after pace_synthesis returns, so the recorded time includes any time spent there.
  const auto elapsed = std::chrono::steady_clock::now() - started;
  record_render_speed(state.render_speeds, model, elapsed, audio_seconds);

  if (!still_wanted(check)) return cancelled();
  RenderOutput output{pcm_f32_to_i16(audio->samples), audio->sample_rate, false};
  // Stored before the slot is released, so a request for the same sentence
  // waiting on this slot finds it instead of rendering it again.
  if (auto stored = render_cache_insert(state.render_cache, std::move(key), output.samples, output.sample_rate);
      !stored) {
    return base::unexpected(stored.error());
  }
  return output;
}

}  // namespace tts
