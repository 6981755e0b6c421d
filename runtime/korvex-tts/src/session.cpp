/*
 * Turns a text into speech chunk by chunk for one voice. session_new checks the options and sizes
 * the working buffers, session_start encodes the text and runs its prefix through the language
 * model, and next_chunk then hands out audio until it returns nothing. A step decodes the current
 * latent to samples while the trunk already prepares the next one. The flags started, done,
 * finishing and latent_ready carry the progress between calls, and the large buffers pass from a
 * dying session to the next one through the model.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "korvex-ops/ops.h"
#include "session_state.h"
#include "text.h"

namespace korvex {
namespace {

// The shortest decimal form of a float, as in "-0.5", "NaN" or "inf".
std::string float_text(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Fixed notation writes a tiny float with its leading zeros, which stays below 50 characters, so
  // 64 bytes hold any finite value.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// True for an empty text as well. A byte sequence that is not UTF-8 counts as content, so such a
// text is not called blank.
bool is_blank(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const text::Decoded d = text::decode_utf8(text, pos);
    if (!d.valid || !text::is_white_space(d.code_point)) return false;
    pos += d.length;
  }
  return true;
}

// Returns false on overflow. The factors are passed by value, so a caller may give the same
// variable as a factor and as out, as the chain in session_new does.
bool checked_mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// The largest KV cache (keys and values of every layer and stream) a session
// may ask for.
constexpr std::uint64_t kMaxKvBytes = std::uint64_t{4} << 30;

// KV caches are allocated for whole blocks of positions (never zeroed, so
// the positions beyond a text cost no memory), which lets the next texts of
// about the same length reuse them.
constexpr std::uint64_t kCapacityBlock = 512;

// Rounds up to whole blocks: 700 required positions become 1024. The cap is the worst case whose
// size session_new has checked, so rounding cannot take a cache past the 4 GiB limit.
std::uint64_t cache_capacity(std::uint64_t required, std::uint64_t max_frames) {
  const std::uint64_t rounded = (required + kCapacityBlock - 1) / kCapacityBlock * kCapacityBlock;
  return std::max(required, std::min(rounded, max_frames + kMaxPrefixRows + 2));
}

}  // namespace

SessionState::~SessionState() {
  // A session that got no model has nothing worth keeping. The model is held by plain pointer and
  // is locked here, so it must outlive its sessions.
  if (!model) return;
  auto spare = std::make_shared<SessionBuffers>();
  spare->streams = std::move(streams);
  spare->workspace = std::move(workspace);
  spare->decoder = std::move(decoder);
  std::lock_guard lock(model->spare_mutex);
  // There is one spare slot: when several sessions end, the buffers of the last one stay and
  // replace those before.
  model->spare_buffers = std::move(spare);
}

// Defined here, where SessionState is complete, because destroying the pointer to it needs the
// full type.
SynthesisSession::SynthesisSession() = default;
SynthesisSession::SynthesisSession(SynthesisSession&&) noexcept = default;
SynthesisSession& SynthesisSession::operator=(SynthesisSession&&) noexcept = default;
SynthesisSession::~SynthesisSession() = default;

Result<SynthesisSession> session_new(const SpeechModel& model, const VoiceLatents& voice,
                                     const SessionOptions& options) {
  const LmConfig& lm = model.config.lm;
  if (voice.width != lm.latent_dim) {
    return EngineError::invalid("voice latents have width " + std::to_string(voice.width) + ", the model expects " +
                                std::to_string(lm.latent_dim));
  }
  if (!std::isfinite(options.temp) || options.temp < 0.0f) {
    return EngineError::invalid("temp " + float_text(options.temp) + " must be finite and >= 0");
  }
  if (!std::isfinite(options.cfg)) return EngineError::invalid("cfg must be finite");
  if (options.max_frames < 1) return EngineError::invalid("max_frames must be at least 1");
  const std::uint64_t voice_frames = voice.values.size() / lm.latent_dim;
  if (voice.values.size() % lm.latent_dim != 0) {
    return EngineError::invalid("voice latents length " + std::to_string(voice.values.size()) + " not a multiple of " +
                                std::to_string(lm.latent_dim));
  }
  // Two rows go to the start markers of voice and latent. Equality is refused too, since at least
  // one row must be left for a text token.
  if (voice_frames + 2 >= kMaxPrefixRows) {
    return EngineError::invalid("voice prompt of " + std::to_string(voice_frames) +
                                " frames is longer than the limit of " + std::to_string(kMaxPrefixRows) +
                                " prefix rows");
  }
  // Guidance with cfg 1 needs no second opinion, so one stream is enough. Any other value adds an
  // unconditioned stream with its own KV cache.
  const std::size_t streams = options.cfg != 1.0f ? 2 : 1;
  // The cache a start may need at most, in checked arithmetic: an absurd
  // max_frames is refused here rather than failing an allocation later.
  std::uint64_t worst_capacity = 0, kv_bytes = 0;
  // The factor 2 * 4 stands for keys and values of four bytes each. For example 2048 positions,
  // width 1024, 24 layers and two streams give 768 MiB. The chain stops at the first overflow, so
  // a wrapped product is not compared with the limit.
  const bool fits = !__builtin_add_overflow(options.max_frames, kMaxPrefixRows + 2, &worst_capacity) &&
                    checked_mul(worst_capacity, lm.d_model, kv_bytes) && checked_mul(kv_bytes, lm.n_layers, kv_bytes) &&
                    checked_mul(kv_bytes, 2 * 4 * streams, kv_bytes) && kv_bytes <= kMaxKvBytes;
  if (!fits) {
    return EngineError::invalid("max_frames " + std::to_string(options.max_frames) +
                                " is too large: the KV cache would pass 4 GiB");
  }

  set_thread_count(model, options.threads);
  SynthesisSession session;
  session.state = std::make_unique<SessionState>();
  SessionState& s = *session.state;
  s.model = &model;
  s.options = options;
  s.stream_count = streams;
  // The caches are sized by the first start, which knows the text's length,
  // unless the previous session on this model left some behind.
  std::shared_ptr<SessionBuffers> spare;
  {
    // Moving the pointer out empties the slot under the lock, so two sessions created at the same
    // time cannot end up with the same buffers.
    std::lock_guard lock(model.spare_mutex);
    spare = std::move(model.spare_buffers);
  }
  if (spare) {
    s.streams = std::move(spare->streams);
    s.workspace = std::move(spare->workspace);
    s.decoder = std::move(spare->decoder);
  } else {
    s.decoder = decoder_state_new(model.decoder, lm.latent_dim);
  }
  // A spare may come from a session with another stream count: a surplus cache is dropped here,
  // and a missing one is added for session_start to size.
  s.streams.resize(streams);
  s.voice_values = voice.values;
  const std::size_t d = lm.d_model, z = lm.latent_dim, c = model.decoder.samples_per_frame;
  s.hidden.assign(d, 0.0f);
  s.stream_hidden.assign(streams * d, 0.0f);
  s.noise.assign(z, 0.0f);
  s.latent.assign(z, 0.0f);
  s.decoder_input.assign(z, 0.0f);
  s.trunk_input.assign(streams * d, 0.0f);
  // Both buffers have the same size, so a whole decoder step fits into the chunk even when nothing
  // is skipped.
  s.step_output.assign(2 * c, 0.0f);
  s.chunk_buffer.assign(2 * c, 0.0f);
  s.rng = ops::seed_rng(options.seed);
  return session;
}

// Can be called again on the same session for another text. Refusals before done is set change
// nothing, so a text already under way can still be read to its end.
Result<void> session_start(SynthesisSession& session, std::string_view text) {
  if (!session.state) return EngineError::invalid("the session was not created by session_new");
  SessionState& s = *session.state;
  const SpeechModel& model = *s.model;
  const LmConfig& lm = model.config.lm;
  const LmWeights& w = model.lm.weights;
  if (text.empty() || is_blank(text)) return EngineError::invalid("empty input: the text is blank");
  const std::vector<std::uint32_t> ids = encode(model.tokenizer, text);
  if (ids.empty()) return EngineError::invalid("empty input: the text produced no tokens");
  const std::uint64_t voice_frames = s.voice_values.size() / lm.latent_dim;
  // One row for bos_voice, then the voice frames, the tokens and one row for bos_latent: 40 tokens
  // and 125 voice frames make 167 rows.
  const std::uint64_t prefix_rows = ids.size() + voice_frames + 2;
  if (prefix_rows > kMaxPrefixRows) {
    return EngineError::invalid("text too long: " + std::to_string(ids.size()) + " tokens and " +
                                std::to_string(voice_frames) + " voice frames make " + std::to_string(prefix_rows) +
                                " prefix rows, at most " + std::to_string(kMaxPrefixRows));
  }

  // The prefill's tables grow with the square of the prompt: bounded too.
  constexpr std::uint64_t kMaxPrefillBytes = std::uint64_t{1} << 30;
  const auto prefill = prefill_bytes(lm, 0, prefix_rows);
  if (!prefill || *prefill > kMaxPrefillBytes) {
    return EngineError::invalid("text too long: the prefill of " + std::to_string(prefix_rows) +
                                " rows would need more than 1 GiB");
  }

  // From here on a failure leaves the session ended, never half-started.
  s.done = true;
  s.finishing = false;
  // Room for the prefix and for all frames that may follow, so the caches need not grow while
  // stepping. With 500 frames and 167 rows it is 669, which rounds up to 1024.
  const std::uint64_t required = s.options.max_frames + prefix_rows + 2;
  const std::uint64_t capacity = cache_capacity(required, s.options.max_frames);
  // A cache that is large enough keeps its memory and just has its counters set back; its old
  // contents are not cleared.
  for (StreamKv& stream : s.streams) {
    if (stream.capacity < required) {
      stream = stream_kv_new(lm, capacity);
    } else {
      for (LayerKv& layer : stream.layers) layer.filled = 0;
    }
    stream.position = 0;
  }
  if (s.workspace.capacity < required || s.workspace.streams < s.stream_count) {
    s.workspace = lm_workspace_new(lm, s.stream_count, capacity);
  }
  decoder_state_reset(s.decoder);
  // Seeding again at each start makes the noise sequence depend on the seed alone, not on texts
  // spoken before.
  s.rng = ops::seed_rng(s.options.seed);
  // The first output_delay samples are dropped from the chunks, and session_step gives back the
  // same number of zeros as the tail, so the total length still matches the decoded frames.
  s.samples_to_skip = model.config.output_delay;
  s.frames_emitted = 0;
  s.latent_ready = false;
  const std::shared_ptr<WorkerPool> pool = current_pool(model);

  const std::size_t d = lm.d_model, z = lm.latent_dim;
  if (s.voice_values.size() % z != 0) {
    return EngineError::invalid("voice latents length " + std::to_string(s.voice_values.size()) +
                                " not a multiple of " + std::to_string(z));
  }
  s.prefix.resize(prefix_rows * d, 0.0f);
  if (s.prefix.size() != prefix_rows * d) return EngineError::invalid("prefix buffer has the wrong size");
  float* row = s.prefix.data();
  std::memcpy(row, w.bos_voice.data(), d * sizeof(float));
  for (std::uint64_t v = 0; v < voice_frames; ++v) {
    row += d;
    linear_vec(w.voice_proj, {s.voice_values.data() + v * z, z}, {row, d});
  }
  for (std::uint32_t id : ids) {
    row += d;
    if (id > lm.vocab_size) {
      return EngineError::invalid("token id " + std::to_string(id) + " outside the table (vocab " +
                                  std::to_string(lm.vocab_size) + ")");
    }
    // A half-precision table is widened value by value; a float table can be copied row by row.
    if (w.text_embed.is_f16()) {
      const std::uint16_t* src = std::get<0>(w.text_embed.weight).words.get() + static_cast<std::size_t>(id) * d;
      for (std::size_t i = 0; i < d; ++i) row[i] = ops::f16_to_f32(src[i]);
    } else {
      std::memcpy(row, std::get<1>(w.text_embed.weight).data() + static_cast<std::size_t>(id) * d, d * sizeof(float));
    }
  }
  row += d;
  linear_vec(w.latent_in, w.bos_latent, {row, d});
  if (auto r = lm_prefill(model, {s.prefix.data(), prefix_rows * d}, prefix_rows, s.streams[0], s.workspace, *pool);
      !r) {
    return r;
  }
  // The last row belongs to bos_latent, the position from which the first frame is made. It must
  // be read before the second stream reuses the prefix buffer.
  apply_out_norm(model, s.prefix.data() + (prefix_rows - 1) * d, s.stream_hidden.data());
  // The unconditioned stream sees just the two start markers, without voice or text. They
  // overwrite the front of the prefix buffer, which has at least three rows because one token is
  // certain.
  if (s.stream_count == 2) {
    float* uncond = s.prefix.data();
    std::memcpy(uncond, w.bos_voice.data(), d * sizeof(float));
    linear_vec(w.latent_in, w.bos_latent, {uncond + d, d});
    if (auto r = lm_prefill(model, {uncond, 2 * d}, 2, s.streams[1], s.workspace, *pool); !r) return r;
    apply_out_norm(model, uncond + d, s.stream_hidden.data() + d);
  }
  mix_guidance(s.stream_hidden.data(), s.stream_count, d, s.options.cfg, s.hidden.data());
  s.started = true;
  s.done = false;
  return {};
}

namespace {

// Draws the noise of the next frame.
void draw_frame_noise(SessionState& s) {
  // At temp 0 the noise is all zeros and the generator does not advance.
  if (s.options.temp > 0.0f) {
    draw_noise(s.rng, s.options.temp, s.noise);
  } else {
    std::fill(s.noise.begin(), s.noise.end(), 0.0f);
  }
}

}  // namespace

// Needs a started session that is not done, with the noise already drawn unless latent_ready or
// finishing is set; next_chunk sees to both.
std::optional<std::span<const float>> session_step(SessionState& s) {
  const SpeechModel& model = *s.model;
  const std::size_t delay = model.config.output_delay;
  if (s.finishing) {
    s.done = true;
    s.finishing = false;
    std::fill(s.chunk_buffer.begin(), s.chunk_buffer.begin() + static_cast<std::ptrdiff_t>(delay), 0.0f);
    return std::span<const float>(s.chunk_buffer.data(), delay);
  }
  const std::shared_ptr<WorkerPool> pool = current_pool(model);
  const LmWeights& w = model.lm.weights;
  const std::size_t d = model.config.lm.d_model;
  // The latent is missing just on the first step of a text. Later steps find it made by the
  // advance lane of the step before.
  if (!s.latent_ready) latent_head(model, s.workspace, *pool, s.hidden.data(), s.noise.data(), s.latent.data());
  s.latent_ready = false;
  // The end is judged on the hidden state of the frame about to be spoken, so a latent already
  // made for it is thrown away.
  const float logit = ops::dot(w.eos_weight, s.hidden) + w.eos_bias;
  if (logit > s.options.eos_threshold) {
    // After some audio the call goes on to the tail; it recurses once, as the finishing branch
    // returns at once. An end before the first frame yields no audio and no tail.
    if (s.frames_emitted > 0) {
      s.finishing = true;
      return session_step(s);
    }
    s.done = true;
    return std::nullopt;
  }
  // The decoder gets its own scaled copy, since advance overwrites s.latent with the next frame
  // while decode is still reading its input.
  for (std::size_t i = 0; i < s.latent.size(); ++i)
    s.decoder_input[i] = s.latent[i] * w.latent_std[i] + w.latent_mean[i];
  s.frames_emitted += 1;
  // The next frame's trunk position and latent need only this latent, not
  // its audio: the two run side by side.
  auto decode = [&](WorkerPool& lane) noexcept {
    decode_step(model.decoder, s.decoder, lane, s.decoder_input, s.step_output);
  };
  // The last allowed frame needs no successor, so it is decoded alone and the next call returns
  // the tail. With max_frames 3 the fourth call gives the tail and the fifth nothing.
  if (s.frames_emitted < s.options.max_frames) {
    auto advance = [&](WorkerPool& lane) noexcept {
      // All streams are fed the same latent; they differ just in the prefix they were started
      // with.
      for (std::size_t k = 0; k < s.stream_count; ++k)
        linear_vec(w.latent_in, s.latent, {s.trunk_input.data() + k * d, d});
      trunk_step(model, s.streams, s.workspace, lane, s.trunk_input.data(), s.stream_count);
      for (std::size_t k = 0; k < s.stream_count; ++k) {
        apply_out_norm(model, s.trunk_input.data() + k * d, s.stream_hidden.data() + k * d);
      }
      mix_guidance(s.stream_hidden.data(), s.stream_count, d, s.options.cfg, s.hidden.data());
      draw_frame_noise(s);
      latent_head(model, s.workspace, lane, s.hidden.data(), s.noise.data(), s.latent.data());
      s.latent_ready = true;
    };
    pool->beside(advance, decode);
  } else {
    decode(*pool);
    s.finishing = true;
  }
  const std::size_t total = s.step_output.size();
  // A delay longer than one step spreads over several: 1000 samples with steps of 480 skip 480,
  // 480 and 40. A fully skipped step returns an empty span, which does not mean the end.
  const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(s.samples_to_skip, total));
  s.samples_to_skip -= skip;
  std::memcpy(s.chunk_buffer.data(), s.step_output.data() + skip, (total - skip) * sizeof(float));
  // The span points into the session's own buffer, so the next step overwrites it.
  return std::span<const float>(s.chunk_buffer.data(), total - skip);
}

std::optional<std::span<const float>> next_chunk(SynthesisSession& session) {
  if (!session.state) return std::nullopt;
  SessionState& s = *session.state;
  if (!s.started || s.done) return std::nullopt;
  // Needed for the first step alone; afterwards the noise was drawn together with the latent.
  if (!s.finishing && !s.latent_ready) draw_frame_noise(s);
  return session_step(s);
}

// Keeps its value after the end until the next start resets it, and is 0 for a session without
// state.
std::uint64_t frames_emitted(const SynthesisSession& session) {
  return session.state ? session.state->frames_emitted : 0;
}

}  // namespace korvex
