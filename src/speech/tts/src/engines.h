#pragma once
// The real voice engines behind the engine seam: sherpa-onnx for the Kitten
// and Supertonic models, the program's own Korvex engine for the default one.
// The loader shares a model folder's Korvex engine and Kitten front end
// between the slots that hold them.
#include <cstdint>
#include <filesystem>
#include <forward_list>
#include <functional>
#include <memory>
#include <string>

#include "base/expected.h"
#include "korvex_voice.h"
#include "sherpa/c_api.h"
#include "sherpa/runtime.h"
#include "tts/engine.h"

namespace tts {

// OVREL_TTS_NUM_THREADS: an optionally signed decimal integer in 1 ... 8,
// otherwise (also unset, null) 4.
std::int32_t runtime_thread_count(const char* value);
// OVREL_TTS_PROVIDER: exactly "cpu", "xnnpack" or "nnapi", otherwise "cpu".
std::string runtime_provider(const char* value);

// A sherpa-onnx engine configuration together with the texts it points at.
// Move-only; the pointers stay valid across moves.
class SherpaTtsConfig {
 public:
  SherpaTtsConfig();
  SherpaTtsConfig(SherpaTtsConfig&&) = default;
  SherpaTtsConfig& operator=(SherpaTtsConfig&&) = default;

  SherpaOnnxOfflineTtsConfig& get() { return config_; }
  const SherpaOnnxOfflineTtsConfig& get() const { return config_; }
  // A copy of `text` that lives as long as this configuration.
  const char* keep(std::string text);

 private:
  SherpaOnnxOfflineTtsConfig config_{};
  std::forward_list<std::string> texts_;
};

// The defaults of every model family, one sentence per callback, silence
// scale 0.2, with the thread count and provider read from the environment now.
SherpaTtsConfig sherpa_runtime_config();

// Opens the speech runtime (the shared library in production).
using RuntimeOpener = std::function<base::Expected<std::shared_ptr<sherpa::SpeechRuntime>>()>;
// Builds the Korvex engine of a model folder.
using KorvexBuilder = std::function<base::Expected<std::shared_ptr<KorvexVoice>>(const std::filesystem::path& folder)>;

struct EngineBackends {
  RuntimeOpener open_runtime;
  KorvexBuilder build_korvex;
};

// A loader over the given back ends. The runtime is opened on the first
// Kitten or Supertonic load and kept once it opened.
std::shared_ptr<EngineLoader> new_engine_loader(EngineBackends backends);

// The production loader: sherpa-onnx from `sherpa::default_library_file()`
// and the Korvex engine from the model folder's files.
std::shared_ptr<EngineLoader> default_engine_loader();

}  // namespace tts
