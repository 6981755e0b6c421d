#pragma once
// The seam between the speech service and its voice engines. The render core
// keeps one optional `LoadedEngine` per engine slot and asks an `EngineLoader`
// for a new one when a slot must serve another model; the engines themselves
// (sherpa-onnx for Kitten and Supertonic, Korvex for the default voice) sit
// behind these two interfaces.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "tts/model.h"

namespace tts {

// Answers whether a render is still wanted. Engines poll it while they
// produce audio; it is cheap and may be called from any thread, any number of
// times. An empty check means the render cannot be cancelled.
using RenderCheck = std::function<bool()>;

// True when there is no check or it answers that the render is still wanted.
inline bool still_wanted(const RenderCheck& check) { return !check || check(); }

struct SynthesizedAudio {
  std::vector<float> samples;  // mono, nominally -1 ... 1
  std::uint32_t sample_rate = 0;
};

// The engine of one voice model, held by an engine slot. Only the holder of
// the slot's lock uses it, so an engine serves one call at a time.
class LoadedEngine {
 public:
  virtual ~LoadedEngine() = default;
  virtual TtsModel model() const = 0;
  // Renders `text` with speaker `sid` (already checked against the model's
  // speakers). Polls `check` as audio is produced: on false it stops early and
  // either fails with "Cancelled" or answers what it has (the render core
  // checks again). Failures are the engine's message texts.
  virtual base::Expected<SynthesizedAudio> synthesize(std::string_view text, std::int32_t sid,
                                                      const RenderCheck& check) = 0;
};

// Builds complete engines from a model's folder.
class EngineLoader {
 public:
  virtual ~EngineLoader() = default;
  // A new engine for `model` from the files in `model_dir` (whose required
  // files were found present), or the loading message.
  virtual base::Expected<std::unique_ptr<LoadedEngine>> load(TtsModel model,
                                                             const std::filesystem::path& model_dir) = 0;
};

// Leaves `slot` holding an engine for `model`: nothing happens when it already
// does; otherwise a new engine replaces the old one only once it is complete,
// so a failed load leaves the slot as it was.
base::Expected<void> ensure_engine_loaded(std::unique_ptr<LoadedEngine>& slot, TtsModel model,
                                          const std::filesystem::path& model_dir, EngineLoader& loader);

}  // namespace tts
