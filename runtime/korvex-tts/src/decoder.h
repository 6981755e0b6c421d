// The streaming decoder (ConvNeXt stages, head) and the inverse STFT with
// overlap-add.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "korvex-ops/fft.h"
#include "korvex-tts/config.h"
#include "weights.h"

namespace korvex {

class WorkerPool;

struct Decoder {
  Linear in_proj;
  std::vector<float> in_proj_bias;
  std::vector<ConvNextBlock> low;
  Linear up;
  std::vector<float> up_bias;
  std::vector<ConvNextBlock> high;
  std::vector<float> head_norm_weight, head_norm_bias;
  Linear head;
  std::vector<float> head_bias;
  std::vector<float> window;
  std::vector<float> ola_start;
  std::vector<float> ola_steady;
  fft::FftPlan fft;
  DecoderConfig config;
  std::uint64_t samples_per_frame = 0;      // C
  std::uint64_t stft_frames_per_frame = 0;  // U
  std::uint32_t sample_rate = 0;
};

// Inverse-STFT scratch of one STFT frame.
struct IstftScratch {
  std::vector<float> cos, sin;
  std::vector<fft::Complex32> bins;
  std::vector<fft::Complex64> fft;
  std::vector<float> out;
};

// Per-session decoder state; sized once, zeroed at every start.
struct DecoderState {
  std::size_t max_frames = 0;  // decoder frames per step (E)
  std::vector<std::vector<float>> low_history, high_history;
  std::vector<float> low_frames, high_frames;
  std::vector<float> window, dw_out, normed, pw2_out, expanded;
  std::vector<float> head_in, head_out;
  std::vector<IstftScratch> istft;
  std::vector<float> ola_tail, ola_work;
  std::uint64_t stft_frames = 0;
};

DecoderState decoder_state_new(const Decoder& decoder, std::uint64_t lm_latent_dim);
// The bytes decoder_state_new allocates, or none when the count overflows.
std::optional<std::uint64_t> decoder_state_bytes(const Decoder& decoder, std::uint64_t lm_latent_dim);
void decoder_state_reset(DecoderState& state);

// Decodes Z = E x latent_dim values into E x C samples of `out`.
void decode_step(const Decoder& decoder, DecoderState& state, WorkerPool& pool, const std::vector<float>& input,
                 std::vector<float>& out);

// The inverse STFT of head_out's rows (frames x U STFT frames) and their
// overlap-add into frames x C samples of out.
void synthesize_frames(const Decoder& decoder, DecoderState& state, WorkerPool& pool, std::size_t frames, float* out);

// The window, envelopes, FFT plan and derived sizes (loading steps 9 to 14).
void decoder_tables(Decoder& decoder, const ModelConfig& config);

}  // namespace korvex
