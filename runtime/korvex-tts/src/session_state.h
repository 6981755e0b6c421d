// The state of one synthesis session (see engine.h for the interface).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "decoder.h"
#include "korvex-tts/engine.h"
#include "lm.h"
#include "model.h"

namespace korvex {

struct SessionBuffers {
  std::vector<StreamKv> streams;
  LmWorkspace workspace;
  DecoderState decoder;
};

struct SessionState {
  SessionState() = default;
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;
  // Hands the buffers over to the model for the next session.
  ~SessionState();

  const SpeechModel* model = nullptr;
  SessionOptions options;
  std::vector<float> voice_values;
  std::size_t stream_count = 1;
  std::vector<StreamKv> streams;
  LmWorkspace workspace;
  DecoderState decoder;
  std::vector<float> hidden, stream_hidden, noise, latent, decoder_input, trunk_input;
  std::vector<float> step_output, chunk_buffer, prefix;
  std::array<std::uint64_t, 4> rng{};
  std::uint64_t samples_to_skip = 0;
  std::uint64_t frames_emitted = 0;
  bool started = false, done = false, finishing = false;
  // The next frame's noise is drawn and its latent made, beside this frame's
  // audio.
  bool latent_ready = false;
};

// One generation step after the noise is drawn, or the latent made (the
// tail when finishing).
std::optional<std::span<const float>> session_step(SessionState& s);

}  // namespace korvex
