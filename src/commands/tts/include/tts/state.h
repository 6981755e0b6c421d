#pragma once
// The speech service's one process-wide state.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shell/guarded.h"
#include "tts/model.h"

namespace tts {

// A voice model loaded into an engine slot.
class LoadedEngine {
 public:
  virtual ~LoadedEngine() = default;
  virtual TtsModel model() const = 0;
};

struct EngineSlot {
  shell::Guarded<std::unique_ptr<LoadedEngine>> engine;
};

struct CachedRender {
  std::vector<std::int16_t> samples;
  std::uint32_t sample_rate = 0;
  std::uint64_t last_use = 0;
};

struct RenderCache {
  std::unordered_map<std::string, CachedRender> entries;
  std::uint64_t total_bytes = 0;
  std::uint64_t clock = 0;
};

struct RenderSpeed {
  double render_seconds = 0;
  double audio_seconds = 0;
};

struct TtsState {
  std::array<EngineSlot, 3> engine_slots;
  std::shared_ptr<std::atomic<std::uint32_t>> active_id = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::shared_ptr<shell::Guarded<std::unordered_set<std::uint32_t>>> cancelled_tokens =
      std::make_shared<shell::Guarded<std::unordered_set<std::uint32_t>>>();
  shell::Guarded<RenderCache> render_cache;
  shell::Guarded<std::map<TtsModel, std::string>> asset_hashes;
  shell::Guarded<std::map<TtsModel, RenderSpeed>> render_speeds;
  std::atomic<bool> download_cancel{false};
  std::atomic<bool> download_active{false};
};

std::unique_ptr<TtsState> new_tts_state();

// The streaming pipeline's state: the running session, if any.
class PipelineSession;
struct TtsPipelineState {
  shell::Guarded<std::shared_ptr<PipelineSession>> session;
};

// The render speed of `model` (seconds of rendering per second of audio), once
// at least 6 seconds of audio were rendered; nothing when unknown or the lock
// is broken.
std::optional<double> render_speed(TtsState& state, TtsModel model);

}  // namespace tts
