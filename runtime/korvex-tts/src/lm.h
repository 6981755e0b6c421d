// The language-model trunk (KV cache, prefill, step), the output norm and
// guidance mix, the latent head and the session noise.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "korvex-tts/errors.h"
#include "model.h"

namespace korvex {

struct LayerKv {
  // capacity x d, head-major. Never zeroed: a position is written before
  // any attention reads it, and pages never written are never touched.
  std::unique_ptr<float[]> keys, values;
  std::uint64_t filled = 0;
};

struct StreamKv {
  std::vector<LayerKv> layers;
  std::uint64_t position = 0;
  std::uint64_t capacity = 0;
};

// What one attention job of a step sees of its stream's current layer.
struct AttentionSlot {
  float* keys = nullptr;
  float* values = nullptr;
  std::uint64_t capacity = 0;
  std::uint64_t filled = 0;
};

struct LmWorkspace {
  std::size_t streams = 0;
  std::uint64_t capacity = 0;
  std::vector<float> normed, qkv, proj, ff, scores, sin, cos;
  std::vector<AttentionSlot> slots;
  // Latent head.
  std::vector<float> cond, x, h, f, scratch, ada, ada_out;
  // Prefill tables and rows, grown on demand and kept.
  std::vector<float> p_sin, p_cos, p_normed, p_query, p_qkv, p_scores, p_gathered, p_heads, p_proj, p_ff;
};

std::vector<LayerKv> new_layer_kvs(std::uint64_t capacity, std::uint64_t d, std::uint64_t layers);
StreamKv stream_kv_new(const LmConfig& config, std::uint64_t capacity);
LmWorkspace lm_workspace_new(const LmConfig& config, std::size_t streams, std::uint64_t capacity);

// The bytes of the prefill buffers for r rows after `start` positions, or
// none when the count overflows.
std::optional<std::uint64_t> prefill_bytes(const LmConfig& config, std::uint64_t start, std::uint64_t r);

// Appends r rows (x: r x d, in place) to the stream.
Result<void> lm_prefill(const SpeechModel& model, std::span<float> x, std::size_t r, StreamKv& stream, LmWorkspace& ws,
                        WorkerPool& pool);
// One position of each stream: inputs (S x d) in place.
void trunk_step(const SpeechModel& model, std::vector<StreamKv>& streams, LmWorkspace& ws, WorkerPool& pool,
                float* inputs, std::size_t stream_count);
void apply_out_norm(const SpeechModel& model, const float* row, float* out);
// hidden from the streams' normalised outputs (1 or 2 streams).
void mix_guidance(const float* stream_hidden, std::size_t streams, std::size_t d, float cfg, float* hidden);

// latent = head(hidden, noise) + noise.
void latent_head(const SpeechModel& model, LmWorkspace& ws, WorkerPool& pool, const float* hidden, const float* noise,
                 float* latent);
// sqrt(temp) * standard normal values (Box-Muller over xoshiro256**).
void draw_noise(std::array<std::uint64_t, 4>& rng, float temp, std::vector<float>& noise);

}  // namespace korvex
