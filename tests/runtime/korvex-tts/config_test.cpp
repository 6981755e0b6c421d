/*
 * Pins down how the runtime turns safetensors metadata into a ModelConfig and which configs it
 * accepts, comparing error texts word for word. Text goes through parsers for the two JSON objects
 * and the two decimal values; read_model_config joins the results, and validate_config then judges
 * the finished struct. Parsing and validation are separate stages, so a config can decode well and
 * still be refused. Cases sit in tables of input and expected message, and no state is shared
 * between tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "korvex-tts/config.h"
#include "model_writer.h"

namespace {

namespace w = korvex::writer;
using korvex::ModelConfig;

// Folds success into the text "ok", so one table can hold accepted and refused configs alike.
// Failures come from display(), which puts the error kind, such as "shape: ", before the message.
std::string validate(const ModelConfig& c) {
  auto r = korvex::validate_config(c);
  return r ? std::string("ok") : r.error().display();
}

// The metadata has no sample_rate or output_delay, so both fall back to defaults, as does each
// field absent from the empty objects. The blanks around the second object must not count as
// trailing characters.
TEST(Config, DefaultsFromEmptyObjects) {
  auto file = korvex::read_safetensors(
      w::safetensors({}, {{"format", "korvex-tts/1"}, {"lm_config", "{}"}, {"decoder_config", " {} "}}));
  ASSERT_TRUE(file);
  auto config = korvex::read_model_config(*file);
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(config->sample_rate, 24000u);
  EXPECT_EQ(config->output_delay, 720u);
  EXPECT_EQ(config->lm.d_model, 512u);
  EXPECT_EQ(config->lm.rope_max_period, 10000.0);
  // The upper clamp is ln 100, compared exactly, so the default must be this very double.
  EXPECT_EQ(config->decoder.logmag_max, 4.605170185988092);
  EXPECT_EQ(config->decoder.layer_scale_init, 1e-6);
  // Samples per frame are sample_rate * 2 / fps_x2 = 48000 / 50 = 960; with a hop of 240 that
  // gives 4 STFT frames.
  EXPECT_EQ(korvex::samples_per_frame(*config), 960u);
  EXPECT_EQ(korvex::stft_frames_per_frame(24000, 50, 240), 4u);
}

// The leading "format:" in the expected text is the error kind, not the metadata key of that name,
// which this file lacks too.
TEST(Config, MissingKeys) {
  auto file = korvex::read_safetensors(w::safetensors({}, {{"lm_config", "{}"}}));
  ASSERT_TRUE(file);
  auto config = korvex::read_model_config(*file);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().display(), "format: metadata key decoder_config missing");
}

TEST(Config, Decoding) {
  // A JSON array fills the fields by position, and those past its end keep their defaults. The 64
  // decodes without complaint and fails only in validation, where it must equal 2 * 24 = 48.
  auto arr = korvex::parse_lm_config("[64, 512]");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->latent_dim, 64u);
  EXPECT_EQ(arr->d_model, 512u);
  EXPECT_EQ(arr->n_layers, 6u);
  ModelConfig c;
  c.lm = *arr;
  EXPECT_EQ(validate(c), "shape: lm.latent_dim 64 must be twice decoder.latent_dim 24");

  // Unknown keys are skipped together with their nested values, and an integer is accepted where a
  // float is expected.
  auto extra = korvex::parse_lm_config("{\"dropout\": [0.1, {\"x\": null}], \"rope_max_period\": 10000}");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->rope_max_period, 10000.0);

  // For a bad value the column is that of its first character: in {"n_heads": 8.0} the 8 is
  // character 13. An integer field refuses 8.0 although it is whole, and 2^64, one past the u64
  // range, is treated as a float and refused for its type.
  const struct {
    const char* text;
    const char* message;
  } lm_errors[] = {
      {"{\"n_heads\": 8, \"n_heads\": 8}", "lm_config: duplicate field `n_heads` at line 1 column 27"},
      {"{\"n_heads\": 8.0}", "lm_config: invalid type: floating point `8.0`, expected u64 at line 1 column 13"},
      {"{\"n_heads\": -8}", "lm_config: invalid value: integer `-8`, expected u64 at line 1 column 13"},
      {"{\"n_heads\": 18446744073709551616}",
       "lm_config: invalid type: floating point `18446744073709551616`, expected u64 at line 1 column 13"},
      {"{\"rope_max_period\": \"x\"}", "lm_config: invalid type: string \"x\", expected f64 at line 1 column 21"},
      {"[1,2,3,4,5,6,7,8,9,10,11,12]",
       "lm_config: invalid length 12, expected struct LmConfig with at most 11 elements at line 1 column 1"},
      {"7", "lm_config: invalid type: integer `7`, expected struct LmConfig at line 1 column 1"},
      {"{} {}", "lm_config: trailing characters at line 1 column 4"},
      {"", "lm_config: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& e : lm_errors) {
    auto r = korvex::parse_lm_config(e.text);
    ASSERT_FALSE(r) << e.text;
    EXPECT_EQ(r.error().display(), std::string("format: ") + e.message);
  }
  auto dec = korvex::parse_decoder_config("{\"hop\": true}");
  ASSERT_FALSE(dec);
  // This compares the bare message, which lacks the "format: " prefix that display() adds.
  EXPECT_EQ(dec.error().message, "decoder_config: invalid type: boolean `true`, expected u64 at line 1 column 9");
  // The six values stop short of kernel, which keeps its default of 7. A count of 0 is fine for
  // the parser.
  auto dec_arr = korvex::parse_decoder_config("[24, 50, 384, 0, 384, 0]");
  ASSERT_TRUE(dec_arr);
  EXPECT_EQ(dec_arr->n_low, 0u);
  EXPECT_EQ(dec_arr->kernel, 7u);
}

// A leading plus is allowed, but blanks, a minus sign and a lone "+" are invalid digits, and empty
// text has a message of its own. The rate must fit 32 bits, so 4294967296 = 2^32 is the first
// value refused; the delay may use all 64. The message quotes the input with control characters
// escaped.
TEST(Config, DecimalTexts) {
  EXPECT_EQ(*korvex::parse_sample_rate("+24000"), 24000u);
  EXPECT_EQ(*korvex::parse_sample_rate("0"), 0u);
  EXPECT_EQ(*korvex::parse_output_delay("18446744073709551615"), UINT64_MAX);
  const struct {
    bool rate;
    const char* text;
    const char* message;
  } cases[] = {
      {true, " 24000", "sample_rate \" 24000\": invalid digit found in string"},
      {true, "4294967296", "sample_rate \"4294967296\": number too large to fit in target type"},
      {true, "", "sample_rate \"\": cannot parse integer from empty string"},
      {true, "+", "sample_rate \"+\": invalid digit found in string"},
      {true, "-1", "sample_rate \"-1\": invalid digit found in string"},
      {false, "18446744073709551616", "output_delay \"18446744073709551616\": number too large to fit in target type"},
      {false, "7\n", "output_delay \"7\\n\": invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto message =
        c.rate ? korvex::parse_sample_rate(c.text).error().message : korvex::parse_output_delay(c.text).error().message;
    EXPECT_EQ(message, c.message);
  }
}

// Each edit breaks or stretches one rule of the valid default config. Limits are tested on both
// sides where they are inclusive: an output_delay of 1920, two frames of 960, passes and 1921
// fails. An infinite RoPE period is accepted, while NaN, zero and an infinite clamp are not.
TEST(Config, ValidationRules) {
  const struct {
    void (*edit)(ModelConfig&);
    const char* message;
  } cases[] = {
      {[](ModelConfig&) {}, "ok"},
      {[](ModelConfig& c) { c.lm.n_heads = 0; }, "shape: lm.n_heads == 0"},
      {[](ModelConfig& c) { c.sample_rate = 0; }, "shape: sample_rate == 0"},
      {[](ModelConfig& c) {
         // Two fields are zero at once, which fixes the order of the checks: latent_dim is
         // reported before n_fft.
         c.decoder.n_fft = 0;
         c.lm.latent_dim = 0;
       },
       "shape: lm.latent_dim == 0"},
      {[](ModelConfig& c) {
         // Unlike the other sizes tested with 0, these may be zero: a decoder without low or high
         // blocks and a stream without delay are valid.
         c.decoder.n_low = 0;
         c.decoder.n_high = 0;
         c.output_delay = 0;
       },
       "ok"},
      {[](ModelConfig& c) { c.lm.n_heads = 7; }, "shape: lm.d_model not divisible by lm.n_heads"},
      {[](ModelConfig& c) { c.lm.n_heads = 512; }, "shape: attention head width must be even (RoPE pairs)"},
      {[](ModelConfig& c) { c.lm.head_time_dim = 255; }, "shape: lm.head_time_dim must be even"},
      {[](ModelConfig& c) { c.lm.rope_max_period = std::nan(""); },
       "shape: RoPE / time-embedding periods must be positive"},
      {[](ModelConfig& c) { c.lm.head_time_max_period = 0.0; },
       "shape: RoPE / time-embedding periods must be positive"},
      {[](ModelConfig& c) { c.lm.rope_max_period = INFINITY; }, "ok"},
      {[](ModelConfig& c) { c.lm.latent_dim = 47; }, "shape: lm.latent_dim 47 must be twice decoder.latent_dim 24"},
      {[](ModelConfig& c) { c.decoder.n_fft = 1000; }, "shape: decoder.n_fft 1000 is not a power of two"},
      {[](ModelConfig& c) { c.decoder.fps_x2 = 7; }, "shape: sample_rate * 2 not divisible by fps_x2"},
      {[](ModelConfig& c) { c.sample_rate = 44100; },
       "shape: decoder geometry: samples/frame 1764, hop 240, win 960, n_fft 1024"},
      {[](ModelConfig& c) { c.decoder.n_fft = 512; },
       "shape: decoder geometry: samples/frame 960, hop 240, win 960, n_fft 512"},
      {[](ModelConfig& c) { c.decoder.hop = 960; },
       "shape: decoder geometry: samples/frame 960, hop 960, win 960, n_fft 1024"},
      {[](ModelConfig& c) {
         // The tail is win - hop = 1440 - 240 = 1200 samples, more than the 960 of a frame. The
         // FFT grows as well because 1024 points cannot hold this window.
         c.decoder.win = 1440;
         c.decoder.n_fft = 2048;
       },
       "shape: overlap-add tail longer than one frame"},
      {[](ModelConfig& c) { c.decoder.logmag_min = c.decoder.logmag_max; }, "ok"},
      {[](ModelConfig& c) { c.decoder.logmag_min = 5.0; }, "shape: decoder log-magnitude clamp is not ordered"},
      {[](ModelConfig& c) { c.decoder.logmag_max = INFINITY; }, "shape: decoder log-magnitude clamp is not ordered"},
      {[](ModelConfig& c) { c.output_delay = 1920; }, "ok"},
      {[](ModelConfig& c) { c.output_delay = 1921; }, "shape: output_delay longer than one LM step"},
      // Sizes that would wrap around 64 bits are refused before anything is allocated.
      {[](ModelConfig& c) {
         // The head width stays 2^62 / 2^61 = 2, whole and even, so the divisibility rules pass
         // and the product 3 * 2^62 is what exceeds 64 bits.
         c.lm.d_model = 1ull << 62;
         c.lm.n_heads = 1ull << 61;
       },
       "shape: configuration size lm.d_model * 3 is too large"},
      {[](ModelConfig& c) { c.lm.vocab_size = UINT64_MAX; },
       "shape: configuration size lm.vocab_size + 1 is too large"},
      {[](ModelConfig& c) { c.lm.ff_mult = 1ull << 60; },
       "shape: configuration size lm.ff_mult * lm.d_model is too large"},
      {[](ModelConfig& c) { c.lm.head_time_dim = 1ull << 60; },
       "shape: configuration size of head time embedding is too large"},
  };
  // A fresh default config per case keeps one edit from leaking into the next.
  for (const auto& c : cases) {
    ModelConfig config;
    c.edit(config);
    EXPECT_EQ(validate(config), c.message);
  }
}

}  // namespace
