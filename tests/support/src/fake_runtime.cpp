/*
 * Answers speech requests with constant samples of 0.25 instead of running a real model, and keeps
 * a record of what was asked. A creation turns its configuration into text fields and returns a
 * handle; a generation copies its arguments, runs the callback, then keeps the audio it hands out
 * until the matching destroy call. One mutex guards the records and live counts, and the accessors
 * return copies taken under it. The back ends give out either this shared runtime or a Korvex
 * voice over a model with fixed output.
 */
#include "test_support/fake_runtime.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace test_support {
namespace {

namespace fs = std::filesystem;

// Keeps an unset field apart from an empty one, and avoids building a std::string from null, which
// is undefined.
std::string text_field(const char* text) { return text ? std::string(text) : "(null)"; }
// The stream's default of six significant digits hides float rounding: 0.1f widens to about
// 0.10000000149 but comes out as "0.1". Whole numbers from 1000000 up turn into exponent form,
// "1e+06".
std::string number_field(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// A Korvex model whose sessions speak three words a second of a constant level.
class SteadyModel final : public tts::KorvexModel {
  class SteadySession final : public tts::KorvexSession {
   public:
    base::Expected<void> start(std::string_view text) override {
      std::size_t words = 1;
      // Counts spaces on top of the initial one: "one two three" gives 3, so 24000 samples, one
      // second at 24 kHz. An empty text still gives 8000 samples, and a doubled space counts as
      // one more word.
      for (char c : text) words += c == ' ';
      samples_.assign(words * 8000, 0.25f);
      return {};
    }
    std::optional<std::span<const float>> next_chunk() override {
      // The whole audio goes out as a single chunk, then nullopt ends the stream; a session that
      // was not started ends at once. The span points into samples_, so it must not be used after
      // the session is gone.
      if (done_ || samples_.empty()) return std::nullopt;
      done_ = true;
      return std::span<const float>(samples_);
    }
    std::uint64_t frames_emitted() const override { return 10; }

   private:
    std::vector<float> samples_;
    bool done_ = false;
  };

 public:
  std::uint32_t sample_rate() const override { return 24000; }
  std::size_t voice_count() const override { return 2; }
  // The voice index and options are ignored, so both voices sound the same. Each call makes a
  // session with its own samples and end flag.
  base::Expected<std::unique_ptr<tts::KorvexSession>> new_session(std::size_t, const korvex::SessionOptions&) override {
    return std::unique_ptr<tts::KorvexSession>(std::make_unique<SteadySession>());
  }
};

}  // namespace

ConfigFields config_fields(const SherpaOnnxOfflineTtsConfig& c) {
  const auto& m = c.model;
  return {
      {"model.vits.model", text_field(m.vits.model)},
      {"model.vits.lexicon", text_field(m.vits.lexicon)},
      {"model.vits.tokens", text_field(m.vits.tokens)},
      {"model.vits.data_dir", text_field(m.vits.data_dir)},
      {"model.vits.noise_scale", number_field(m.vits.noise_scale)},
      {"model.vits.noise_scale_w", number_field(m.vits.noise_scale_w)},
      {"model.vits.length_scale", number_field(m.vits.length_scale)},
      {"model.vits.dict_dir", text_field(m.vits.dict_dir)},
      {"model.num_threads", number_field(m.num_threads)},
      {"model.debug", number_field(m.debug)},
      {"model.provider", text_field(m.provider)},
      {"model.matcha.acoustic_model", text_field(m.matcha.acoustic_model)},
      {"model.matcha.vocoder", text_field(m.matcha.vocoder)},
      {"model.matcha.lexicon", text_field(m.matcha.lexicon)},
      {"model.matcha.tokens", text_field(m.matcha.tokens)},
      {"model.matcha.data_dir", text_field(m.matcha.data_dir)},
      {"model.matcha.noise_scale", number_field(m.matcha.noise_scale)},
      {"model.matcha.length_scale", number_field(m.matcha.length_scale)},
      {"model.matcha.dict_dir", text_field(m.matcha.dict_dir)},
      {"model.kokoro.model", text_field(m.kokoro.model)},
      {"model.kokoro.voices", text_field(m.kokoro.voices)},
      {"model.kokoro.tokens", text_field(m.kokoro.tokens)},
      {"model.kokoro.data_dir", text_field(m.kokoro.data_dir)},
      {"model.kokoro.length_scale", number_field(m.kokoro.length_scale)},
      {"model.kokoro.dict_dir", text_field(m.kokoro.dict_dir)},
      {"model.kokoro.lexicon", text_field(m.kokoro.lexicon)},
      {"model.kokoro.lang", text_field(m.kokoro.lang)},
      {"model.kitten.model", text_field(m.kitten.model)},
      {"model.kitten.voices", text_field(m.kitten.voices)},
      {"model.kitten.tokens", text_field(m.kitten.tokens)},
      {"model.kitten.data_dir", text_field(m.kitten.data_dir)},
      {"model.kitten.length_scale", number_field(m.kitten.length_scale)},
      {"model.kitten.lexicon", text_field(m.kitten.lexicon)},
      {"model.zipvoice.tokens", text_field(m.zipvoice.tokens)},
      {"model.zipvoice.encoder", text_field(m.zipvoice.encoder)},
      {"model.zipvoice.decoder", text_field(m.zipvoice.decoder)},
      {"model.zipvoice.vocoder", text_field(m.zipvoice.vocoder)},
      {"model.zipvoice.data_dir", text_field(m.zipvoice.data_dir)},
      {"model.zipvoice.lexicon", text_field(m.zipvoice.lexicon)},
      {"model.zipvoice.feat_scale", number_field(m.zipvoice.feat_scale)},
      {"model.zipvoice.t_shift", number_field(m.zipvoice.t_shift)},
      {"model.zipvoice.target_rms", number_field(m.zipvoice.target_rms)},
      {"model.zipvoice.guidance_scale", number_field(m.zipvoice.guidance_scale)},
      {"model.pocket.lm_flow", text_field(m.pocket.lm_flow)},
      {"model.pocket.lm_main", text_field(m.pocket.lm_main)},
      {"model.pocket.encoder", text_field(m.pocket.encoder)},
      {"model.pocket.decoder", text_field(m.pocket.decoder)},
      {"model.pocket.text_conditioner", text_field(m.pocket.text_conditioner)},
      {"model.pocket.vocab_json", text_field(m.pocket.vocab_json)},
      {"model.pocket.token_scores_json", text_field(m.pocket.token_scores_json)},
      {"model.pocket.voice_embedding_cache_capacity", number_field(m.pocket.voice_embedding_cache_capacity)},
      {"model.supertonic.duration_predictor", text_field(m.supertonic.duration_predictor)},
      {"model.supertonic.text_encoder", text_field(m.supertonic.text_encoder)},
      {"model.supertonic.vector_estimator", text_field(m.supertonic.vector_estimator)},
      {"model.supertonic.vocoder", text_field(m.supertonic.vocoder)},
      {"model.supertonic.tts_json", text_field(m.supertonic.tts_json)},
      {"model.supertonic.unicode_indexer", text_field(m.supertonic.unicode_indexer)},
      {"model.supertonic.voice_style", text_field(m.supertonic.voice_style)},
      {"rule_fsts", text_field(c.rule_fsts)},
      {"max_num_sentences", number_field(c.max_num_sentences)},
      {"rule_fars", text_field(c.rule_fars)},
      {"silence_scale", number_field(c.silence_scale)},
  };
}

const SherpaOnnxOfflineTts* FakeRuntime::create_offline_tts(const SherpaOnnxOfflineTtsConfig& config) {
  std::lock_guard lock(mutex_);
  // Recorded before the refusal check, so refused attempts show up in creations() too. The push
  // also keeps handles distinct, as the list only grows: the first creation gives 0x1001, the
  // second 0x1002.
  creations_.push_back(config_fields(config));
  if (refuse_create) return nullptr;
  ++live_engines_;
  // Any distinct non-null address serves as the handle.
  return reinterpret_cast<const SherpaOnnxOfflineTts*>(static_cast<std::uintptr_t>(0x1000 + creations_.size()));
}

// The handle is not looked up. The count returns to zero once each successful creation has been
// matched by one destroy.
void FakeRuntime::destroy_offline_tts(const SherpaOnnxOfflineTts*) {
  std::lock_guard lock(mutex_);
  --live_engines_;
}

const SherpaOnnxGeneratedAudio* FakeRuntime::generate_with_config(
    const SherpaOnnxOfflineTts*, const char* text, const SherpaOnnxGenerationConfig& c,
    SherpaOnnxGeneratedAudioProgressCallbackWithArg callback, void* arg) {
  GenerateCall call{text ? text : "(null)",
                    c.silence_scale,
                    c.speed,
                    c.sid,
                    c.num_steps,
                    c.reference_audio != nullptr,
                    c.reference_text != nullptr,
                    c.phoneme_codepoints != nullptr || c.phoneme_codepoints_lens != nullptr,
                    c.reference_audio_len,
                    c.reference_sample_rate,
                    c.phoneme_codepoints_num_sentences,
                    c.extra ? std::optional<std::string>(c.extra) : std::nullopt,
                    {},
                    {},
                    c.tokens_num_sentences,
                    callback != nullptr,
                    {}};
  // There is one length per sentence but a single flat token list, so the lengths are summed to
  // find its end: lengths 2 and 3 mean tokens[0] to tokens[4]. Without lengths the total stays 0
  // and no token is read.
  if (c.tokens_lens) call.tokens_lens.assign(c.tokens_lens, c.tokens_lens + c.tokens_num_sentences);
  std::int32_t total = 0;
  for (std::int32_t n : call.tokens_lens) total += n;
  if (c.tokens) {
    for (std::int32_t i = 0; i < total; ++i) call.tokens.emplace_back(c.tokens[i]);
  }
  // Runs before the mutex is taken, so a callback may call generations() or another accessor
  // without deadlock. The current call is not in that list yet.
  if (callback) {
    const std::vector<float> produced(static_cast<std::size_t>(callback_samples), 0.25f);
    // The answer is recorded but not acted on: the closing call at progress 1.0 follows whatever
    // this one returned. The samples die with this block, so a callback must copy what it wants to
    // keep.
    call.callback_answers.push_back(
        callback(callback_samples ? produced.data() : nullptr, callback_samples, 0.5f, arg));
    call.callback_answers.push_back(callback(nullptr, 0, 1.0f, arg));
  }
  std::lock_guard lock(mutex_);
  generations_.push_back(std::move(call));
  // The call is already recorded here, so its arguments can be checked even when generation gives
  // null.
  if (answer.null_result) return nullptr;
  auto audio = std::make_unique<Audio>();
  // A negative count cannot size a vector, so storage is clamped to 0 while the header keeps the
  // raw value: -1 gives an empty buffer and a reported count of -1.
  audio->samples.assign(static_cast<std::size_t>(std::max(answer.count, 0)), 0.25f);
  audio->header = {answer.null_samples ? nullptr : audio->samples.data(), answer.count, answer.sample_rate};
  // Taken before the move empties `audio`. Moving the unique_ptr leaves the Audio in place, so
  // this address stays valid until the map entry is erased.
  const SherpaOnnxGeneratedAudio* handed_out = &audio->header;
  audio_[handed_out] = std::move(audio);
  return handed_out;
}

void FakeRuntime::destroy_generated_audio(const SherpaOnnxGeneratedAudio* audio) {
  std::lock_guard lock(mutex_);
  // Frees the header and its samples together; a pointer that is not in the map erases nothing.
  audio_.erase(audio);
}

std::vector<ConfigFields> FakeRuntime::creations() {
  std::lock_guard lock(mutex_);
  return creations_;
}

std::vector<GenerateCall> FakeRuntime::generations() {
  std::lock_guard lock(mutex_);
  return generations_;
}

int FakeRuntime::live_engines() {
  std::lock_guard lock(mutex_);
  return live_engines_;
}

int FakeRuntime::live_audio() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(audio_.size());
}

