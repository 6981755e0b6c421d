// Random-weight models in the engine's formats.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "korvex-ops/ops.h"
#include "korvex-tts/engine.h"
#include "model_writer.h"
#include "session_state.h"

namespace korvex::writer {
namespace {

// 17 significant digits let any double read back exactly, where std::to_string would keep just six
// decimals.
std::string number(double v) {
  std::ostringstream out;
  out.precision(17);
  out << v;
  return out.str();
}

// Draws all values from one generator seeded by the recipe, so the order of calls is part of the
// result: adding or moving a tensor changes the values of those drawn after it. It holds a
// reference to the recipe, which must outlive it.
class Builder {
 public:
  Builder(const ModelRecipe& recipe) : recipe_(recipe), rng_(recipe.seed) {}

  // The bound 1/sqrt(in) keeps outputs at a similar size whatever the width: each weight has
  // variance 1/(3 in), so a sum over in inputs of unit variance has variance about 1/3. For in =
  // 64 the weights lie within ±0.125.
  void linear(const std::string& name, std::uint64_t out, std::uint64_t in) {
    const float a = 1.0f / std::sqrt(static_cast<float>(in));
    matrix(name, {out, in}, uniform(out * in, -a, a));
  }
  void vector(const std::string& name, std::uint64_t n, float center, float spread) {
    std::vector<float> v = uniform(n, center - spread, center + spread);
    tensors_.push_back({name, "F32", {n}, f32_bytes(v)});
  }
  // The caller must pass as many values as the product of the shape; this is not checked here.
  void matrix(const std::string& name, std::vector<std::uint64_t> shape, const std::vector<float>& values) {
    tensors_.push_back(
        {name, recipe_.f16 ? "F16" : "F32", std::move(shape), recipe_.f16 ? f16_bytes(values) : f32_bytes(values)});
  }
  std::vector<float> uniform(std::uint64_t n, float lo, float hi) {
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng_);
    return v;
  }
  std::vector<Tensor>& tensors() { return tensors_; }

