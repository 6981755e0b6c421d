// The Korvex voice of a model folder, over the engine's own sessions.
#include <string>
#include <utility>
#include <vector>

#include "korvex-tts/engine.h"
#include "korvex_voice.h"

namespace tts {
namespace {

// Adapts an engine session to the KorvexSession interface and owns it. The session borrows the
// model and voice data held by EngineVoiceModel, so it must be destroyed before that object is.
class EngineSession final : public KorvexSession {
 public:
  explicit EngineSession(korvex::SynthesisSession session) : session_(std::move(session)) {}
  base::Expected<void> start(std::string_view text) override {
    auto started = korvex::session_start(session_, text);
    // Engine errors become plain text here, so callers can add their own prefix without knowing
    // the engine's error type.
    if (!started) return base::unexpected(started.error().display());
    return {};
  }
  std::optional<std::span<const float>> next_chunk() override { return korvex::next_chunk(session_); }
  std::uint64_t frames_emitted() const override { return korvex::frames_emitted(session_); }

 private:
  korvex::SynthesisSession session_;
};

// Owns the loaded weights and voice data for as long as any session may use them. The voice list
// is filled once in the constructor and not changed after, so references handed to sessions stay
// valid.
class EngineVoiceModel final : public KorvexModel {
 public:
  EngineVoiceModel(korvex::SpeechModelPtr model, std::vector<korvex::VoiceLatents> voices)
      : model_(std::move(model)), voices_(std::move(voices)) {}
  std::uint32_t sample_rate() const override { return korvex::model_config(*model_).sample_rate; }
  std::size_t voice_count() const override { return voices_.size(); }
  base::Expected<std::unique_ptr<KorvexSession>> new_session(std::size_t voice,
                                                             const korvex::SessionOptions& options) override {
    // `at` throws for an index outside the list instead of returning an error, so callers must
    // pass an index below voice_count(), as synthesize_korvex does.
    auto session = korvex::session_new(*model_, voices_.at(voice), options);
    if (!session) return base::unexpected(session.error().display());
    return std::unique_ptr<KorvexSession>(std::make_unique<EngineSession>(std::move(*session)));
  }

 private:
  korvex::SpeechModelPtr model_;
  std::vector<korvex::VoiceLatents> voices_;  // sessions borrow these
};

korvex::Result<std::vector<std::uint8_t>> read_whole(const std::filesystem::path& file) {
  return korvex::read_file_bytes(file.string());
}

// The voices in name order; the first failure names its file.
base::Expected<std::vector<korvex::VoiceLatents>> read_korvex_voices(const std::filesystem::path& folder) {
  std::vector<korvex::VoiceLatents> voices;
  // The order of kKorvexVoiceFiles sets the speaker ids: the first file becomes voice 0 and the
  // second voice 1. Reordering that list would change which voice a stored id selects.
  for (std::string_view name : kKorvexVoiceFiles) {
    const auto fail = [&](const korvex::EngineError& error) {
      return base::unexpected("Failed to load Korvex voice " + std::string(name) + ": " + error.display());
    };
    auto bytes = read_whole(folder / name);
    if (!bytes) return fail(bytes.error());
    auto voice = korvex::read_npy_voice(*bytes);
    if (!voice) return fail(voice.error());
    voices.push_back(std::move(*voice));
  }
  return voices;
}

}  // namespace

// Goes through weights, tokenizer, model and voices, and stops at the first failure; what was
// already loaded is released on return. A KorvexVoice is therefore built only when every part is
// there.
base::Expected<std::shared_ptr<KorvexVoice>> load_korvex_voice(const std::filesystem::path& folder) {
  const auto fail = [](const korvex::EngineError& error) {
    return base::unexpected("Failed to load the Korvex voice: " + error.display());
  };
  // Mapped rather than read: the model uses its half-precision matrices in
  // place, and the mapping outlives a deletion of the file.
  auto weight_bytes = korvex::map_file((folder / kKorvexWeightsFile).string());
  if (!weight_bytes) return fail(weight_bytes.error());
  // The mapping is handed over with the move, so weight_bytes must not be used after this.
  auto weights = korvex::read_safetensors(std::move(*weight_bytes));
  if (!weights) return fail(weights.error());
  auto tokenizer_bytes = read_whole(folder / kKorvexTokenizerFile);
  if (!tokenizer_bytes) return fail(tokenizer_bytes.error());
  auto tokenizer = korvex::load_tokenizer(*tokenizer_bytes);
  if (!tokenizer) return fail(tokenizer.error());
  auto model = korvex::load_model(std::move(*weights), std::move(*tokenizer));
  if (!model) return fail(model.error());
  auto voices = read_korvex_voices(folder);
  // Passed on unchanged, because read_korvex_voices has already put the file's name in the
  // message.
  if (!voices) return base::unexpected(std::move(voices).error());
  return std::make_shared<KorvexVoice>(std::make_unique<EngineVoiceModel>(std::move(*model), std::move(*voices)));
}

}  // namespace tts
