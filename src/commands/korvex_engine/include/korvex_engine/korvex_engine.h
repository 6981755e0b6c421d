#pragma once
// The Korvex voice as the speech service drives it: the loaded model with its
// two voices, and the synthesis of one sentence — chunks of at most about 45
// words, up to three seeded attempts per chunk, the attempt of plausible
// length kept, short gaps between chunks and a peak limit.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/expected.h"

namespace korvex_engine {

// The options of one synthesis session.
struct SessionSettings {
  std::uint64_t max_frames = 400;
  std::uint64_t seed = 0;
  std::uint64_t threads = 0;  // the engine's default worker count
  float temp = 0.3f;
  float cfg = 2.0f;
  float eos_threshold = -1.0f;
};

// One streaming synthesis session of the engine. Errors are the engine's
// display texts ("invalid argument: ...").
class Session {
 public:
  virtual ~Session() = default;
  virtual shell::Expected<void> start(std::string_view text) = 0;
  // The next samples, valid until the next call; nothing once speech has ended.
  virtual std::optional<std::span<const float>> next_chunk() = 0;
  virtual std::uint64_t frames_emitted() const = 0;
};

// A loaded model and its voices (speaker id = position in the list).
class VoiceModel {
 public:
  virtual ~VoiceModel() = default;
  virtual std::uint32_t sample_rate() const = 0;
  virtual std::size_t voice_count() const = 0;
  virtual shell::Expected<std::unique_ptr<Session>> new_session(std::size_t voice, const SessionSettings& settings) = 0;
};

// Shared by every engine slot that loaded the same model folder; never
// changed once built. Sessions on it run strictly one at a time, under `lock`.
struct KorvexEngine {
  explicit KorvexEngine(std::unique_ptr<VoiceModel> voice_model) : model(std::move(voice_model)) {}
  std::unique_ptr<VoiceModel> model;
  std::mutex lock;
};

struct Audio {
  std::vector<float> samples;  // mono
  std::uint32_t sample_rate = 0;
};

// Answers whether the sentence is still wanted; polled as audio arrives. An
// empty check means always.
using StillWanted = std::function<bool()>;

// Words of `text` (split at white space) grouped into chunks: fewer than 46
// words stay whole; otherwise windows of 45 words, cut after the last word of
// the window (from the 15th on) that ends with "," ";" or ":", with a tail of
// fewer than 4 words joined to the chunk before.
std::vector<std::string> split_korvex_chunks(std::string_view text);

// One sentence: normalised for Korvex, 0.3 s of silence when it has no letter
// or digit, otherwise its chunks in order with 0.12 s gaps, peak-limited to
// 0.97. Fails with "Korvex session failed: {e}", "Korvex could not read this
// text: {e}" or "Cancelled" when `still_wanted` turns false; no audio then.
shell::Expected<Audio> synthesize_korvex(KorvexEngine& engine, std::string_view text, std::int32_t sid,
                                         const StillWanted& still_wanted);

// Reads the model folder: the weights and tokenizer ("Failed to load the
// Korvex voice: {e}" on the first failure), then the two voices ("Failed to
// load Korvex voice {file}: {e}"). File sizes and digests are not checked.
shell::Expected<std::shared_ptr<KorvexEngine>> load_korvex_engine(const std::filesystem::path& folder);

// The files of the model folder that loading reads.
inline constexpr std::string_view kWeightsFile = "korvex-en-35m.fp16.safetensors";
inline constexpr std::string_view kTokenizerFile = "tokenizer.model";
inline constexpr std::string_view kVoiceFiles[] = {"korvex-en-f1.npy", "korvex-en-m1.npy"};

}  // namespace korvex_engine
