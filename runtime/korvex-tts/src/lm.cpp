/*
 * Runs a transformer over cached keys and values and turns its output into latent vectors.
 * lm_prefill() appends many rows to one stream, while trunk_step() appends one row to each of
 * several streams; both split attention into jobs per head and overwrite their input rows with the
 * result. apply_out_norm() and mix_guidance() then reduce those rows to one hidden vector, which
 * latent_head() combines with noise from draw_noise(). A stream's position and each layer's filled
 * count must agree between calls. The workspace is scratch memory shared by these steps, so two
 * calls must not use it at once.
 */
#include "lm.h"

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "korvex-ops/ops.h"
#include "rope.h"

namespace korvex {
namespace {

// Never shrinks, so later calls of the same size allocate nothing. Growing can move the data, so
// take pointers only afterwards.
void grow(std::vector<float>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
}

// For broken preconditions in trunk_step(), which has no Result to return.
[[noreturn]] void broken_kv(const std::string& what) { ops::fatal(("KV cache sized for max_frames: " + what).c_str()); }

// One instance is shared by all jobs of a layer and lives on trunk_step()'s stack, so it must
// outlast them.
struct StepContext {
  LmWorkspace* ws;
  std::size_t heads, d, w, half;
  float scale;
};

// One (stream, head) of a trunk step: rotate, append to the cache, attend.
void step_attention_job(void* context, std::size_t k) noexcept {
  const auto& c = *static_cast<StepContext*>(context);
  LmWorkspace& ws = *c.ws;
  // Jobs are numbered stream by stream: with 8 heads, job 11 is stream 1, head 3.
  const std::size_t stream = k / c.heads, head = k % c.heads;
  const AttentionSlot& slot = ws.slots[stream];
  // A stream's row holds d floats each of query, key and value, split by head. With d = 8 and w =
  // 4, stream 1, head 1 has its query at 24 + 4 = 28, its key at 36 and its value at 44.
  float* q = ws.qkv.data() + stream * 3 * c.d + head * c.w;
  float* key = q + c.d;
  const float* value = q + 2 * c.d;
  std::span<const float> sin(ws.sin.data() + stream * c.half, c.half), cos(ws.cos.data() + stream * c.half, c.half);
  rope_rotate({q, c.w}, c.w, sin, cos);
  // Keys are cached already rotated for their own position, so later steps use them as they are.
  // Values are not rotated.
  rope_rotate({key, c.w}, c.w, sin, cos);
  // Each head owns a block of capacity * w floats, so jobs write to separate memory and need no
  // lock.
  float* keys = slot.keys + head * slot.capacity * c.w;
  float* values = slot.values + head * slot.capacity * c.w;
  std::memcpy(keys + slot.filled * c.w, key, c.w * sizeof(float));
  std::memcpy(values + slot.filled * c.w, value, c.w * sizeof(float));
  // Includes the row just written, so a position attends to itself and the softmax is never empty.
  // The shared filled count is raised by trunk_step() once all heads are done.
  const std::size_t count = slot.filled + 1;
  std::span<float> scores(ws.scores.data() + (stream * c.heads + head) * ws.capacity, count);
  ops::matvec_f32({q, c.w}, {keys, count * c.w}, c.w, count, scores);
  for (float& v : scores) v *= c.scale;
  ops::softmax_in_place(scores);
  // The result replaces this head's part of normed, whose old contents the qkv projection has
  // already used.
  ops::weighted_row_sum(scores, {values, count * c.w}, 1, count, c.w,
                        {ws.normed.data() + stream * c.d + head * c.w, c.w});
}

// start is the number of positions cached before this call; the new rows follow it.
struct PrefillContext {
  LmWorkspace* ws;
  const LayerKv* layer;
  std::uint64_t capacity, start, rows;
  std::size_t d, w;
  float scale;
};

// One head of a prefill: causal attention of the r new rows over every
// position up to their own.
void prefill_attention_job(void* context, std::size_t head) noexcept {
  const auto& c = *static_cast<PrefillContext*>(context);
  LmWorkspace& ws = *c.ws;
  const std::size_t r = c.rows, total = c.start + c.rows, w = c.w;
  float* gathered = ws.p_gathered.data() + head * r * w;
  float* output = ws.p_heads.data() + head * r * w;
  float* scores = ws.p_scores.data() + head * r * total;
  for (std::size_t u = 0; u < r; ++u) {
    // Query rows hold all heads side by side, while the matrix product needs one head's rows
    // packed together.
    std::memcpy(gathered + u * w, ws.p_query.data() + u * c.d + head * w, w * sizeof(float));
  }
  const float* keys = c.layer->keys.get() + head * c.capacity * w;
  const float* values = c.layer->values.get() + head * c.capacity * w;
  ops::matmul_f32({gathered, r * w}, {keys, total * w}, r, w, total, {scores, r * total});
  for (std::size_t u = 0; u < r; ++u) {
    float* row = scores + u * total;
    for (std::size_t j = 0; j < total; ++j) row[j] *= c.scale;
    // With start = 3 and two new rows, row 0 sees 4 positions and row 1 sees 5. Softmax covers
    // only those, and the zeros after them keep later rows out of the weighted sum.
    const std::size_t seen = c.start + u + 1;
    ops::softmax_in_place({row, seen});
    std::fill(row + seen, row + total, 0.0f);
  }
  ops::weighted_row_sum({scores, r * total}, {values, total * w}, r, total, w, {output, r * w});
  for (std::size_t u = 0; u < r; ++u) {
    std::memcpy(ws.p_normed.data() + u * c.d + head * w, output + u * w, w * sizeof(float));
  }
}

}  // namespace

std::vector<LayerKv> new_layer_kvs(std::uint64_t capacity, std::uint64_t d, std::uint64_t layers) {
  std::vector<LayerKv> out(layers);
  for (auto& l : out) {
    // A plain array new leaves the floats unset, where make_unique would write zeros to all of
    // them.
    l.keys.reset(new float[capacity * d]);
    l.values.reset(new float[capacity * d]);
  }
  return out;
}

StreamKv stream_kv_new(const LmConfig& config, std::uint64_t capacity) {
  StreamKv s;
  s.layers = new_layer_kvs(capacity, config.d_model, config.n_layers);
  s.capacity = capacity;
  return s;
}

// capacity must be at least that of any stream later stepped with this workspace, as it is the
// length of each score row. The prefill buffers stay empty until lm_prefill() grows them.
LmWorkspace lm_workspace_new(const LmConfig& c, std::size_t streams, std::uint64_t capacity) {
  LmWorkspace ws;
  const std::size_t d = c.d_model, h = c.head_dim, half = d / c.n_heads / 2;
  ws.streams = streams;
  ws.capacity = capacity;
  ws.normed.assign(streams * d, 0.0f);
  ws.qkv.assign(streams * 3 * d, 0.0f);
  ws.proj.assign(streams * d, 0.0f);
  ws.ff.assign(streams * c.ff_mult * d, 0.0f);
  ws.scores.assign(streams * c.n_heads * capacity, 0.0f);
  ws.sin.assign(streams * half, 0.0f);
  ws.cos.assign(streams * half, 0.0f);
  ws.slots.resize(streams);
  for (auto* v : {&ws.cond, &ws.x, &ws.h, &ws.f, &ws.scratch}) v->assign(h, 0.0f);
  // Three vectors per block (shift, scale, gate); the output stage below has no gate and needs
  // two.
  ws.ada.assign(c.head_depth * 3 * h, 0.0f);
  ws.ada_out.assign(2 * h, 0.0f);
  return ws;
}

// Must be kept in step with the grow() calls in lm_prefill(). With d = 8, 2 heads, ff_mult = 4,
// start = 3 and r = 2: rows take 2 * 68, feed-forward 2 * 32 and scores 2 * 2 * 5, so 220 floats
// or 880 bytes.
std::optional<std::uint64_t> prefill_bytes(const LmConfig& c, std::uint64_t start, std::uint64_t r) {
  bool overflow = false;
  const auto mul = [&](std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    // The flag is only ever set, so one test at the end is enough. The right side of |= is
    // evaluated first, so a flag set by mul() inside a larger expression is kept.
    overflow |= __builtin_mul_overflow(a, b, &out);
    return out;
  };
  const std::uint64_t d = c.d_model, half = d / c.n_heads / 2;
  std::uint64_t total = 0;
  overflow |= __builtin_add_overflow(start, r, &total);
  // sin, cos; normed, query, projection (d each), qkv (3d), gathered queries
  // and head outputs (d each), feed-forward rows; the scores.
  const std::uint64_t per_row = 2 * half + 8 * d;
  std::uint64_t floats = 0;
  overflow |= __builtin_add_overflow(mul(r, per_row), mul(r, mul(c.ff_mult, d)), &floats);
  overflow |= __builtin_add_overflow(floats, mul(c.n_heads, mul(r, total)), &floats);
  const std::uint64_t bytes = mul(floats, 4);
  if (overflow) return std::nullopt;
  return bytes;
}

Result<void> lm_prefill(const SpeechModel& model, std::span<float> rows, std::size_t r, StreamKv& stream,
                        LmWorkspace& ws, WorkerPool& pool) {
  const LanguageModel& lm = model.lm;
  const std::size_t d = lm.config.d_model, heads = lm.config.n_heads, w = lm.head_width, half = w / 2;
  const std::size_t f_width = lm.config.ff_mult * d;
  if (r == 0 || rows.size() != r * d) return EngineError::invalid("prefill: empty or mis-sized input");
  float* x = rows.data();
  const std::uint64_t g = stream.position, total = g + r;
  // Both checks come before anything is written, so a refused call leaves the stream as it was.
  // With capacity 100 and position 98, three rows make 101 and are refused.
  if (total > stream.capacity) {
    return EngineError::invalid("KV cache overflow: " + std::to_string(total) + " > " +
                                std::to_string(stream.capacity));
  }
  grow(ws.p_sin, r * half);
  grow(ws.p_cos, r * half);
  grow(ws.p_normed, r * d);
  grow(ws.p_query, r * d);
  grow(ws.p_qkv, r * 3 * d);
  grow(ws.p_scores, heads * r * total);
  grow(ws.p_gathered, w * r * heads);
  grow(ws.p_heads, w * r * heads);
  grow(ws.p_proj, r * d);
  grow(ws.p_ff, r * f_width);
  const float scale = 1.0f / std::sqrt(static_cast<float>(w));
  // Angles depend on the position alone, so they are computed once and serve every layer and head.
  for (std::size_t u = 0; u < r; ++u) {
    rope_angles(lm.rope_freqs, g + u, {ws.p_sin.data() + u * half, half}, {ws.p_cos.data() + u * half, half});
  }
  for (std::size_t li = 0; li < lm.weights.layers.size(); ++li) {
    const TrunkLayer& layer = lm.weights.layers[li];
    LayerKv& kv = stream.layers[li];
    for (std::size_t u = 0; u < r; ++u) {
      ops::layer_norm({x + u * d, d}, layer.norm_attn_weight, layer.norm_attn_bias, 1e-5f,
                      {ws.p_normed.data() + u * d, d});
    }
    linear_forward(layer.qkv, pool, ws.p_normed.data(), r, ws.p_qkv.data(), nullptr, Activation::None);
    for (std::size_t u = 0; u < r; ++u) {
      float* row = ws.p_qkv.data() + u * 3 * d;
      std::span<const float> sin(ws.p_sin.data() + u * half, half), cos(ws.p_cos.data() + u * half, half);
      // One call rotates all heads of the row, first the queries and then the keys.
      rope_rotate({row, d}, w, sin, cos);
      rope_rotate({row + d, d}, w, sin, cos);
      std::memcpy(ws.p_query.data() + u * d, row, d * sizeof(float));
      for (std::size_t hd = 0; hd < heads; ++hd) {
        // For capacity 100, head 1, g = 3, u = 2 and w = 4, the offset is (100 + 5) * 4 = 420.
        const std::size_t at = (hd * stream.capacity + g + u) * w;
        std::memcpy(kv.keys.get() + at, row + d + hd * w, w * sizeof(float));
        std::memcpy(kv.values.get() + at, row + 2 * d + hd * w, w * sizeof(float));
      }
    }
    kv.filled = total;
    PrefillContext ctx{&ws, &kv, stream.capacity, g, r, d, w, scale};
    // Starts only after all new keys and values are cached, because each row also attends to the
    // earlier rows of this same call.
    pool.parallel_for(heads, &ctx, prefill_attention_job);
    // p_normed now holds the attention output that the jobs wrote over the normalised input.
    linear_forward(layer.attn_out, pool, ws.p_normed.data(), r, ws.p_proj.data(), nullptr, Activation::None);
    ops::add_in_place({x, r * d}, {ws.p_proj.data(), r * d});
    for (std::size_t u = 0; u < r; ++u) {
      ops::layer_norm({x + u * d, d}, layer.norm_ff_weight, layer.norm_ff_bias, 1e-5f, {ws.p_normed.data() + u * d, d});
    }
    linear_forward(layer.ff_in, pool, ws.p_normed.data(), r, ws.p_ff.data(), nullptr, Activation::GeluTanh);
    linear_forward(layer.ff_out, pool, ws.p_ff.data(), r, ws.p_proj.data(), nullptr, Activation::None);
    ops::add_in_place({x, r * d}, {ws.p_proj.data(), r * d});
  }
  // Moved only after the last layer, since every layer places its rows from the same starting
  // position.
  stream.position = total;
  return {};
}

// The streams form the rows of one matrix, so each linear layer runs once for all of them. They
// may stand at different positions, as angles and caches are taken per stream.
void trunk_step(const SpeechModel& model, std::vector<StreamKv>& streams, LmWorkspace& ws, WorkerPool& pool,
                float* inputs, std::size_t stream_count) {
  const LanguageModel& lm = model.lm;
  const std::size_t d = lm.config.d_model, heads = lm.config.n_heads, w = lm.head_width, half = w / 2;
  if (stream_count > ws.streams || stream_count > streams.size() || inputs == nullptr) {
    broken_kv("step: stream count or input size mismatch");
  }
  for (std::size_t s = 0; s < stream_count; ++s) {
    if (streams[s].position + 1 > streams[s].capacity)
      broken_kv("KV cache overflow: capacity " + std::to_string(streams[s].capacity));
    // Score rows are ws.capacity floats long, so a longer history would run into the next head's
    // row.
    if (streams[s].position + 1 > ws.capacity) broken_kv("step: scratch too small for the KV cache");
  }
  const float scale = 1.0f / std::sqrt(static_cast<float>(w));
  for (std::size_t s = 0; s < stream_count; ++s) {
    rope_angles(lm.rope_freqs, streams[s].position, {ws.sin.data() + s * half, half}, {ws.cos.data() + s * half, half});
  }
  for (std::size_t li = 0; li < lm.weights.layers.size(); ++li) {
    const TrunkLayer& layer = lm.weights.layers[li];
    for (std::size_t s = 0; s < stream_count; ++s) {
      ops::layer_norm({inputs + s * d, d}, layer.norm_attn_weight, layer.norm_attn_bias, 1e-5f,
                      {ws.normed.data() + s * d, d});
      LayerKv& kv = streams[s].layers[li];
      // Refilled for every layer, since the jobs reach the cache only through these slots. filled
      // is copied as it was before this step.
      ws.slots[s] = {kv.keys.get(), kv.values.get(), streams[s].capacity, kv.filled};
    }
    linear_forward(layer.qkv, pool, ws.normed.data(), stream_count, ws.qkv.data(), nullptr, Activation::None);
    StepContext ctx{&ws, heads, d, w, half, scale};
    pool.parallel_for(stream_count * heads, &ctx, step_attention_job);
    // Raised once per stream, after the jobs, because all heads write to the same row index.
    for (std::size_t s = 0; s < stream_count; ++s) streams[s].layers[li].filled += 1;
    linear_forward(layer.attn_out, pool, ws.normed.data(), stream_count, ws.proj.data(), nullptr, Activation::None);
    ops::add_in_place({inputs, stream_count * d}, {ws.proj.data(), stream_count * d});
    for (std::size_t s = 0; s < stream_count; ++s) {
      ops::layer_norm({inputs + s * d, d}, layer.norm_ff_weight, layer.norm_ff_bias, 1e-5f,
                      {ws.normed.data() + s * d, d});
    }
    linear_forward(layer.ff_in, pool, ws.normed.data(), stream_count, ws.ff.data(), nullptr, Activation::GeluTanh);
    linear_forward(layer.ff_out, pool, ws.ff.data(), stream_count, ws.proj.data(), nullptr, Activation::None);
    ops::add_in_place({inputs, stream_count * d}, {ws.proj.data(), stream_count * d});
  }
  for (std::size_t s = 0; s < stream_count; ++s) streams[s].position += 1;
}

void apply_out_norm(const SpeechModel& model, const float* row, float* out) {
  const std::size_t d = model.lm.config.d_model;
  ops::layer_norm({row, d}, model.lm.weights.out_norm_weight, model.lm.weights.out_norm_bias, 1e-5f, {out, d});
}

// The conditioned row comes first and the unconditioned one second. With 2 and 1 and cfg = 3, the
// result is (2 - 1) * 3 + 1 = 4; cfg = 1 gives back the conditioned row. A single stream is copied
// and cfg is ignored.
void mix_guidance(const float* stream_hidden, std::size_t streams, std::size_t d, float cfg, float* hidden) {
  if (streams == 1) {
    std::memcpy(hidden, stream_hidden, d * sizeof(float));
    return;
  }
  const float* cond = stream_hidden;
  const float* uncond = stream_hidden + d;
  for (std::size_t i = 0; i < d; ++i) hidden[i] = (cond[i] - uncond[i]) * cfg + uncond[i];
}

// latent must not overlap noise, which is read again after latent has been written.
void latent_head(const SpeechModel& model, LmWorkspace& ws, WorkerPool& pool, const float* hidden, const float* noise,
                 float* latent) {
  const LatentHead& head = model.lm.weights.head;
  const std::size_t dim = model.lm.config.head_dim, z = model.lm.config.latent_dim;
  float* act = ws.cond.data();
  const LinearCall inputs[] = {{&head.cond_proj, hidden, act, head.cond_proj_bias.data()},
                               {&head.in_proj, noise, ws.x.data(), head.in_proj_bias.data()}};
  linear_forward_together(inputs, pool);
  ops::add_in_place({act, dim}, head.time_vector);
  ops::silu({act, dim});  // cond itself is not used further
  // Every block's modulation, and the output's, depend on the condition alone.
  std::array<LinearCall, kMaxLinearGroup> modulations;
  std::size_t pending = 0;
  const auto modulate = [&](const Linear& linear, float* output, const float* bias) {
    // A full group is run before its entries are reused. If a group held 4 calls, 6 blocks plus
    // the output would run as 4 and then 3. The last group is never empty, as the output's call is
    // always added.
    if (pending == modulations.size()) {
      linear_forward_together({modulations.data(), pending}, pool);
      pending = 0;
    }
    modulations[pending++] = {&linear, act, output, bias};
  };
  for (std::size_t i = 0; i < head.blocks.size(); ++i) {
    modulate(head.blocks[i].ada, ws.ada.data() + i * 3 * dim, head.blocks[i].ada_bias.data());
  }
  modulate(head.out_ada, ws.ada_out.data(), head.out_ada_bias.data());
  linear_forward_together({modulations.data(), pending}, pool);
  for (std::size_t i = 0; i < head.blocks.size(); ++i) {
    const HeadBlock& b = head.blocks[i];
    const float* ada = ws.ada.data() + i * 3 * dim;
    // Stored as shift, scale, gate, but ada_modulate() takes scale before shift.
    std::span<const float> shift(ada, dim), scale(ada + dim, dim), gate(ada + 2 * dim, dim);
    ops::layer_norm(ws.x, b.norm_weight, b.norm_bias, 1e-6f, ws.h);
    ops::ada_modulate(ws.h, scale, shift);
    linear_forward(b.fc1, pool, ws.h.data(), 1, ws.f.data(), b.fc1_bias.data(), Activation::Silu);
    linear_forward(b.fc2, pool, ws.f.data(), 1, ws.h.data(), b.fc2_bias.data(), Activation::None);
    // x carries the running sum from block to block, while h and f are scratch, so each block adds
    // only its gated change.
    ops::add_product_in_place(ws.x, ws.h, gate);
  }
  std::span<const float> shift(ws.ada_out.data(), dim), scale(ws.ada_out.data() + dim, dim);
  ops::layer_norm(ws.x, head.final_norm_weight, head.final_norm_bias, 1e-6f, ws.h);
  ops::ada_modulate(ws.h, scale, shift);
  linear_forward(head.out_linear, pool, ws.h.data(), 1, latent, head.out_linear_bias.data(), Activation::None);
  ops::add_in_place({latent, z}, {noise, z});
}

void draw_noise(std::array<std::uint64_t, 4>& rng, float temp, std::vector<float>& noise) {
  const float amplitude = std::sqrt(temp);
  const std::size_t z = noise.size();
  // Each pass makes two values from two draws. For an odd size the last sine is dropped but both
  // draws are still used: 5 values take 6 draws.
  for (std::size_t i = 0; i < z; i += 2) {
    const std::uint64_t x1 = ops::rng_next(rng), x2 = ops::rng_next(rng);
    // The top 24 bits fit a float exactly, giving a value from 0 up to but not including 1.
    const float u1 = static_cast<float>(x1 >> 40) * 0x1p-24f;
    const float u2 = static_cast<float>(x2 >> 40) * 0x1p-24f;
    // The logarithm of 0 is infinite, so 0 gets the radius of the smallest nonzero u1: sqrt(-2 *
    // ln(2^-24)), about 5.768.
    const float radius = u1 == 0.0f ? 5.7681074f : std::sqrt(-2.0f * std::log(u1));
    const float theta = u2 * 6.2831855f;
    noise[i] = std::cos(theta) * radius * amplitude;
    if (i + 1 < z) noise[i + 1] = std::sin(theta) * radius * amplitude;
  }
}

}  // namespace korvex
