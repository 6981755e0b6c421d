#pragma once
// A stand-in for the sherpa-onnx library that records every configuration it
// is given, and engine back ends whose loads tests can count.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engines.h"
#include "sherpa/runtime.h"

namespace test_support {

// Every field of an engine configuration, by its path ("model.kitten.model"),
// as text; a null text is "(null)".
using ConfigFields = std::map<std::string, std::string>;
ConfigFields config_fields(const SherpaOnnxOfflineTtsConfig& config);

struct GenerateCall {
  std::string text;
  float silence_scale, speed;
  std::int32_t sid, num_steps;
  bool reference_audio, reference_text, phoneme_codepoints;
  std::int32_t reference_audio_len, reference_sample_rate, phoneme_sentences;
  std::optional<std::string> extra;
  std::vector<std::string> tokens;  // flattened, as handed over
  std::vector<std::int32_t> tokens_lens;
  std::int32_t tokens_num_sentences;
  bool callback;
  std::vector<std::int32_t> callback_answers;
};

class FakeRuntime final : public sherpa::SpeechRuntime {
 public:
  // What generation answers: by default 0.5 s of 0.25 at 24 kHz.
  struct Answer {
    bool null_result = false;
    bool null_samples = false;
    std::int32_t count = 12000;
    std::int32_t sample_rate = 24000;
  };
  Answer answer;
  bool refuse_create = false;
  // The progress callback is called once with this many samples (a null
  // pointer when 0), then once more with a null pointer.
  std::int32_t callback_samples = 480;

  const SherpaOnnxOfflineTts* create_offline_tts(const SherpaOnnxOfflineTtsConfig& config) override;
  void destroy_offline_tts(const SherpaOnnxOfflineTts* tts) override;
  const SherpaOnnxGeneratedAudio* generate_with_config(const SherpaOnnxOfflineTts* tts, const char* text,
                                                       const SherpaOnnxGenerationConfig& config,
                                                       SherpaOnnxGeneratedAudioProgressCallbackWithArg callback,
                                                       void* arg) override;
  void destroy_generated_audio(const SherpaOnnxGeneratedAudio* audio) override;

  std::vector<ConfigFields> creations();
  std::vector<GenerateCall> generations();
  int live_engines();
  int live_audio();

 private:
  struct Audio {
    SherpaOnnxGeneratedAudio header;
    std::vector<float> samples;
  };
  std::mutex mutex_;
  std::vector<ConfigFields> creations_;
  std::vector<GenerateCall> generations_;
  int live_engines_ = 0;
  std::map<const SherpaOnnxGeneratedAudio*, std::unique_ptr<Audio>> audio_;
};

// Back ends over a fake runtime and a Korvex builder that counts its builds.
struct FakeBackends {
  std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
  std::optional<std::string> runtime_error;  // opening the runtime fails with this
  int runtime_opens = 0;
  int korvex_builds = 0;
  std::optional<std::string> korvex_error;  // the next builds fail with this

  tts::EngineBackends backends();
};

// Copies the tiny Kitten model (model, voices, tokens, lexicon, guesser) into `folder`.
void install_tiny_kitten(const std::filesystem::path& folder);

}  // namespace test_support
