#pragma once
// The speech service's one process-wide state, created at start-up and never
// torn down.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "base/guarded.h"
#include "tts/download.h"
#include "tts/engine.h"
#include "tts/model.h"
#include "tts/render_cache.h"

namespace tts {

// A lock over the engine of one voice model, or nothing. The holder owns the
// engine: loading and synthesis both happen under the lock.
struct EngineSlot {
  base::Guarded<std::unique_ptr<LoadedEngine>> engine;
};

inline constexpr std::size_t kEngineSlotCount = 3;
// Who renders in which slot (a sentence render names its own, default 0).
inline constexpr std::size_t kWarmupSlot = 0;
inline constexpr std::size_t kPreviewSlot = 1;
inline constexpr std::size_t kPipelineSlot = 2;

// Decayed sums of synthesis wall time and of the audio it produced.
struct RenderSpeed {
  double render_seconds = 0;
  double audio_seconds = 0;
};

using TokenSet = std::unordered_set<std::uint32_t>;

struct TtsState {
  std::array<EngineSlot, kEngineSlotCount> engine_slots;
  // Shared with every render guard, so a render that outlives its command
  // still sees later changes. The id only grows.
  std::shared_ptr<std::atomic<std::uint32_t>> active_id = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::shared_ptr<base::Guarded<TokenSet>> cancelled_tokens = std::make_shared<base::Guarded<TokenSet>>();
  base::Guarded<RenderCache> render_cache;
  base::Guarded<std::map<TtsModel, std::string>> asset_hashes;
  base::Guarded<std::map<TtsModel, RenderSpeed>> render_speeds;
  std::atomic<bool> download_cancel{false};
  std::atomic<bool> download_active{false};
  // Builds the engines that the slots hold.
  std::shared_ptr<EngineLoader> engine_loader;
  // What the model download fetches; set once before the first download.
  std::shared_ptr<const DownloadCatalogue> download_catalogue;
};

// A fresh state: empty slots, active id 0, empty token set, cache, memo and
// statistics, both download flags false, the settings' download catalogue.
// The first form loads the real voice engines (`default_engine_loader`).
std::unique_ptr<TtsState> new_tts_state();
std::unique_ptr<TtsState> new_tts_state(std::shared_ptr<EngineLoader> engine_loader);

// The render speed of `model` (seconds of rendering per second of audio), once
// at least 6 seconds of audio were rendered; nothing when unknown or the lock
// is broken.
std::optional<double> render_speed(TtsState& state, TtsModel model);

}  // namespace tts
