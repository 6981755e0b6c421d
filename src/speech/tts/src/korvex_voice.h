#pragma once
// The Korvex voice of the speech service, beside its sherpa voices: the loaded
// model with its two voices, and the synthesis of one sentence — chunks of at
// most about 45 words, up to three seeded attempts per chunk, the attempt of
// plausible length kept, short gaps between chunks and a peak limit.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "tts/engine.h"

namespace korvex {
struct SessionOptions;  // the engine's own (korvex-tts/engine.h)
}

namespace tts {

// One streaming synthesis session of the engine. Errors are the engine's
// display texts ("invalid argument: ...").
class KorvexSession {
 public:
  virtual ~KorvexSession() = default;
  virtual base::Expected<void> start(std::string_view text) = 0;
  // The next samples, valid until the next call; nothing once speech has ended.
  virtual std::optional<std::span<const float>> next_chunk() = 0;
  virtual std::uint64_t frames_emitted() const = 0;
};

// A loaded model and its voices (speaker id = position in the list).
class KorvexModel {
 public:
  virtual ~KorvexModel() = default;
  virtual std::uint32_t sample_rate() const = 0;
  virtual std::size_t voice_count() const = 0;
  virtual base::Expected<std::unique_ptr<KorvexSession>> new_session(std::size_t voice,
                                                                     const korvex::SessionOptions& options) = 0;
};

// Shared by every engine slot that loaded the same model folder; never
// changed once built. Sessions on it run strictly one at a time, under `lock`.
struct KorvexVoice {
  explicit KorvexVoice(std::unique_ptr<KorvexModel> voice_model) : model(std::move(voice_model)) {}
  std::unique_ptr<KorvexModel> model;
  std::mutex lock;
};

// Words of `text` (split at white space) grouped into chunks: fewer than 46
// words stay whole; otherwise windows of 45 words, cut after the last word of
// the window (from the 15th on) that ends with "," ";" or ":", with a tail of
// fewer than 4 words joined to the chunk before.
std::vector<std::string> split_korvex_chunks(std::string_view text);

// One sentence: normalised for Korvex, 0.3 s of silence when it has no letter
// or digit, otherwise its chunks in order with 0.12 s gaps, peak-limited to
// 0.97. Fails with "Korvex session failed: {e}", "Korvex could not read this
// text: {e}" or "Cancelled" when `check` says the sentence is no longer
// wanted; no audio then.
base::Expected<SynthesizedAudio> synthesize_korvex(KorvexVoice& voice, std::string_view text, std::int32_t sid,
                                                   const RenderCheck& check);

// Reads the model folder: the weights and tokenizer ("Failed to load the
// Korvex voice: {e}" on the first failure), then the two voices ("Failed to
// load Korvex voice {file}: {e}"). File sizes and digests are not checked.
base::Expected<std::shared_ptr<KorvexVoice>> load_korvex_voice(const std::filesystem::path& folder);

// The files of the model folder that loading reads.
inline constexpr std::string_view kKorvexWeightsFile = "korvex-en-35m.fp16.safetensors";
inline constexpr std::string_view kKorvexTokenizerFile = "tokenizer.model";
inline constexpr std::string_view kKorvexVoiceFiles[] = {"korvex-en-f1.npy", "korvex-en-m1.npy"};

}  // namespace tts
