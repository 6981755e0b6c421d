/*
 * Turns a parsed weights file and a tokenizer into a ready model, and lets sessions fetch or
 * replace its worker pool. Loading checks the format tag, the configuration and the vocabulary
 * size before it binds a tensor, then fills the language model, the decoder and the decoder's
 * tables. A failed step returns its error and drops the partly built model. Afterwards the pool
 * handle is read and swapped under pool_mutex.
 */
#include "model.h"

#include <cmath>
#include <string>

#include "korvex-tts/engine.h"
#include "text.h"
#include "try.h"

namespace korvex {
namespace {

constexpr std::string_view kFormat = "korvex-tts/1";

// Appends blocks to d, so d must come in empty. On failure it is left half filled and the caller
// discards it.
Result<void> bind_decoder(const SafetensorsFile& file, const ModelConfig& config, Decoder& d) {
  const DecoderConfig& c = config.decoder;
  const std::uint64_t f = stft_frames_per_frame(config.sample_rate, c.fps_x2, c.hop);
  // Two output values for each of the n_fft / 2 + 1 bins of a one-sided spectrum: n_fft = 1024
  // gives 513 bins and 1026 rows.
  const std::uint64_t bins = 2 * (c.n_fft / 2 + 1);
  for (std::uint64_t i = 0; i < c.n_low; ++i) {
    KORVEX_TRY(block, bind_convnext_block(file, "decoder.low." + std::to_string(i), c.d_low, c.expand, c.kernel));
    d.low.push_back(std::move(block));
  }
  for (std::uint64_t i = 0; i < c.n_high; ++i) {
    KORVEX_TRY(block, bind_convnext_block(file, "decoder.high." + std::to_string(i), c.d_high, c.expand, c.kernel));
    d.high.push_back(std::move(block));
  }
  KORVEX_TRY(in_proj, bind_linear(file, "decoder.in_proj.weight", c.d_low, c.latent_dim));
  d.in_proj = std::move(in_proj);
  KORVEX_TRY(in_bias, vector_tensor(file, "decoder.in_proj.bias", c.d_low));
  d.in_proj_bias = std::move(in_bias);
  // One d_low vector becomes d_high * f values, room for f vectors at the higher rate.
  KORVEX_TRY(up, bind_linear(file, "decoder.up.weight", c.d_high * f, c.d_low));
  d.up = std::move(up);
  KORVEX_TRY(up_bias, vector_tensor(file, "decoder.up.bias", c.d_high * f));
  d.up_bias = std::move(up_bias);
  KORVEX_TRY(hnw, vector_tensor(file, "decoder.head_norm.weight", c.d_high));
  d.head_norm_weight = std::move(hnw);
  KORVEX_TRY(hnb, vector_tensor(file, "decoder.head_norm.bias", c.d_high));
  d.head_norm_bias = std::move(hnb);
  KORVEX_TRY(head, bind_linear(file, "decoder.head.weight", bins, c.d_high));
  d.head = std::move(head);
  KORVEX_TRY(head_bias, vector_tensor(file, "decoder.head.bias", bins));
  d.head_bias = std::move(head_bias);
  return {};
}

}  // namespace

// Defined where SpeechModel is complete, since delete must see its destructor.
void SpeechModelDeleter::operator()(SpeechModel* model) const { delete model; }

const ModelConfig& model_config(const SpeechModel& model) { return model.config; }

// The copied pointer keeps a pool alive for its user even if set_thread_count replaces it
// meanwhile.
std::shared_ptr<WorkerPool> current_pool(const SpeechModel& model) {
  std::lock_guard lock(model.pool_mutex);
  return model.pool;
}

void set_thread_count(const SpeechModel& model, std::uint64_t threads) {
  const std::uint64_t n = threads == 0 ? default_thread_count() : threads;
  // Clamped here as the pool clamps its own count; otherwise a request for 100 would differ from
  // the pool's 32 and rebuild it at every call.
  const std::size_t wanted = n > kMaxWorkers ? kMaxWorkers : static_cast<std::size_t>(n);
  std::lock_guard lock(model.pool_mutex);
  if (!model.pool || model.pool->count() != wanted) model.pool = std::make_shared<WorkerPool>(wanted);
}

Result<SpeechModelPtr> load_model(SafetensorsFile file, UnigramTokenizer tokenizer) {
  // The tables and headers live only for the duration of this call; the
  // half-precision matrices hold on to the file's bytes.
  const SafetensorsFile weights = std::move(file);
  KORVEX_TRY(format, metadata_value(weights, "format"));
  if (format != kFormat) {
    return EngineError::format("weights format " + text::quote_literal(format) + ", this runtime reads " +
                               text::quote_literal(kFormat));
  }
  KORVEX_TRY(config, read_model_config(weights));
  if (tokenizer.piece_count != config.lm.vocab_size) {
    return EngineError::shape("tokenizer has " + std::to_string(tokenizer.piece_count) + " pieces, the model expects " +
                              std::to_string(config.lm.vocab_size));
  }
  // Owned from the start, so the early returns below free it.
  SpeechModelPtr model(new SpeechModel());
  KORVEX_TRY(lm_weights, bind_weights(weights, config.lm));
  LanguageModel& lm = model->lm;
  lm.weights = std::move(lm_weights);
  lm.config = config.lm;
  lm.head_width = config.lm.d_model / config.lm.n_heads;
  const double p = std::log(config.lm.rope_max_period);
  // Frequency k is rope_max_period^(-2k / head_width). With a period of 10000 and a width of 64, s
  // is about -0.288, so k = 0 gives 1 and k = 16 gives 0.01.
  const float s = static_cast<float>((p * -2.0) / static_cast<double>(lm.head_width));
  lm.rope_freqs.resize(lm.head_width / 2);
  for (std::size_t k = 0; k < lm.rope_freqs.size(); ++k) lm.rope_freqs[k] = std::exp(static_cast<float>(k) * s);

  if (auto r = bind_decoder(weights, config, model->decoder); !r) return std::move(r).take_error();
  decoder_tables(model->decoder, config);
  // Each session allocates the decoder's buffers; a geometry whose buffers
  // alone pass 1 GiB is refused here rather than failing an allocation later.
  constexpr std::uint64_t kMaxDecoderBytes = std::uint64_t{1} << 30;
  const auto decoder_bytes = decoder_state_bytes(model->decoder, config.lm.latent_dim);
  // A size that could not be computed is refused as well; exactly 1 GiB still passes.
  if (!decoder_bytes || *decoder_bytes > kMaxDecoderBytes) {
    return EngineError::shape("decoder geometry needs more than 1 GiB of buffers per session");
  }
  // Started after the last check that can fail, so a refused file starts no threads.
  model->pool = std::make_shared<WorkerPool>(default_thread_count());
  model->tokenizer = std::move(tokenizer);
  model->config = config;
  return model;
}

}  // namespace korvex
