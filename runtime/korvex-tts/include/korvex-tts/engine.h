// The Korvex speech engine: load a model, then turn texts into audio with
// synthesis sessions.
//
//   auto model = korvex::load_model(std::move(*weights), std::move(*tokenizer));
//   auto session = korvex::session_new(**model, voice, options);
//   korvex::session_start(*session, "Hello.");
//   while (auto chunk = korvex::next_chunk(*session)) { ... }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "korvex-tts/config.h"
#include "korvex-tts/errors.h"
#include "korvex-tts/safetensors.h"
#include "korvex-tts/tokenizer.h"
#include "korvex-tts/voice.h"

namespace korvex {

// The loaded model (weights, tables, tokenizer, worker pool); shared
// read-only by its sessions.
struct SpeechModel;
struct SpeechModelDeleter {
  void operator()(SpeechModel* model) const;
};
using SpeechModelPtr = std::unique_ptr<SpeechModel, SpeechModelDeleter>;

// Takes both arguments. The model reads its half-precision matrices where the
// file holds them and keeps the file's bytes for that; the rest is released
// before returning.
Result<SpeechModelPtr> load_model(SafetensorsFile file, UnigramTokenizer tokenizer);
const ModelConfig& model_config(const SpeechModel& model);

struct SessionOptions {
  std::uint64_t max_frames = 400;  // latent frames at most (each 2 x C samples)
  std::uint64_t seed = 0;          // noise generator seed
  std::uint64_t threads = 0;       // worker count; 0 = default
  float temp = 0.3f;               // noise scale is sqrt(temp)
  float cfg = 2.0f;                // guidance; 1.0 = no unconditional stream
  float eos_threshold = -1.0f;     // speech ends when the logit is above it
};

// The most prefix rows (text tokens + voice frames + 2) a start accepts.
inline constexpr std::uint64_t kMaxPrefixRows = 2048;

struct SessionState;
struct SynthesisSession {
  std::unique_ptr<SessionState> state;
  SynthesisSession();
  SynthesisSession(SynthesisSession&&) noexcept;
  SynthesisSession& operator=(SynthesisSession&&) noexcept;
  ~SynthesisSession();
};

// The session borrows the model: it must not outlive it.
Result<SynthesisSession> session_new(const SpeechModel& model, const VoiceLatents& voice,
                                     const SessionOptions& options);
Result<void> session_start(SynthesisSession& session, std::string_view text);
// The next samples (mono, at the model's sample rate), valid until the next
// call on the session; none once the stream has ended or before a start.
std::optional<std::span<const float>> next_chunk(SynthesisSession& session);
std::uint64_t frames_emitted(const SynthesisSession& session);

}  // namespace korvex
