// Model loading and weight binding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "korvex-ops/ops.h"
#include "korvex-tts/engine.h"
#include "model.h"
#include "model_writer.h"

namespace {

namespace w = korvex::writer;

// Serialises the parts and parses them again, so a test covers reading, tokenizer loading and
// binding in one go. A null tokenizer means the one in the parts. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value.
korvex::Result<korvex::SpeechModelPtr> load(const w::ModelParts& parts, const w::Bytes* tokenizer = nullptr) {
  auto file = korvex::read_safetensors(w::safetensors(parts.tensors, parts.metadata));
  EXPECT_TRUE(file) << file.error().display();
  auto tok = korvex::load_tokenizer(tokenizer ? *tokenizer : parts.tokenizer);
  EXPECT_TRUE(tok) << tok.error().display();
  return korvex::load_model(std::move(*file), std::move(*tok));
}

// Returns "ok" when the model loads, so an unexpected success shows up as a readable mismatch.
std::string load_error(const w::ModelParts& parts, const w::Bytes* tokenizer = nullptr) {
  auto model = load(parts, tokenizer);
  return model ? std::string("ok") : model.error().display();
}

// The reference points into parts.tensors, so edits change the model about to be written. It stays
// valid only while no tensor is added or removed.
w::Tensor& tensor(w::ModelParts& parts, const std::string& name) {
  auto it =
      std::find_if(parts.tensors.begin(), parts.tensors.end(), [&](const w::Tensor& t) { return t.name == name; });
  EXPECT_NE(it, parts.tensors.end()) << name;
  return *it;
}

// Matches by prefix: "decoder.up." drops every tensor below that name, while a full name drops
// that tensor and any whose name begins with it.
void erase(w::ModelParts& parts, const std::string& prefix) {
  std::erase_if(parts.tensors, [&](const w::Tensor& t) { return t.name.starts_with(prefix); });
}

TEST(ModelLoading, LoadsEveryTestShape) {
  for (const auto& recipe : {w::tiny_model_recipe(), w::odd_model_recipe(), w::pooled_model_recipe()}) {
    auto model = load(w::random_model_parts(recipe));
    ASSERT_TRUE(model) << model.error().display();
    EXPECT_EQ(korvex::model_config(**model).sample_rate, recipe.config.sample_rate);
  }
}

TEST(ModelLoading, FormatConfigAndTokenizerChecks) {
  const auto base = w::random_model_parts(w::tiny_model_recipe());
  const struct {
    std::string key, value;
    std::string message;
  } metadata_cases[] = {
      {"format", "other/1", "format: weights format \"other/1\", this runtime reads \"korvex-tts/1\""},
      {"format", "korvex-tts/1 ", "format: weights format \"korvex-tts/1 \", this runtime reads \"korvex-tts/1\""},
      {"lm_config", "{\"n_heads\": 0}", "shape: lm.n_heads == 0"},
      {"decoder_config", "[1,2", "format: decoder_config: EOF while parsing a list at line 1 column 4"},
      {"sample_rate", "24k", "format: sample_rate \"24k\": invalid digit found in string"},
  };
  // Each case changes one key in a copy of a loadable model, so the message can come only from
  // that key.
  for (const auto& c : metadata_cases) {
    auto parts = base;
    parts.metadata[c.key] = c.value;
    EXPECT_EQ(load_error(parts), c.message);
  }
  auto no_format = base;
  no_format.metadata.erase("format");
  EXPECT_EQ(load_error(no_format), "format: metadata key format missing");
  auto no_lm = base;
  no_lm.metadata.erase("lm_config");
  EXPECT_EQ(load_error(no_lm), "format: metadata key lm_config missing");

  // A tokenizer of the wrong size fails before any tensor is looked up.
  auto empty = base;
  // With no tensors left, the next check to fail must be the tensor lookup. Seeing the tokenizer
  // message with 299 pieces, and the missing tensor with the matching tokenizer, proves the order.
  empty.tensors.clear();
  const auto small = w::tokenizer_for(299);
  EXPECT_EQ(load_error(empty, &small), "shape: tokenizer has 299 pieces, the model expects 300");
  EXPECT_EQ(load_error(empty), "shape: missing tensor lm.trunk.layers.0.norm_attn.weight");

  // Absent sample_rate and output_delay take their defaults: at 24000 Hz
  // the tiny decoder needs 24 STFT frames per decoder frame.
  auto defaults = base;
  // The expected 384 rows are 24 STFT frames times the width 16; the file holds 64, which is 4
  // frames at the recipe's own rate.
  defaults.metadata.erase("sample_rate");
  EXPECT_EQ(load_error(defaults), "shape: tensor decoder.up.weight: shape [64, 16], expected [384, 16]");
  // The tensors of this recipe fit the default rate, so the model still loads with both keys gone.
  auto pooled = w::random_model_parts(w::pooled_model_recipe());
  pooled.metadata.erase("sample_rate");
  pooled.metadata.erase("output_delay");
  auto model = load(pooled);
  ASSERT_TRUE(model);
  EXPECT_EQ(korvex::model_config(**model).sample_rate, 24000u);
  EXPECT_EQ(korvex::model_config(**model).output_delay, 720u);
}

TEST(ModelLoading, TensorShapes) {
  const auto base = w::random_model_parts(w::tiny_model_recipe());
  auto embed = base;
  // One row is missing: the embedding needs 301, one more than the 300 pieces. The data shrinks
  // with the shape, at 4 bytes per F32 value, so that the byte count still matches and the error
  // comes from binding.
  tensor(embed, "lm.text_embed.weight").shape = {300, 32};
  tensor(embed, "lm.text_embed.weight").data.resize(300 * 32 * 4);
  EXPECT_EQ(load_error(embed), "shape: tensor lm.text_embed.weight: shape [300, 32], expected [301, 32]");
  auto eos = base;
  // The element count is unchanged here and in the bias case below; only the number of dimensions
  // differs, and that alone must be refused.
  tensor(eos, "lm.eos.weight").shape = {32};
  EXPECT_EQ(load_error(eos), "shape: tensor lm.eos.weight: shape [32], expected [1, 32]");
  auto bias = base;
  tensor(bias, "lm.trunk.layers.1.norm_ff.bias").shape = {1, 32};
  EXPECT_EQ(load_error(bias), "shape: tensor lm.trunk.layers.1.norm_ff.bias: shape [1, 32], expected [32]");
  // The first missing tensor of the decoder is reported only after every
  // language-model tensor bound.
  auto decoder = base;
  // Both groups are missing but decoder.high is the one named, so the high blocks are bound before
  // decoder.up.
  erase(decoder, "decoder.up.");
  erase(decoder, "decoder.high.");
  EXPECT_EQ(load_error(decoder), "shape: missing tensor decoder.high.0.dw.weight");
  auto head = base;
  erase(head, "decoder.head.bias");
  EXPECT_EQ(load_error(head), "shape: missing tensor decoder.head.bias");
  // With no low or high blocks no such tensor is looked up.
  auto recipe = w::tiny_model_recipe();
  recipe.config.decoder.n_low = 0;
  recipe.config.decoder.n_high = 0;
  auto bare = w::random_model_parts(recipe);
  auto bare_model = load(bare);
  ASSERT_TRUE(bare_model) << bare_model.error().display();
  EXPECT_TRUE((*bare_model)->decoder.low.empty());
  EXPECT_TRUE((*bare_model)->decoder.high.empty());
}

// Writes recognisable values into chosen tensors and reads them back from the bound model,
// covering storage type, widening and memory order.
TEST(ModelLoading, BindingKeepsPrecisionAndReorders) {
  auto parts = w::random_model_parts(w::tiny_model_recipe());  // F32 matrices
  // An F16 qkv keeps its words; eos bias is the single value; F16 vectors widen exactly.
  auto& qkv = tensor(parts, "lm.trunk.layers.0.attn.qkv.weight");
  std::vector<float> values(96 * 32);
  // The values repeat every 97 elements, which is no multiple of the row length 32, so
  // neighbouring rows differ and a shifted row would be noticed.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.001f * static_cast<float>(i % 97) - 0.04f;
  qkv.dtype = "F16";
  qkv.data = w::f16_bytes(values);
  tensor(parts, "lm.eos.bias").data = w::f32_bytes({-3.5f});
  auto& mean = tensor(parts, "lm.latent_mean");
  w::Bytes words;
  // The half-precision patterns are the smallest subnormal 2^-24, then 1, plus infinity and minus
  // infinity: the cases where widening is easiest to get wrong.
  const std::uint16_t special[] = {0x0001, 0x3C00, 0x7C00, 0xFC00};
  for (int i = 0; i < 16; ++i) {
    // The low byte goes first, since safetensors data is little-endian.
    words.push_back(static_cast<std::uint8_t>(special[i % 4]));
    words.push_back(static_cast<std::uint8_t>(special[i % 4] >> 8));
  }
  mean.dtype = "F16";
  mean.data = words;
  auto& dw = tensor(parts, "decoder.low.0.dw.weight");  // [16, 1, 3]
  std::vector<float> taps(48);
  for (int i = 0; i < 48; ++i) taps[i] = static_cast<float>(i);
  dw.data = w::f32_bytes(taps);

  auto model = load(parts);
  ASSERT_TRUE(model) << model.error().display();
  const auto& lm = (*model)->lm.weights;
  ASSERT_TRUE(lm.layers[0].qkv.is_f16());
  // std::get throws if the variant holds the other type, which is why is_f16() is asserted first.
  const auto half = std::get<0>(lm.layers[0].qkv.weight).span();
  for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(half[i], korvex::ops::f32_to_f16(values[i]));
  // The storage type is decided per matrix: this one stays F32 beside an F16 qkv in the same
  // layer.
  EXPECT_FALSE(lm.layers[0].attn_out.is_f16());
  EXPECT_EQ(lm.eos_bias, -3.5f);
  EXPECT_EQ(lm.latent_mean[0], std::ldexp(1.0f, -24));
  EXPECT_EQ(lm.latent_mean[1], 1.0f);
  EXPECT_EQ(lm.latent_mean[2], INFINITY);
  EXPECT_EQ(lm.latent_mean[3], -INFINITY);
  // Tap-major: dw_weight[t * D + ch] = file[ch * k + t].
  const auto& block = (*model)->decoder.low[0];
  // Every tap has a distinct value, so a wrong order cannot pass. For t = 1 and ch = 2, slot 1 *
  // 16 + 2 = 18 must hold 2 * 3 + 1 = 7.
  for (int t = 0; t < 3; ++t)
    for (int ch = 0; ch < 16; ++ch) ASSERT_EQ(block.dw_weight[t * 16 + ch], static_cast<float>(ch * 3 + t));
  EXPECT_EQ(lm.head.final_norm_weight, std::vector<float>(32, 1.0f));
  EXPECT_EQ(lm.head.final_norm_bias, std::vector<float>(32, 0.0f));
  EXPECT_EQ(lm.head.time_vector.size(), 32u);
}

TEST(ModelLoading, TimeEmbeddingOfAConstant) {
  // fc2 all zero and its bias constant: y is constant, the variance 0, so
  // the output is y * scale / sqrt(1e-5).
  auto parts = w::random_model_parts(w::tiny_model_recipe());
  for (const char* p : {"lm.head.time_embed.0", "lm.head.time_embed.1"}) {
    // Zero weights cancel whatever the earlier layers produce, so only the bias of 0.5 reaches the
    // norm.
    tensor(parts, std::string(p) + ".fc2.weight").data = w::f32_bytes(std::vector<float>(32 * 32, 0.0f));
    tensor(parts, std::string(p) + ".fc2.bias").data = w::f32_bytes(std::vector<float>(32, 0.5f));
    tensor(parts, std::string(p) + ".norm.scale").data = w::f32_bytes(std::vector<float>(32, 2.0f));
  }
  auto model = load(parts);
  ASSERT_TRUE(model);
  // Here c is about 316.23, and e equals it because 0.5 * 2 = 1. Averaging the two equal
  // embeddings gives e again. The steps are written in float and in this order because the test
  // asks for exact equality; 31 is the sample variance divisor for 32 values.
  const float c = 1.0f / std::sqrt(0.0f / 31.0f + 0.00001f);
  const float e = (0.5f * 2.0f) * c;
  for (float v : (*model)->lm.weights.head.time_vector) EXPECT_EQ(v, (e + e) * 0.5f);
}

TEST(ModelLoading, DecoderBuffersAreBoundedBeforeAnySession) {
  korvex::ModelConfig config;
  korvex::Decoder d;
  korvex::decoder_tables(d, config);
  // Default-made blocks are enough, as the size estimate is made without loading any weights.
  for (int i = 0; i < 8; ++i) d.high.emplace_back();
  for (int i = 0; i < 2; ++i) d.low.emplace_back();
  const auto bytes = korvex::decoder_state_bytes(d, 48);
  ASSERT_TRUE(bytes);
  EXPECT_LT(*bytes, 1u << 24);  // a few MiB for the shipped shape
  // Frames per step and FFT size taken from a hostile file: refused by size
  // or by overflow, never allocated.
  d.stft_frames_per_frame = 1ull << 24;
  // The estimate for 2^24 frames still fits 64 bits and comes back as a number above 1 GiB. With
  // 2^62 the arithmetic would overflow, so the result is empty instead of a small wrapped value.
  EXPECT_GT(*korvex::decoder_state_bytes(d, 48), 1ull << 30);
  d.stft_frames_per_frame = 1ull << 62;
  EXPECT_FALSE(korvex::decoder_state_bytes(d, 48));
}

TEST(ModelLoading, DefaultShapeTables) {
  korvex::ModelConfig config;
  korvex::Decoder d;
  korvex::decoder_tables(d, config);
  EXPECT_EQ(d.samples_per_frame, 960u);
  EXPECT_EQ(d.stft_frames_per_frame, 4u);
  ASSERT_EQ(d.window.size(), 960u);
  // The window is 0 at its first sample and peaks at exactly 1 in the middle, sample 480 of 960.
  EXPECT_EQ(d.window[0], 0.0f);
  EXPECT_EQ(d.window[480], 1.0f);
  // Holds the sums of squared windows for the win - hop = 720 samples before the overlap is
  // complete. The first four would be below 1e-8 and are raised to that floor, which keeps a
  // division by them finite. At 240 only the first window counts, 0.5^2 = 0.25; at 480 it peaks
  // and the second adds 0.25, giving 1.25.
  ASSERT_EQ(d.ola_start.size(), 720u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.ola_start[i], 1e-8f);
  EXPECT_GT(d.ola_start[4], 1e-8f);
  EXPECT_FLOAT_EQ(d.ola_start[240], 0.25f);
  EXPECT_FLOAT_EQ(d.ola_start[480], 1.25f);
  // Once four windows overlap the sums repeat every hop, so 240 values are enough, each close to
  // 1.5.
  ASSERT_EQ(d.ola_steady.size(), 240u);
  for (float v : d.ola_steady) EXPECT_NEAR(v, 1.5f, 2e-7f);
  EXPECT_EQ(d.fft.twiddles.size(), 512u);
  EXPECT_EQ(d.fft.bit_reverse.size(), 1024u);

  // The smallest transform: two points need one twiddle, and bit reversal leaves their order
  // alone.
  config.decoder.n_fft = 2;
  config.decoder.hop = 1;
  config.decoder.win = 2;
  korvex::Decoder two;
  korvex::decoder_tables(two, config);
  EXPECT_EQ(two.fft.twiddles.size(), 1u);
  EXPECT_EQ(two.fft.bit_reverse, (std::vector<std::size_t>{0, 1}));

  // Rotary frequencies of the default trunk: 32 values from 1 down.
  auto model = load(w::random_model_parts(w::pooled_model_recipe()));
  ASSERT_TRUE(model);
  // A head width of 32 has 16 rotary pairs, with frequency i equal to 10000^(-2i / 32). It runs
  // from 1 at i = 0 down to about 0.000178 at i = 15.
  const auto& freqs = (*model)->lm.rope_freqs;
  EXPECT_EQ((*model)->lm.head_width, 32u);
  ASSERT_EQ(freqs.size(), 16u);
  EXPECT_EQ(freqs[0], 1.0f);
  EXPECT_NEAR(freqs[15], std::pow(10000.0, -30.0 / 32.0), 1e-6);
}

}  // namespace
