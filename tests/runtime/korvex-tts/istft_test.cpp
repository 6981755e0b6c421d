// The inverse STFT and overlap-add reconstruct a signal from its STFT.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "decoder.h"
#include "pool.h"

namespace {

TEST(InverseStft, ReconstructsAChirp) {
  korvex::ModelConfig config;  // n_fft 1024, win 960, hop 240, 960 samples per frame
  korvex::Decoder d;
  korvex::decoder_tables(d, config);
  korvex::DecoderState state = korvex::decoder_state_new(d, config.lm.latent_dim);
  korvex::WorkerPool pool(2);
  const std::size_t n = 1024, win = 960, hop = 240, bins = n / 2 + 1, steps = 4;
  const std::size_t frames_per_step = 8, total = steps * 2 * 960;

  // A chirp from 200 Hz to 3 kHz at 24 kHz, amplitude 0.5.
  std::vector<double> signal(total + win);
  for (std::size_t t = 0; t < signal.size(); ++t) {
    const double time = double(t) / 24000.0;
    signal[t] = 0.5 * std::sin(2 * M_PI * (200.0 * time + 0.5 * 7000.0 * time * time));
  }
  std::vector<double> cos_table(n), sin_table(n);
  for (std::size_t k = 0; k < n; ++k) {
    cos_table[k] = std::cos(2 * M_PI * double(k) / double(n));
    sin_table[k] = std::sin(2 * M_PI * double(k) / double(n));
  }
  std::vector<float> out;
  std::vector<float> step(2 * 960);
  for (std::size_t s = 0; s < steps; ++s) {
    // STFT frame F starts at sample F * hop; rows are log-magnitudes, then phases.
    for (std::size_t f = 0; f < frames_per_step; ++f) {
      const std::size_t start = (s * frames_per_step + f) * hop;
      float* row = state.head_out.data() + f * 2 * bins;
      for (std::size_t k = 0; k < bins; ++k) {
        double re = 0, im = 0;
        for (std::size_t l = 0; l < win; ++l) {
          const double x = signal[start + l] * d.window[l];
          const std::size_t idx = (k * l) % n;
          re += x * cos_table[idx];
          im -= x * sin_table[idx];
        }
        row[k] = static_cast<float>(std::log(std::hypot(re, im)));
        row[bins + k] = static_cast<float>(std::atan2(im, re));
      }
    }
    korvex::synthesize_frames(d, state, pool, 2, step.data());
    out.insert(out.end(), step.begin(), step.end());
  }
  // The first win - hop samples are the start-up of the overlap-add.
  double worst = 0;
  for (std::size_t t = win - hop; t < total; ++t) worst = std::max(worst, std::abs(out[t] - signal[t]));
  EXPECT_LT(worst, 1e-5);
}

TEST(InverseStft, ClampsAndSilentFrames) {
  korvex::ModelConfig config;
  korvex::Decoder d;
  korvex::decoder_tables(d, config);
  korvex::DecoderState state = korvex::decoder_state_new(d, config.lm.latent_dim);
  korvex::WorkerPool pool(1);
  const std::size_t bins = 513;
  // All phases 0 and equal log-magnitudes: an impulse at sample 0, which the
  // window removes; every frame adds nothing.
  for (std::size_t f = 0; f < 8; ++f) {
    float* row = state.head_out.data() + f * 2 * bins;
    for (std::size_t k = 0; k < bins; ++k) {
      row[k] = 50.0f;  // clamped to ln 100
      row[bins + k] = 0.0f;
    }
  }
  std::vector<float> step(1920);
  korvex::synthesize_frames(d, state, pool, 2, step.data());
  for (float v : step) EXPECT_NEAR(v, 0.0f, 1e-3);

  // The imaginary parts of the DC and Nyquist bins never count: phases p
  // and -p there give the same samples.
  std::vector<float> rows(8 * 2 * bins);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = std::sin(0.37f * static_cast<float>(i));
  std::vector<float> a(1920), b(1920);
  for (int sign : {1, -1}) {
    korvex::decoder_state_reset(state);
    std::copy(rows.begin(), rows.end(), state.head_out.begin());
    for (std::size_t f = 0; f < 8; ++f) {
      state.head_out[f * 2 * bins + bins] *= sign;
      state.head_out[f * 2 * bins + 2 * bins - 1] *= sign;
    }
    korvex::synthesize_frames(d, state, pool, 2, (sign == 1 ? a : b).data());
  }
  EXPECT_EQ(a, b);
}

}  // namespace