 private:
  const ModelRecipe& recipe_;
  std::mt19937_64 rng_;
  std::vector<Tensor> tensors_;
};

// The reference points into the vector and is valid only until the vector grows. A missing name
// throws, since the caller asks for tensors that the generator itself wrote.
Tensor& tensor_named(std::vector<Tensor>& tensors, std::string_view name) {
  for (Tensor& t : tensors) {
    if (t.name == name) return t;
  }
  throw std::logic_error("no tensor " + std::string(name));
}

// The guided hidden state that each step of the service's first attempt at
// the text tests for the end of speech: steps 0 ... frames.
std::vector<std::vector<float>> hidden_states(const ModelParts& parts, const ModelRecipe& recipe) {
  // Packs the parts and reads them back through the engine's own loaders, so the states come from
  // the weights as stored, including any rounding to half precision.
  auto file = read_safetensors(safetensors(parts.tensors, parts.metadata));
  auto tokenizer = load_tokenizer(parts.tokenizer);
  auto voice = read_npy_voice(parts.voice);
  if (!file || !tokenizer || !voice) throw std::logic_error("generated model does not read back");
  auto model = load_model(std::move(*file), std::move(*tokenizer));
  if (!model) throw std::logic_error("generated model does not load: " + model.error().display());
  SessionOptions options;  // the service's, with speech that never ends by itself
  // The loop below pulls speech_frames + 1 chunks, one for each step from 0 to speech_frames, so a
  // smaller limit would end the speech before the last state is taken.
  options.max_frames = recipe.speech_frames + 1;
  // The head in the parts is still the random one at this point, and no logit can exceed an
  // infinite threshold.
  options.eos_threshold = INFINITY;
  auto session = session_new(**model, *voice, options);
  if (!session || !session_start(*session, recipe.speech_text)) throw std::logic_error("calibration text not spoken");
  std::vector<std::vector<float>> states;
  for (std::uint64_t k = 0; k <= recipe.speech_frames; ++k) {
    // Copied before next_chunk is called, so states[k] is the state after k chunks; states[0] is
    // the one session_start leaves.
    states.push_back(session->state->hidden);
    if (!next_chunk(*session)) throw std::logic_error("calibration speech ended early");
  }
  return states;
}

// The end-of-speech weights w of least norm with w . h_k = -1 for the steps
// before the last and +1 for the last: with the bias at the service's
// threshold, the logit stays 1 below it until the last step passes it by 1.
// (More dimensions than steps: the hidden states are independent.)
void fit_end_of_speech(ModelParts& parts, const ModelRecipe& recipe) {
  // Needs complete parts, as the model is loaded and run to get the states. n is speech_frames + 1
  // and d is the width of one state.
  const auto states = hidden_states(parts, recipe);
  const std::size_t n = states.size(), d = states[0].size();
  // Normal equations over the states, G a = t, by Gauss-Jordan elimination
  // with partial pivoting; w = sum a_k h_k.
  std::vector<std::vector<double>> g(n, std::vector<double>(n + 1));
  // Fills the n by n matrix of dot products, with the targets in an extra column n. For
  // speech_frames = 3 the targets are -1, -1, -1, 1. Sums are in double because forming dot
  // products of the states magnifies rounding errors in the solution.
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      double dot = 0;
      for (std::size_t c = 0; c < d; ++c) dot += double(states[i][c]) * states[j][c];
      g[i][j] = dot;
    }
    g[i][n] = i + 1 < n ? -1.0 : 1.0;
  }
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < n; ++r) {
      if (std::abs(g[r][col]) > std::abs(g[pivot][col])) pivot = r;
    }
    std::swap(g[col], g[pivot]);
    // A pivot this small means that some state is nearly a combination of the others, as must
    // happen when there are more steps than dimensions. Dividing by it would give useless weights.
    if (std::abs(g[col][col]) < 1e-12) throw std::runtime_error("end-of-speech head: hidden states not independent");
    // Clears the column above the pivot as well as below, which leaves a diagonal matrix and makes
    // back-substitution unnecessary.
    for (std::size_t r = 0; r < n; ++r) {
      if (r == col) continue;
      const double f = g[r][col] / g[col][col];
      // Starts at col because the pivot row is already zero to the left of it; runs to n so the
      // target column follows along.
      for (std::size_t c = col; c <= n; ++c) g[r][c] -= f * g[col][c];
    }
  }
  std::vector<float> w(d, 0.0f);
  for (std::size_t c = 0; c < d; ++c) {
    double sum = 0;
    // Rows were never scaled to a unit diagonal, so the coefficient a_k is the target column
    // divided by the diagonal entry.
    for (std::size_t k = 0; k < n; ++k) sum += g[k][n] / g[k][k] * states[k][c];
    w[c] = static_cast<float>(sum);
  }
  // With the bias equal to the default threshold, the test logit > threshold comes down to the
  // sign of w . h.
  const float bias = SessionOptions{}.eos_threshold;
  for (std::size_t k = 0; k < n; ++k) {
    // Checks the fit again in single precision with the engine's dot product, since w was rounded
    // to float. Only the last step may come out above the bias.
    const float logit = ops::dot(w, states[k]) + bias;
    if ((logit > bias) != (k + 1 == n))
      throw std::runtime_error("end-of-speech head: fit misses step " + std::to_string(k));
  }
  // Replaces only the bytes. The shape and dtype stay right because both tensors are created as
  // F32 whatever the recipe's f16 says, and w has the same d elements.
  tensor_named(parts.tensors, "lm.eos.weight").data = f32_bytes(w);
  tensor_named(parts.tensors, "lm.eos.bias").data = f32_bytes({bias});
}

}  // namespace

// The list starts with the unknown piece at position 0 and the byte pieces at 1 to 256, so normal
// pieces begin at 257. A vocabulary of 300 therefore has 43 normal pieces.
Bytes tokenizer_for(std::uint64_t vocab) {
  TokenizerRecipe recipe;
  recipe.byte_fallback = true;
  recipe.pieces.push_back({"<unk>", 0.0f, 2});
  auto bytes = byte_pieces();
  recipe.pieces.insert(recipe.pieces.end(), bytes.begin(), bytes.end());
  // UTF-8 for U+2581, the mark SentencePiece uses in place of a space; a piece that begins with it
  // starts a word.
  const std::string mark = "\xE2\x96\x81";
  std::vector<std::string> normal = {mark};
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,!?;:'\"-()";
  for (char c : letters) normal.push_back(std::string(1, c));
  for (char c : std::string("abcdefghijklmnopqrstuvwxyz")) normal.push_back(mark + c);
  const std::string common = "etaoinshrdlu";
  for (char a : common)
    for (char b : common) normal.push_back(std::string{a, b});
  for (char a : common)
    for (char b : common)
      for (char c : common) normal.push_back(mark + a + b + c);
  std::uint64_t serial = 0;
  while (recipe.pieces.size() < vocab) {
    // The list above holds 1972 pieces: the mark, 73 characters, 26 marked letters, 144 pairs and
    // 1728 marked triples. Beyond that, unique fillers such as "w1972" make up the count.
    std::string text = serial < normal.size() ? normal[serial] : "w" + std::to_string(serial);
    // Scores fall steadily with position, from -1.0 for serial 0 to -2.0 for serial 100, so no two
    // neighbours tie.
    const float score = -1.0f - 0.01f * static_cast<float>(serial);
    recipe.pieces.push_back({text, score, 1});
    ++serial;
  }
  // Shortens the list only when vocab is below 257; otherwise the loop has stopped at exactly
  // vocab pieces.
  recipe.pieces.resize(vocab);  // a tiny vocabulary keeps a prefix of the list
  return tokenizer_model(recipe);
}

