// Weight tensors bound from the safetensors file into the model's own
// records, and the linear-layer operations over them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvex-tts/config.h"
#include "korvex-tts/errors.h"
#include "korvex-tts/safetensors.h"

namespace korvex {

class WorkerPool;

// Half-precision words read in place: in the weights file itself (which the
// pointer keeps alive) or, where the file's words are not aligned, in a copy.
struct HalfMatrix {
  std::shared_ptr<const std::uint16_t> words;
  std::size_t size = 0;
  std::span<const std::uint16_t> span() const { return {words.get(), size}; }
};
HalfMatrix half_matrix(std::vector<std::uint16_t> words);

// A weight matrix in the file's precision: half words or f32 values.
using WeightData = std::variant<HalfMatrix, std::vector<float>>;

struct Linear {
  WeightData weight;
  std::uint64_t out = 0;  // rows
  std::uint64_t in = 0;   // columns
  bool is_f16() const { return weight.index() == 0; }
};

struct TrunkLayer {
  std::vector<float> norm_attn_weight, norm_attn_bias;
  Linear qkv, attn_out;
  std::vector<float> norm_ff_weight, norm_ff_bias;
  Linear ff_in, ff_out;
};

struct HeadBlock {
  std::vector<float> norm_weight, norm_bias;
  Linear ada;
  std::vector<float> ada_bias;
  Linear fc1;
  std::vector<float> fc1_bias;
  Linear fc2;
  std::vector<float> fc2_bias;
};

struct LatentHead {
  std::vector<float> time_vector;
  Linear cond_proj;
  std::vector<float> cond_proj_bias;
  Linear in_proj;
  std::vector<float> in_proj_bias;
  std::vector<HeadBlock> blocks;
  std::vector<float> final_norm_weight, final_norm_bias;
  Linear out_ada;
  std::vector<float> out_ada_bias;
  Linear out_linear;
  std::vector<float> out_linear_bias;
};

struct LmWeights {
  Linear text_embed;
  std::vector<float> bos_voice;
  Linear voice_proj;
  std::vector<float> bos_latent;
  Linear latent_in;
  std::vector<float> latent_mean, latent_std;
  std::vector<TrunkLayer> layers;
  std::vector<float> out_norm_weight, out_norm_bias;
  std::vector<float> eos_weight;
  float eos_bias = 0.0f;
  LatentHead head;
};

struct ConvNextBlock {
  std::vector<float> dw_weight;  // tap-major: kernel x width
  std::vector<float> dw_bias, norm_weight, norm_bias;
  Linear pw1;
  std::vector<float> pw1_bias;
  Linear pw2;
  std::vector<float> pw2_bias;
  std::vector<float> gamma;
};

Result<const TensorEntry*> find_tensor(const SafetensorsFile& file, std::string_view name);
Result<const TensorEntry*> check_tensor_shape(const SafetensorsFile& file, std::string_view name,
                                              std::span<const std::uint64_t> expected);
Result<std::vector<float>> load_f32_tensor(const SafetensorsFile& file, std::string_view name,
                                           std::span<const std::uint64_t> expected);
// A one-dimensional f32 tensor of n values.
Result<std::vector<float>> vector_tensor(const SafetensorsFile& file, const std::string& name, std::uint64_t n);
Result<Linear> bind_linear(const SafetensorsFile& file, std::string_view name, std::uint64_t out, std::uint64_t in);
Result<ConvNextBlock> bind_convnext_block(const SafetensorsFile& file, const std::string& prefix, std::uint64_t width,
                                          std::uint64_t expand, std::uint64_t kernel);
Result<std::vector<float>> eval_time_embedding(const SafetensorsFile& file, const std::string& prefix, float t,
                                               const LmConfig& config);
Result<LmWeights> bind_weights(const SafetensorsFile& file, const LmConfig& config);

// y = W x for one row (no bias).
void linear_vec(const Linear& linear, std::span<const float> x, std::span<float> y);

enum class Activation : int { None = 0, GeluErf = 1, GeluTanh = 2, Silu = 3 };

// output (rows x out) = activation(input (rows x in) W^T + bias), split over
// the pool by output columns (up to 8 rows) or by rows. The result does not
// depend on the pool's size.
void linear_forward(const Linear& linear, WorkerPool& pool, const float* input, std::size_t rows, float* output,
                    const float* bias, Activation activation);

// One single-row layer of a group that linear_forward_together runs.
struct LinearCall {
  const Linear* linear = nullptr;
  const float* input = nullptr;
  float* output = nullptr;
  const float* bias = nullptr;
  Activation activation = Activation::None;
};
inline constexpr std::size_t kMaxLinearGroup = 16;

// linear_forward of one row for each call, in one parallel loop for up to 16
// calls: none may read another's output. The results are linear_forward's.
void linear_forward_together(std::span<const LinearCall> calls, WorkerPool& pool);

}  // namespace korvex
