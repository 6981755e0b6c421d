// The model's shape, carried in the weights file's metadata as JSON texts.
#pragma once

#include <cstdint>
#include <string_view>

#include "korvex-tts/errors.h"
#include "korvex-tts/safetensors.h"

namespace korvex {

struct LmConfig {
  std::uint64_t latent_dim = 48;
  std::uint64_t d_model = 512;
  std::uint64_t n_layers = 6;
  std::uint64_t n_heads = 8;
  std::uint64_t ff_mult = 4;
  double rope_max_period = 10000.0;
  std::uint64_t vocab_size = 6000;
  std::uint64_t head_dim = 512;
  std::uint64_t head_depth = 6;
  std::uint64_t head_time_dim = 256;
  double head_time_max_period = 10000.0;
};

struct DecoderConfig {
  std::uint64_t latent_dim = 24;
  std::uint64_t fps_x2 = 50;
  std::uint64_t d_low = 384;
  std::uint64_t n_low = 2;
  std::uint64_t d_high = 384;
  std::uint64_t n_high = 8;
  std::uint64_t expand = 3;
  std::uint64_t kernel = 7;
  std::uint64_t hop = 240;
  std::uint64_t win = 960;
  std::uint64_t n_fft = 1024;
  double layer_scale_init = 1e-6;
  double mag_bias_init = -4.0;
  double logmag_min = -12.0;
  double logmag_max = 4.605170185988092;
};

struct ModelConfig {
  LmConfig lm;
  DecoderConfig decoder;
  std::uint64_t output_delay = 720;   // samples
  std::uint32_t sample_rate = 24000;  // Hz
};

Result<LmConfig> parse_lm_config(std::string_view text);
Result<DecoderConfig> parse_decoder_config(std::string_view text);
// The "sample_rate" and "output_delay" metadata texts.
Result<std::uint32_t> parse_sample_rate(std::string_view text);
Result<std::uint64_t> parse_output_delay(std::string_view text);
// The model's rules, in order; every failure is variant Shape.
Result<void> validate_config(const ModelConfig& config);
// Looks up, decodes and validates the four configuration keys.
Result<ModelConfig> read_model_config(const SafetensorsFile& file);

// Samples per decoder frame: 2 * sample_rate / fps_x2.
std::uint64_t samples_per_frame(const ModelConfig& config);
// STFT frames per decoder frame: (2 * sample_rate / fps_x2) / hop.
std::uint64_t stft_frames_per_frame(std::uint32_t sample_rate, std::uint64_t fps_x2, std::uint64_t hop);

}  // namespace korvex