std::string lm_config_json(const LmConfig& c) {
  return "{\"latent_dim\":" + std::to_string(c.latent_dim) + ",\"d_model\":" + std::to_string(c.d_model) +
         ",\"n_layers\":" + std::to_string(c.n_layers) + ",\"n_heads\":" + std::to_string(c.n_heads) +
         ",\"ff_mult\":" + std::to_string(c.ff_mult) + ",\"rope_max_period\":" + number(c.rope_max_period) +
         ",\"vocab_size\":" + std::to_string(c.vocab_size) + ",\"head_dim\":" + std::to_string(c.head_dim) +
         ",\"head_depth\":" + std::to_string(c.head_depth) + ",\"head_time_dim\":" + std::to_string(c.head_time_dim) +
         ",\"head_time_max_period\":" + number(c.head_time_max_period) + "}";
}

// A bare array without names, so position alone tells the values apart; the order here must not
// change.
std::string decoder_config_json(const DecoderConfig& c) {
  return "[" + std::to_string(c.latent_dim) + "," + std::to_string(c.fps_x2) + "," + std::to_string(c.d_low) + "," +
         std::to_string(c.n_low) + "," + std::to_string(c.d_high) + "," + std::to_string(c.n_high) + "," +
         std::to_string(c.expand) + "," + std::to_string(c.kernel) + "," + std::to_string(c.hop) + "," +
         std::to_string(c.win) + "," + std::to_string(c.n_fft) + "," + number(c.layer_scale_init) + "," +
         number(c.mag_bias_init) + "," + number(c.logmag_min) + "," + number(c.logmag_max) + "]";
}

