/*
 * Decodes latent frames into audio samples step by step, carrying enough context that consecutive
 * steps join into one continuous signal. decode_step runs the input through the low-rate blocks,
 * widens each frame into several high-rate ones, runs the high-rate blocks and the head, and hands
 * the spectra to synthesize_frames for the inverse STFT and overlap-add. The convolution
 * histories, the overlap tail and the STFT frame count in DecoderState link one step to the next,
 * so steps of a stream must run in order on one state. decoder_tables has to fill the Decoder
 * before a state is sized from it.
 */
#include "decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "korvex-ops/ops.h"
#include "pool.h"

namespace korvex {
namespace {

// A wrong buffer size is a caller's mistake and not bad input, so it stops the process before
// anything is written out of bounds.
[[noreturn]] void broken(const std::string& what) {
  ops::fatal(("decoder buffers are sized at construction: " + what).c_str());
}

// Depthwise convolution and LayerNorm of a block, one job per frame.
struct BlockContext {
  // Shared by the jobs of one block. They all read the window, but job f writes just row f of
  // dw_out and normed, so they need no locking.
  const ConvNextBlock* block;
  const float* window;
  float* dw_out;
  float* normed;
  std::size_t width;
  std::size_t kernel;
};

// Multiply-adds below which a loop is not split (as for linear layers).
constexpr std::size_t kSmallWork = 32768;

void dwconv_norm_job(void* context, std::size_t f) noexcept {
  const auto& c = *static_cast<BlockContext*>(context);
  const std::size_t w = c.width;
  std::span<float> dw(c.dw_out + f * w, w);
  // Reads kernel rows starting at row f. As the window begins with kernel - 1 history rows, the
  // last row read is new frame f and no later frame is seen: with kernel 7, job 0 reads six
  // history rows and the first new one.
  ops::causal_conv1d({c.window + f * w, c.kernel * w}, c.block->dw_weight, c.block->dw_bias, w, c.kernel, c.kernel, dw);
  ops::layer_norm(dw, c.block->norm_weight, c.block->norm_bias, 1e-5f, {c.normed + f * w, w});
}

void convnext_block_forward(const ConvNextBlock& block, float* frames, std::size_t n, std::size_t width,
                            std::size_t kernel, std::vector<float>& history, DecoderState& s, WorkerPool& pool) {
  // Needs a kernel of at least 1, which validate_config ensures; a kernel of 1 keeps no history.
  const std::size_t keep = kernel - 1;
  // Window: history then the new frames; the history keeps the newest k - 1.
  std::memcpy(s.window.data(), history.data(), keep * width * sizeof(float));
  std::memcpy(s.window.data() + keep * width, frames, n * width * sizeof(float));
  // Copying from the window also works when a step has fewer frames than the history. With kernel
  // 7 and n 2 the window has 8 rows, and rows 2 to 7 are kept: four old and two new. These are the
  // block's inputs, taken before frames is updated below.
  std::memcpy(history.data(), s.window.data() + n * width, keep * width * sizeof(float));
  BlockContext ctx{&block, s.window.data(), s.dw_out.data(), s.normed.data(), width, kernel};
  // A step's few frames are far less work than handing them to the workers
  // costs; like a small linear layer, they stay on the caller.
  if (n * width * kernel < kSmallWork) {
    for (std::size_t f = 0; f < n; ++f) dwconv_norm_job(&ctx, f);
  } else {
    // ctx lives on this stack frame, so the jobs must be finished when the call returns.
    pool.parallel_for(n, &ctx, dwconv_norm_job);
  }
  linear_forward(block.pw1, pool, s.normed.data(), n, s.expanded.data(), block.pw1_bias.data(), Activation::GeluErf);
  linear_forward(block.pw2, pool, s.expanded.data(), n, s.pw2_out.data(), block.pw2_bias.data(), Activation::None);
  // frames still holds the block's input here, so adding the output scaled by gamma forms the
  // residual connection in place.
  for (std::size_t f = 0; f < n; ++f) {
    ops::add_product_in_place({frames + f * width, width}, block.gamma, {s.pw2_out.data() + f * width, width});
  }
}

struct IstftContext {
  const Decoder* decoder;
  DecoderState* state;
};

void istft_frame_job(void* context, std::size_t f) noexcept {
  const auto& c = *static_cast<IstftContext*>(context);
  const Decoder& d = *c.decoder;
  IstftScratch& s = c.state->istft[f];
  const std::size_t bins = d.fft.n / 2 + 1;
  // A head row holds the log-magnitudes of all bins followed by their phases, which is why the
  // phase of bin i is at bins + i.
  const float* row = c.state->head_out.data() + f * 2 * bins;
  const float lo = static_cast<float>(d.config.logmag_min), hi = static_cast<float>(d.config.logmag_max);
  for (std::size_t i = 0; i < bins; ++i) {
    const float v = row[i];
    const float mag = std::exp(v < lo ? lo : (v > hi ? hi : v));  // NaN stays NaN
    s.cos[i] = std::cos(row[bins + i]);
    s.sin[i] = std::sin(row[bins + i]);
    s.bins[i] = {s.cos[i] * mag, mag * s.sin[i]};
  }
  // The first and last bins, at zero and half the sampling frequency, must be real for the
  // spectrum of a real signal, whatever phase the head predicted.
  s.bins[0].im = 0.0f;
  s.bins[bins - 1].im = 0.0f;
  fft::inverse_real_fft(s.bins, s.fft, s.out, d.fft);
  // Samples past win stay unwindowed when the FFT is longer, but overlap-add reads the first win
  // alone.
  for (std::size_t l = 0; l < d.config.win; ++l) s.out[l] *= d.window[l];
}

void overlap_add_step(const Decoder& d, DecoderState& s, std::size_t frames, float* out) {
  const std::size_t hop = d.config.hop, win = d.config.win, c = d.samples_per_frame, u = d.stft_frames_per_frame;
  const std::size_t tail = win - hop;
  for (std::size_t e = 0; e < frames; ++e) {
    // The work area spans one frame plus the tail. With hop 480, win 1920 and four STFT frames,
    // the last starts at 1440 and ends at 3360, which is 1920 + 1440.
    std::fill(s.ola_work.begin(), s.ola_work.end(), 0.0f);
    for (std::size_t k = 0; k < u; ++k) {
      const float* src = s.istft[e * u + k].out.data();
      float* dst = s.ola_work.data() + k * hop;
      for (std::size_t l = 0; l < win; ++l) dst[l] += src[l];
    }
    if (hop != win) {
      for (std::size_t l = 0; l < tail; ++l) s.ola_work[l] += s.ola_tail[l];
    }
    // Samples from c on still lack the contributions of the next frame, so they are saved before
    // the work area is cleared again.
    std::memcpy(s.ola_tail.data(), s.ola_work.data() + c, tail * sizeof(float));
    for (std::size_t j = 0; j < c; ++j) {
      // t counts samples since the stream started. The first win - hop of them are covered by
      // fewer windows than later ones and have their own divisors; after that the divisor repeats
      // every hop.
      const std::uint64_t t = hop * s.stft_frames + j;
      out[e * c + j] = t < tail ? s.ola_work[j] / d.ola_start[t] : s.ola_work[j] / d.ola_steady[t % hop];
    }
    s.stft_frames += u;
  }
}

}  // namespace

DecoderState decoder_state_new(const Decoder& d, std::uint64_t lm_latent_dim) {
  DecoderState s;
  const DecoderConfig& c = d.config;
  // A validated config gives 2 here, since the LM latent is twice the decoder's; the lower bound
  // keeps the buffers non-empty.
  s.max_frames = std::max<std::uint64_t>(1, lm_latent_dim / c.latent_dim);
  const std::size_t e = s.max_frames, u = d.stft_frames_per_frame, k = c.kernel;
  // Both stages share the block scratch, so it is sized for the wider stage and for the high frame
  // count, the larger of the two.
  const std::size_t wide = std::max(c.d_low, c.d_high);
  const std::size_t high_frames = e * u;
  const std::size_t bins = d.fft.n / 2 + 1;
  // Each block filters a different signal and so has its own history. Zeros stand for the frames
  // before the stream begins.
  for (std::size_t i = 0; i < d.low.size(); ++i) s.low_history.emplace_back((k - 1) * c.d_low, 0.0f);
  for (std::size_t i = 0; i < d.high.size(); ++i) s.high_history.emplace_back((k - 1) * c.d_high, 0.0f);
  s.low_frames.assign(e * c.d_low, 0.0f);
  s.high_frames.assign(high_frames * c.d_high, 0.0f);
  s.window.assign(wide * (high_frames + k - 1), 0.0f);
  s.dw_out.assign(wide * high_frames, 0.0f);
  s.normed.assign(wide * high_frames, 0.0f);
  s.pw2_out.assign(wide * high_frames, 0.0f);
  s.expanded.assign(c.expand * wide * high_frames, 0.0f);
  s.head_in.assign(c.d_high * high_frames, 0.0f);
  s.head_out.assign(high_frames * 2 * bins, 0.0f);
  // One scratch per STFT frame, because the inverse transforms run in parallel.
  s.istft.resize(high_frames);
  for (auto& scratch : s.istft) {
    scratch.cos.assign(bins, 0.0f);
    scratch.sin.assign(bins, 0.0f);
    scratch.bins.assign(bins, {});
    scratch.fft.assign(d.fft.n, {});
    scratch.out.assign(d.fft.n, 0.0f);
  }
  s.ola_tail.assign(c.win - c.hop, 0.0f);
  s.ola_work.assign(c.win + d.samples_per_frame - c.hop, 0.0f);
  return s;
}

std::optional<std::uint64_t> decoder_state_bytes(const Decoder& d, std::uint64_t lm_latent_dim) {
  const DecoderConfig& c = d.config;
  const std::uint64_t e = std::max<std::uint64_t>(1, lm_latent_dim / c.latent_dim);
  const std::uint64_t wide = std::max(c.d_low, c.d_high), bins = d.fft.n / 2 + 1;
  // Once set, the flag stays set, so the sums below may go on with wrapped values; the result is
  // discarded at the end. Sizes are counted in floats and turned into bytes last.
  bool overflow = false;
  const auto mul = [&](std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    overflow |= __builtin_mul_overflow(a, b, &r);
    return r;
  };
  const auto add = [&](std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    overflow |= __builtin_add_overflow(a, b, &r);
    return r;
  };
  const std::uint64_t high = mul(e, d.stft_frames_per_frame);
  std::uint64_t floats =
      add(mul(d.low.size(), mul(c.kernel - 1, c.d_low)), mul(d.high.size(), mul(c.kernel - 1, c.d_high)));
  floats = add(floats, mul(e, c.d_low));
  floats = add(floats, mul(high, c.d_high));
  floats = add(floats, mul(wide, add(high, c.kernel - 1)));
  // dw_out, normed and pw2_out have the same size.
  floats = add(floats, mul(3, mul(wide, high)));
  floats = add(floats, mul(c.expand, mul(wide, high)));
  floats = add(floats, mul(c.d_high, high));
  floats = add(floats, mul(high, mul(2, bins)));
  // Per STFT frame: cos, sin and bins (4 floats per bin), the 64-bit work
  // area and the output (5 floats per FFT point).
  floats = add(floats, mul(high, add(mul(4, bins), mul(5, d.fft.n))));
  floats = add(floats, add(c.win, d.samples_per_frame));
  const std::uint64_t bytes = mul(floats, 4);
  if (overflow) return std::nullopt;
  return bytes;
}

void decoder_state_reset(DecoderState& s) {
  for (auto& h : s.low_history) std::fill(h.begin(), h.end(), 0.0f);
  for (auto& h : s.high_history) std::fill(h.begin(), h.end(), 0.0f);
  std::fill(s.ola_tail.begin(), s.ola_tail.end(), 0.0f);
  // Returns the divisors to their start-up values, which match the cleared tail. The remaining
  // buffers are rewritten in each step before they are read, so they need no clearing.
  s.stft_frames = 0;
}

void decode_step(const Decoder& d, DecoderState& s, WorkerPool& pool, const std::vector<float>& input,
                 std::vector<float>& out) {
  const DecoderConfig& c = d.config;
  const std::size_t dl = c.latent_dim;
  // The upper bound matters because all buffers were sized for max_frames; a shorter step is fine
  // and uses the front of them.
  if (input.size() % dl != 0 || input.empty() || input.size() / dl > s.max_frames) {
    broken("decoder input has " + std::to_string(input.size()) +
           " values, expected 1..=" + std::to_string(s.max_frames) + " frames of " + std::to_string(dl));
  }
  const std::size_t e = input.size() / dl;
  // The output is never resized here; the caller provides the exact length.
  if (out.size() != e * d.samples_per_frame) {
    broken("decoder output buffer has " + std::to_string(out.size()) + " samples, expected " +
           std::to_string(e * d.samples_per_frame));
  }
  const std::size_t u = d.stft_frames_per_frame, n_high = e * u;
  linear_forward(d.in_proj, pool, input.data(), e, s.low_frames.data(), d.in_proj_bias.data(), Activation::None);
  for (std::size_t i = 0; i < d.low.size(); ++i) {
    convnext_block_forward(d.low[i], s.low_frames.data(), e, c.d_low, c.kernel, s.low_history[i], s, pool);
  }
  // Each low frame gives U consecutive high frames.
  linear_forward(d.up, pool, s.low_frames.data(), e, s.high_frames.data(), d.up_bias.data(), Activation::None);
  for (std::size_t i = 0; i < d.high.size(); ++i) {
    convnext_block_forward(d.high[i], s.high_frames.data(), n_high, c.d_high, c.kernel, s.high_history[i], s, pool);
  }
  // The normalised rows go to a separate buffer, which the head then reads.
  for (std::size_t f = 0; f < n_high; ++f) {
    ops::layer_norm({s.high_frames.data() + f * c.d_high, c.d_high}, d.head_norm_weight, d.head_norm_bias, 1e-5f,
                    {s.head_in.data() + f * c.d_high, c.d_high});
  }
  linear_forward(d.head, pool, s.head_in.data(), n_high, s.head_out.data(), d.head_bias.data(), Activation::None);
  synthesize_frames(d, s, pool, e, out.data());
}

void synthesize_frames(const Decoder& d, DecoderState& s, WorkerPool& pool, std::size_t frames, float* out) {
  IstftContext ctx{&d, &s};
  // The transforms are independent and can run in any order, but overlap-add passes a tail from
  // frame to frame and therefore runs afterwards on the caller.
  pool.parallel_for(frames * d.stft_frames_per_frame, &ctx, istft_frame_job);
  overlap_add_step(d, s, frames, out);
}

void decoder_tables(Decoder& d, const ModelConfig& config) {
  const DecoderConfig& c = config.decoder;
  const std::size_t win = c.win, hop = c.hop;
  constexpr double kTwoPi = 6.283185307179586;
  d.window.resize(win);
  // A periodic Hann window: dividing by win and not win - 1 gives 0, 0.5, 1, 0.5 for win 4, which
  // overlaps evenly at regular hops.
  for (std::size_t l = 0; l < win; ++l) {
    d.window[l] =
        static_cast<float>(0.5 - 0.5 * std::cos((static_cast<double>(l) * kTwoPi) / static_cast<double>(win)));
  }
  std::vector<float> q(win);
  // The envelope sums squared windows, the usual normalisation when the window is applied in both
  // analysis and synthesis.
  for (std::size_t l = 0; l < win; ++l) q[l] = d.window[l] * d.window[l];
  const float floor = 1e-8f;
  d.ola_start.resize(win - hop);
  for (std::size_t i = 0; i < win - hop; ++i) {
    float sum = 0.0f;
    // Adds the windows that have started by sample i. With hop 480, sample 1000 gets q[1000],
    // q[520] and q[40].
    for (std::size_t k = 0; k * hop <= i; ++k) sum += q[i - k * hop];
    // window[0] is 0, so the very first sum is 0 and the floor prevents a division by zero.
    d.ola_start[i] = sum < floor ? floor : sum;
  }
  d.ola_steady.resize(hop);
  for (std::size_t i = 0; i < hop; ++i) {
    float sum = 0.0f;
    // Starts with the oldest window, as the start-up sum does, so that rounding follows the same
    // order. For hop 480 and win 1920 it adds q[i + 1440] down to q[i].
    for (std::size_t k = win / hop; k-- > 0;) sum += q[i + k * hop];
    d.ola_steady[i] = sum < floor ? floor : sum;
  }
  // decoder_state_new takes its buffer sizes from the plan, the derived counts and the config copy
  // set here.
  d.fft = fft::fft_plan_new(c.n_fft);
  d.stft_frames_per_frame = stft_frames_per_frame(config.sample_rate, c.fps_x2, c.hop);
  d.samples_per_frame = samples_per_frame(config);
  d.sample_rate = config.sample_rate;
  d.config = c;
}

}  // namespace korvex