// Both functions capture this object's address, so it must outlive them and stay in place. They
// read the error settings on each call, so a test can change them after handing the back ends
// over.
tts::EngineBackends FakeBackends::backends() {
  tts::EngineBackends out;
  out.open_runtime = [this]() -> base::Expected<std::shared_ptr<sherpa::SpeechRuntime>> {
    // Counted before the error check, so failed opens count too.
    ++runtime_opens;
    if (runtime_error) return base::unexpected(*runtime_error);
    return std::shared_ptr<sherpa::SpeechRuntime>(runtime);
  };
  out.build_korvex = [this](const fs::path&) -> base::Expected<std::shared_ptr<tts::KorvexVoice>> {
    ++korvex_builds;
    // The error is not cleared here, so builds keep failing until the test resets it.
    if (korvex_error) return base::unexpected(*korvex_error);
    return std::make_shared<tts::KorvexVoice>(std::make_unique<SteadyModel>());
  };
  return out;
}

void install_tiny_kitten(const fs::path& folder) {
  fs::create_directories(folder);
  const char* fixtures = std::getenv("OVREL_FIXTURES");
  if (!fixtures) throw std::runtime_error("OVREL_FIXTURES is not set");
  const fs::path fixture = fs::path(fixtures) / "sherpa" / "kitten-tiny";
  for (const char* name : {"model.onnx", "voices.bin", "tokens.txt", "lexicon.txt", "guesser.fst"}) {
    // Overwriting allows a repeated install into the same folder; by default copy_file reports an
    // existing target as an error.
    fs::copy_file(fixture / name, folder / name, fs::copy_options::overwrite_existing);
  }
}

}  // namespace test_support