// Builds the language model tensors, then the decoder's, then the voice, all from one random
// stream. The end-of-speech fit comes last because it runs the finished model.
ModelParts random_model_parts(const ModelRecipe& recipe) {
  const LmConfig& lm = recipe.config.lm;
  const DecoderConfig& dc = recipe.config.decoder;
  const std::uint64_t d = lm.d_model, h = lm.head_dim, l = lm.latent_dim;
  Builder b(recipe);
  for (std::uint64_t i = 0; i < lm.n_layers; ++i) {
    const std::string p = "lm.trunk.layers." + std::to_string(i);
    b.vector(p + ".norm_attn.weight", d, 1.0f, 0.1f);
    b.vector(p + ".norm_attn.bias", d, 0.0f, 0.1f);
    b.linear(p + ".attn.qkv.weight", 3 * d, d);
    b.linear(p + ".attn.out.weight", d, d);
    b.vector(p + ".norm_ff.weight", d, 1.0f, 0.1f);
    b.vector(p + ".norm_ff.bias", d, 0.0f, 0.1f);
    b.linear(p + ".ff_in.weight", lm.ff_mult * d, d);
    b.linear(p + ".ff_out.weight", d, lm.ff_mult * d);
  }
  for (std::uint64_t i = 0; i < lm.head_depth; ++i) {
    const std::string p = "lm.head.blocks." + std::to_string(i);
    b.vector(p + ".norm.weight", h, 1.0f, 0.1f);
    b.vector(p + ".norm.bias", h, 0.0f, 0.1f);
    b.linear(p + ".ada.weight", 3 * h, h);
    b.vector(p + ".ada.bias", 3 * h, 0.0f, 0.1f);
    b.linear(p + ".fc1.weight", h, h);
    b.vector(p + ".fc1.bias", h, 0.0f, 0.1f);
    b.linear(p + ".fc2.weight", h, h);
    b.vector(p + ".fc2.bias", h, 0.0f, 0.1f);
  }
  for (int j = 0; j < 2; ++j) {
    const std::string p = "lm.head.time_embed." + std::to_string(j);
    b.linear(p + ".fc1.weight", h, lm.head_time_dim);
    b.vector(p + ".fc1.bias", h, 0.0f, 0.1f);
    b.linear(p + ".fc2.weight", h, h);
    b.vector(p + ".fc2.bias", h, 0.0f, 0.1f);
    b.vector(p + ".norm.scale", h, 1.0f, 0.1f);
  }
  b.linear("lm.head.cond_proj.weight", h, d);
  b.vector("lm.head.cond_proj.bias", h, 0.0f, 0.1f);
  b.linear("lm.head.in_proj.weight", h, l);
  b.vector("lm.head.in_proj.bias", h, 0.0f, 0.1f);
  b.linear("lm.head.out.ada.weight", 2 * h, h);
  b.vector("lm.head.out.ada.bias", 2 * h, 0.0f, 0.1f);
  b.linear("lm.head.out.linear.weight", l, h);
  b.vector("lm.head.out.linear.bias", l, 0.0f, 0.1f);
  // One row more than the tokenizer has pieces: 301 rows for a vocabulary of 300.
  b.matrix("lm.text_embed.weight", {lm.vocab_size + 1, d}, b.uniform((lm.vocab_size + 1) * d, -1.0f, 1.0f));
  b.vector("lm.bos_voice", d, 0.0f, 1.0f);
  b.linear("lm.voice_proj.weight", d, l);
  b.vector("lm.bos_latent", l, 0.0f, 1.0f);
  b.linear("lm.latent_in.weight", d, l);
  b.vector("lm.latent_mean", l, 0.0f, 0.1f);
  // Ranges from 0.8 to 1.2, so no deviation is zero or negative.
  b.vector("lm.latent_std", l, 1.0f, 0.2f);
  b.vector("lm.out_norm.weight", d, 1.0f, 0.1f);
  b.vector("lm.out_norm.bias", d, 0.0f, 0.1f);
  // Added directly rather than through matrix(), which would store it as F16 when the recipe asks
  // for that; fit_end_of_speech later writes F32 bytes over it.
  b.tensors().push_back(
      {"lm.eos.weight", "F32", {1, d}, f32_bytes(b.uniform(d, -recipe.eos_weight_scale, recipe.eos_weight_scale))});
  b.tensors().push_back({"lm.eos.bias", "F32", {1}, f32_bytes({recipe.eos_bias})});

  // The number of hops in one decoder frame. fps_x2 is twice the frame rate, hence the factor 2:
  // the tiny shape has 2 * 4000 / 50 = 160 samples per frame, and 160 / 40 = 4 hops. Both
  // divisions truncate, so a shape should divide evenly.
  const std::uint64_t u = (2 * static_cast<std::uint64_t>(recipe.config.sample_rate) / dc.fps_x2) / dc.hop;
  // Two values for each of the n_fft / 2 + 1 frequencies of a real transform: 258 for n_fft = 256.
  const std::uint64_t bins = 2 * (dc.n_fft / 2 + 1);
  auto block = [&](const std::string& p, std::uint64_t width) {
    // Drawn as a flat vector, which keeps the kernel in F32 even in an F16 model. The next line
    // gives it three dimensions with the same element count and must follow at once, since it
    // alters the last tensor added.
    b.vector(p + ".dw.weight", width * dc.kernel, 0.0f, 0.5f);
    b.tensors().back().shape = {width, 1, dc.kernel};
    b.vector(p + ".dw.bias", width, 0.0f, 0.1f);
    b.vector(p + ".norm.weight", width, 1.0f, 0.1f);
    b.vector(p + ".norm.bias", width, 0.0f, 0.1f);
    b.linear(p + ".pw1.weight", dc.expand * width, width);
    b.vector(p + ".pw1.bias", dc.expand * width, 0.0f, 0.1f);
    b.linear(p + ".pw2.weight", width, dc.expand * width);
    b.vector(p + ".pw2.bias", width, 0.0f, 0.1f);
    b.vector(p + ".gamma", width, 0.1f, 0.05f);
  };
  for (std::uint64_t i = 0; i < dc.n_low; ++i) block("decoder.low." + std::to_string(i), dc.d_low);
  for (std::uint64_t i = 0; i < dc.n_high; ++i) block("decoder.high." + std::to_string(i), dc.d_high);
  b.linear("decoder.in_proj.weight", dc.d_low, dc.latent_dim);
  b.vector("decoder.in_proj.bias", dc.d_low, 0.0f, 0.1f);
  b.linear("decoder.up.weight", dc.d_high * u, dc.d_low);
  b.vector("decoder.up.bias", dc.d_high * u, 0.0f, 0.1f);
  b.vector("decoder.head_norm.weight", dc.d_high, 1.0f, 0.1f);
  b.vector("decoder.head_norm.bias", dc.d_high, 0.0f, 0.1f);
  b.linear("decoder.head.weight", bins, dc.d_high);
  b.vector("decoder.head.bias", bins, -3.0f, 0.5f);

  std::map<std::string, std::string> metadata = {
      {"format", "korvex-tts/1"}, {"lm_config", lm_config_json(lm)}, {"decoder_config", decoder_config_json(dc)}};
  if (recipe.write_metadata_defaults) {
    metadata["sample_rate"] = std::to_string(recipe.config.sample_rate);
    metadata["output_delay"] = std::to_string(recipe.config.output_delay);
  }
  ModelParts parts;
  parts.voice = npy(recipe.voice_frames, l, b.uniform(recipe.voice_frames * l, -1.0f, 1.0f));
  parts.tensors = std::move(b.tensors());
  parts.metadata = std::move(metadata);
  parts.tokenizer = tokenizer_for(lm.vocab_size);
  // Must stay after the four parts are set, because the fit packs and loads them all. With
  // speech_frames at 0 the random head and the recipe's bias remain.
  if (recipe.speech_frames > 0) fit_end_of_speech(parts, recipe);
  return parts;
}

