#include "sherpa_engine.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tts {
namespace {

constexpr int32_t kKittenSteps = 5;
constexpr int32_t kSupertonicSteps = 8;

// Called by sherpa-onnx from inside its C frames: nothing may leave it by an
// exception, so a failing check stops the generation instead.
int32_t on_generation_progress(const float* /*samples*/, int32_t /*count*/, float /*progress*/, void* arg) noexcept {
  try {
    return still_wanted(*static_cast<const RenderCheck*>(arg)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// The Kitten tokens of a sentence, flattened: every token of every piece in
// order, and the token count of each piece.
struct KittenTokens {
  std::vector<std::string> tokens;
  std::vector<int32_t> piece_lengths;
  std::vector<const char*> pointers;  // into `tokens`, filled last
};

KittenTokens kitten_tokens(const kitten_frontend::KittenFrontend& frontend, std::string_view text) {
  KittenTokens out;
  for (const std::string& piece : kitten_frontend::kitten_pieces(text)) {
    auto tokens = kitten_frontend::kitten_text_to_phonemes(frontend, piece);
    if (!tokens || tokens->empty()) continue;
    out.piece_lengths.push_back(static_cast<int32_t>(tokens->size()));
    for (std::string& token : *tokens) {
      // A C string cannot carry U+0000; such a token goes over empty.
      if (token.find('\0') != std::string::npos) token.clear();
      out.tokens.push_back(std::move(token));
    }
  }
  out.pointers.reserve(out.tokens.size());
  for (const std::string& token : out.tokens) out.pointers.push_back(token.c_str());
  return out;
}

class SherpaEngine final : public LoadedEngine {
 public:
  SherpaEngine(TtsModel model, std::shared_ptr<sherpa::SpeechRuntime> runtime, const SherpaOnnxOfflineTts* tts,
               std::shared_ptr<const kitten_frontend::KittenFrontend> frontend)
      : model_(model), runtime_(std::move(runtime)), tts_(tts), frontend_(std::move(frontend)) {}
  ~SherpaEngine() override { runtime_->destroy_offline_tts(tts_); }
  SherpaEngine(const SherpaEngine&) = delete;
  SherpaEngine& operator=(const SherpaEngine&) = delete;

  TtsModel model() const override { return model_; }

  base::Expected<SynthesizedAudio> synthesize(std::string_view text, std::int32_t sid,
                                              const RenderCheck& check) override {
    SherpaOnnxGenerationConfig config{};
    config.silence_scale = 0.2f;
    config.speed = 1.0f;
    config.sid = sid;
    KittenTokens kitten;
    std::string call_text;
    if (frontend_) {
      kitten = kitten_tokens(*frontend_, text);
      if (kitten.piece_lengths.empty()) return base::unexpected(std::string("Nothing to read aloud in this text"));
      config.num_steps = kKittenSteps;
      config.extra = "{}";
      config.tokens = kitten.pointers.data();
      config.tokens_lens = kitten.piece_lengths.data();
      config.tokens_num_sentences = static_cast<int32_t>(kitten.piece_lengths.size());
    } else {
      config.num_steps = kSupertonicSteps;
      config.extra = R"({"lang":"en"})";
      // The sentence goes over as a C string, so U+0000 is left out.
      call_text.assign(text);
      std::erase(call_text, '\0');
    }

    const auto release = [runtime = runtime_](const SherpaOnnxGeneratedAudio* audio) {
      runtime->destroy_generated_audio(audio);
    };
    std::unique_ptr<const SherpaOnnxGeneratedAudio, decltype(release)> audio(
        runtime_->generate_with_config(tts_, call_text.c_str(), config, check ? on_generation_progress : nullptr,
                                       check ? const_cast<RenderCheck*>(&check) : nullptr),
        release);
    if (!audio) return base::unexpected(std::string("Failed to synthesize audio"));
    if (!audio->samples || audio->n <= 0 || audio->sample_rate <= 0) {
      return base::unexpected(std::string("TTS returned invalid audio"));
    }
    // A generation the check stopped is answered as it is; the render core
    // asks the check again.
    return SynthesizedAudio{std::vector<float>(audio->samples, audio->samples + audio->n),
                            static_cast<std::uint32_t>(audio->sample_rate)};
  }

 private:
  TtsModel model_;
  std::shared_ptr<sherpa::SpeechRuntime> runtime_;
  const SherpaOnnxOfflineTts* tts_;
  std::shared_ptr<const kitten_frontend::KittenFrontend> frontend_;
};

}  // namespace

std::unique_ptr<LoadedEngine> make_sherpa_engine(TtsModel model, std::shared_ptr<sherpa::SpeechRuntime> runtime,
                                                 const SherpaOnnxOfflineTts* tts,
                                                 std::shared_ptr<const kitten_frontend::KittenFrontend> frontend) {
  return std::make_unique<SherpaEngine>(model, std::move(runtime), tts, std::move(frontend));
}

}  // namespace tts