ModelFiles random_model(const ModelRecipe& recipe) {
  ModelParts parts = random_model_parts(recipe);
  return {safetensors(parts.tensors, parts.metadata), std::move(parts.tokenizer), std::move(parts.voice)};
}

// Creates missing parent folders and accepts an existing one; files of the same names are
// replaced.
void save_model(const ModelFiles& files, const std::string& dir) {
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const Bytes& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  write("weights.safetensors", files.weights);
  write("tokenizer.model", files.tokenizer);
  write("voice.npy", files.voice);
}

ModelRecipe tiny_model_recipe() {
  ModelRecipe s;
  s.f16 = false;
  LmConfig& lm = s.config.lm;
  // The values are positional, so a change in the order of LmConfig's members would silently
  // change this shape. The latent width of 16 is twice the decoder's 8.
  lm = {16, 32, 2, 4, 2, 10000.0, 300, 32, 2, 16, 10000.0};
  DecoderConfig& dc = s.config.decoder;
  dc.latent_dim = 8;
  dc.fps_x2 = 50;
  dc.d_low = 16;
  dc.n_low = 1;
  dc.d_high = 16;
  dc.n_high = 1;
  dc.expand = 2;
  dc.kernel = 3;
  dc.hop = 40;
  dc.win = 160;
  dc.n_fft = 256;
  s.config.sample_rate = 4000;  // 160 samples per decoder frame
  s.config.output_delay = 120;
  return s;
}

// The widths 36, 44, 20 and 13 all leave a remainder when divided by 8, so code that works in
// blocks of eight has a tail to handle. The kernel length is even here, and matrices are stored as
// F16.
ModelRecipe odd_model_recipe() {
  ModelRecipe s;
  s.f16 = true;
  s.seed = 7;
  LmConfig& lm = s.config.lm;
  lm = {10, 36, 2, 3, 3, 5000.0, 301, 44, 3, 10, 1000.0};
  DecoderConfig& dc = s.config.decoder;
  dc.latent_dim = 5;
  dc.fps_x2 = 50;
  dc.d_low = 20;
  dc.n_low = 2;
  dc.d_high = 13;
  dc.n_high = 1;
  dc.expand = 3;
  dc.kernel = 4;
  dc.hop = 30;
  dc.win = 150;
  dc.n_fft = 256;
  s.config.sample_rate = 3000;  // 120 samples per decoder frame
  s.config.output_delay = 120;
  return s;
}

// Decoder fields not set here, and the sample rate, keep the defaults of ModelConfig.
ModelRecipe pooled_model_recipe() {
  ModelRecipe s;
  s.seed = 3;
  LmConfig& lm = s.config.lm;
  lm = {48, 128, 2, 4, 4, 10000.0, 400, 128, 2, 64, 10000.0};
  DecoderConfig& dc = s.config.decoder;
  dc.d_low = 64;
  dc.n_low = 1;
  dc.d_high = 64;
  dc.n_high = 2;
  return s;
}

// Leaves the whole ModelConfig at its defaults and sets only the seed and the voice length.
ModelRecipe default_model_recipe() {
  ModelRecipe s;
  s.seed = 11;
  s.voice_frames = 76;
  return s;
}

}  // namespace korvex::writer
