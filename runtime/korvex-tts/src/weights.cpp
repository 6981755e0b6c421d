/*
 * Copies or maps named tensors from a weights file into the model's records, and multiplies rows
 * by the resulting matrices, serially or over a worker pool. Binding runs from name lookup through
 * an exact shape check to loading, and the first failure leaves the binding function with its
 * error. Half-precision matrices stay in that form and may share the file's storage, while other
 * tensors become owned floats. The parallel paths cut a layer into chunks that write separate
 * parts of the output, with a context on the caller's stack shared by the jobs.
 */
#include "weights.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "korvex-ops/ops.h"
#include "pool.h"
#include "try.h"

namespace korvex {
namespace {

using Dims = std::vector<std::uint64_t>;

// An empty shape gives 1, the count of a scalar.
std::uint64_t element_count(const TensorEntry& e) {
  std::uint64_t n = 1;
  for (std::uint64_t d : e.shape) n *= d;  // cannot overflow: checked when parsing
  return n;
}

// Works in place. A value outside the enum falls to the default and gets the erf form of GELU.
void apply_activation(float* x, std::size_t n, Activation activation) {
  switch (activation) {
    case Activation::None: return;
    case Activation::GeluTanh: ops::gelu_tanh({x, n}); return;
    case Activation::Silu: ops::silu({x, n}); return;
    case Activation::GeluErf:
    default: ops::gelu_erf({x, n}); return;
  }
}

// Serial product of `rows` input rows with weight rows [first, first + count).
void product(const Linear& l, const float* input, std::size_t rows, std::size_t first, std::size_t count, float* out) {
  // The output is packed: row r starts at out + r * count, not at r * l.out. The two agree when
  // count is l.out, so full-width callers can pass the final output directly. Bias and activation
  // are left to the caller.
  const std::size_t in = l.in;
  if (l.is_f16()) {
    // The rest of the matrix too: the kernel reads ahead into the next slice.
    const std::span<const std::uint16_t> ws = std::get<0>(l.weight).span().subspan(first * in);
    if (rows == 1) {
      ops::matvec_f16({input, in}, ws, in, count, {out, count});
    } else {
      ops::matmul_f16({input, rows * in}, ws, rows, in, count, {out, rows * count});
    }
  } else {
    // Here the span ends exactly at the slice, count * in values after its first.
    const auto& w = std::get<1>(l.weight);
    std::span<const float> ws(w.data() + first * in, count * in);
    if (rows == 1) {
      ops::matvec_f32({input, in}, ws, in, count, {out, count});
    } else {
      ops::matmul_f32({input, rows * in}, ws, rows, in, count, {out, rows * count});
    }
  }
}

// Expects full-width rows l.out apart, as product leaves them for first = 0 and count = l.out. A
// null bias skips the addition, and bias must go in before the activation.
void finish_rows(const Linear& l, float* output, std::size_t rows, const float* bias, Activation activation) {
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = output + r * l.out;
    if (bias) ops::add_in_place({row, l.out}, {bias, l.out});
    apply_activation(row, l.out, activation);
  }
}

// What one parallel loop shares among its jobs. The pointers are borrowed, so the layer, the
// buffers and this record must outlive the last job.
struct LinearContext {
  const Linear* linear;
  const float* input;
  std::size_t rows;
  float* output;
  const float* bias;
  Activation activation;
};

// Output columns per job in linear_cols_job; it also sizes the block buffer there.
constexpr std::size_t kColumnChunk = 32;
// Input rows per job in linear_rows_job.
constexpr std::size_t kRowChunk = 4;

// Computes one chunk of output columns for all rows. Jobs write disjoint columns, so they need no
// locking.
void linear_cols_job(void* context, std::size_t c) noexcept {
  const auto& ctx = *static_cast<LinearContext*>(context);
  const Linear& l = *ctx.linear;
  const std::size_t first = c * kColumnChunk;
  // The last chunk may be short: with l.out = 100, chunk 3 has first = 96 and count = 4.
  const std::size_t count = std::min<std::size_t>(l.out, first + kColumnChunk) - first;
  // A single row has the same layout packed or not, so it is written straight to its place.
  if (ctx.rows == 1) {
    product(l, ctx.input, 1, first, count, ctx.output + first);
  } else {
    // Room for 8 rows of a full chunk. linear_forward sends at most 8 rows here; raising that
    // limit without enlarging this buffer would overrun the stack.
    float block[8 * kColumnChunk];
    product(l, ctx.input, ctx.rows, first, count, block);
    // Spreads the packed rows out to their stride. With l.out = 100 and chunk 1, row 1 moves from
    // block[32..63] to output[132..163].
    for (std::size_t r = 0; r < ctx.rows; ++r) {
      std::memcpy(ctx.output + r * l.out + first, block + r * count, count * sizeof(float));
    }
  }
  // Bias and activation touch only this job's slice, since neighbouring columns may still be in
  // work on other threads.
  for (std::size_t r = 0; r < ctx.rows; ++r) {
    float* slice = ctx.output + r * l.out + first;
    if (ctx.bias) ops::add_in_place({slice, count}, {ctx.bias + first, count});
    apply_activation(slice, count, ctx.activation);
  }
}

// Computes up to kRowChunk whole rows. For 10 rows there are three jobs, and the last has first =
// 8 and count = 2.
void linear_rows_job(void* context, std::size_t r) noexcept {
  const auto& ctx = *static_cast<LinearContext*>(context);
  const Linear& l = *ctx.linear;
  const std::size_t first = r * kRowChunk;
  const std::size_t count = std::min(ctx.rows, first + kRowChunk) - first;
  float* out = ctx.output + first * l.out;
  product(l, ctx.input + first * l.in, count, 0, l.out, out);
  finish_rows(l, out, count, ctx.bias, ctx.activation);
}

// Maps the single index range of one parallel loop onto several layers. The arrays are fixed in
// size, so linear_forward_together checks the number of calls before filling them.
struct GroupContext {
  const LinearCall* calls = nullptr;
  // Call k owns the loop's indices [first[k], first[k + 1]); a call too
  // small to split is one index.
  std::array<std::size_t, kMaxLinearGroup + 1> first{};
  // True for a call that one job computes completely; otherwise its indices are column chunks.
  std::array<bool, kMaxLinearGroup> whole{};
};

// Finds the call that owns index i, then runs it whole or runs one chunk of it. Each call owns at
// least one index and i is below the last bound, so the search ends. With bounds 0, 2, 3, 5, index
// 3 belongs to call 2 and is its chunk 0.
void linear_group_job(void* context, std::size_t i) noexcept {
  const auto& g = *static_cast<GroupContext*>(context);
  std::size_t k = 0;
  while (i >= g.first[k + 1]) ++k;
  const LinearCall& call = g.calls[k];
  const Linear& l = *call.linear;
  if (g.whole[k]) {
    product(l, call.input, 1, 0, l.out, call.output);
    finish_rows(l, call.output, 1, call.bias, call.activation);
    return;
  }
  // One row is passed, so linear_cols_job writes straight to the output and leaves its block
  // buffer alone.
  LinearContext ctx{&l, call.input, 1, call.output, call.bias, call.activation};
  linear_cols_job(&ctx, i - g.first[k]);
}

}  // namespace

// The tensor must have exactly one dimension; a stored shape of [n, 1] is refused although it
// holds as many values.
Result<std::vector<float>> vector_tensor(const SafetensorsFile& file, const std::string& name, std::uint64_t n) {
  const Dims dims{n};
  return load_f32_tensor(file, name, dims);
}

// Moves the words into a shared vector and returns a pointer to its first word that shares
// ownership of the whole vector. Size and data are read first because owner is given up in the
// return statement.
HalfMatrix half_matrix(std::vector<std::uint16_t> words) {
  auto owner = std::make_shared<const std::vector<std::uint16_t>>(std::move(words));
  const std::size_t size = owner->size();
  const std::uint16_t* data = owner->data();
  return {std::shared_ptr<const std::uint16_t>(std::move(owner), data), size};
}

// The pointer leads into file.tensors, so it is good only while that map keeps the entry.
Result<const TensorEntry*> find_tensor(const SafetensorsFile& file, std::string_view name) {
  const auto it = file.tensors.find(name);
  if (it == file.tensors.end()) return EngineError::shape("missing tensor " + std::string(name));
  return &it->second;
}

// Requires the same rank and the same dimensions in the same order. Ranks are compared first
// because std::equal takes its length from expected alone and could read past a shorter stored
// shape.
Result<const TensorEntry*> check_tensor_shape(const SafetensorsFile& file, std::string_view name,
                                              std::span<const std::uint64_t> expected) {
  KORVEX_TRY(entry, find_tensor(file, name));
  if (entry->shape.size() != expected.size() || !std::equal(expected.begin(), expected.end(), entry->shape.begin())) {
    return EngineError::shape("tensor " + std::string(name) + ": shape " + shape_text(entry->shape) + ", expected " +
                              shape_text(expected));
  }
  return entry;
}

// Returns an owned copy in f32, widening half words where the file has them, so callers need not
// care about the stored precision.
Result<std::vector<float>> load_f32_tensor(const SafetensorsFile& file, std::string_view name,
                                           std::span<const std::uint64_t> expected) {
  KORVEX_TRY(entry, check_tensor_shape(file, name, expected));
  const auto bytes = file.tensor_bytes(*entry);
  std::vector<float> out(element_count(*entry));
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (entry->dtype == TensorDtype::F16) {
      // The low byte comes first: bytes 00 3C form 0x3C00, which is 1.0 in half precision.
      out[i] = ops::f16_to_f32(static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
    } else {
      // Each byte is widened to unsigned before its shift, as a plain byte would become a signed
      // int and shifting by 24 could reach the sign bit. Bytes 00 00 80 3F give 0x3F800000, which
      // is 1.0.
      const std::uint32_t bits = std::uint32_t(bytes[4 * i]) | std::uint32_t(bytes[4 * i + 1]) << 8 |
                                 std::uint32_t(bytes[4 * i + 2]) << 16 | std::uint32_t(bytes[4 * i + 3]) << 24;
      out[i] = std::bit_cast<float>(bits);
    }
  }
  return out;
}

// The shape must be [out, in], one row of weights per output value. F16 data keeps its precision
// and other data is loaded as f32; l.is_f16() later selects the matching kernel.
Result<Linear> bind_linear(const SafetensorsFile& file, std::string_view name, std::uint64_t out, std::uint64_t in) {
  const Dims dims{out, in};
  KORVEX_TRY(entry, check_tensor_shape(file, name, dims));
  const auto bytes = file.tensor_bytes(*entry);
  Linear l;
  l.out = out;
  l.in = in;
  if (entry->dtype == TensorDtype::F16) {
    // The file's half words are little-endian, as this processor's are: used
    // in place unless their address is odd.
    static_assert(std::endian::native == std::endian::little);
    if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(std::uint16_t) == 0) {
      const auto* words = reinterpret_cast<const std::uint16_t*>(bytes.data());
      // The pointer shares ownership of file.storage while addressing the matrix inside it, so the
      // layer stays usable after the file object is gone.
      l.weight = HalfMatrix{std::shared_ptr<const std::uint16_t>(file.storage, words), out * in};
    } else {
      std::vector<std::uint16_t> words(out * in);
      // memcpy accepts any source address, whereas reading 16-bit words through an odd pointer
      // would be undefined.
      std::memcpy(words.data(), bytes.data(), words.size() * sizeof(std::uint16_t));
      l.weight = half_matrix(std::move(words));
    }
  } else {
    KORVEX_TRY(values, load_f32_tensor(file, name, dims));
    l.weight = std::move(values);
  }
  return l;
}

// The weights of the depthwise convolution are reordered, and the two pointwise layers widen to
// expand * width and come back to width.
Result<ConvNextBlock> bind_convnext_block(const SafetensorsFile& file, const std::string& prefix, std::uint64_t width,
                                          std::uint64_t expand, std::uint64_t kernel) {
  ConvNextBlock b;
  const Dims dw_dims{width, 1, kernel};
  KORVEX_TRY(dw, load_f32_tensor(file, prefix + ".dw.weight", dw_dims));
  b.dw_weight.resize(dw.size());
  // Turns channel-major order into tap-major, putting all channels of one tap side by side. With
  // width 2 and kernel 3, channel 1 at tap 0 moves from dw[3] to dw_weight[1].
  for (std::uint64_t t = 0; t < kernel; ++t) {
    for (std::uint64_t ch = 0; ch < width; ++ch) b.dw_weight[t * width + ch] = dw[ch * kernel + t];
  }
  KORVEX_TRY(dw_bias, vector_tensor(file, prefix + ".dw.bias", width));
  KORVEX_TRY(norm_w, vector_tensor(file, prefix + ".norm.weight", width));
  KORVEX_TRY(norm_b, vector_tensor(file, prefix + ".norm.bias", width));
  KORVEX_TRY(pw1, bind_linear(file, prefix + ".pw1.weight", expand * width, width));
  KORVEX_TRY(pw1_bias, vector_tensor(file, prefix + ".pw1.bias", expand * width));
  KORVEX_TRY(pw2, bind_linear(file, prefix + ".pw2.weight", width, expand * width));
  KORVEX_TRY(pw2_bias, vector_tensor(file, prefix + ".pw2.bias", width));
  KORVEX_TRY(gamma, vector_tensor(file, prefix + ".gamma", width));
  b.dw_bias = std::move(dw_bias);
  b.norm_weight = std::move(norm_w);
  b.norm_bias = std::move(norm_b);
  b.pw1 = std::move(pw1);
  b.pw1_bias = std::move(pw1_bias);
  b.pw2 = std::move(pw2);
  b.pw2_bias = std::move(pw2_bias);
  b.gamma = std::move(gamma);
  return b;
}

// Runs on the calling thread, for work that has no pool at hand, such as the time embedding at
// load.
void linear_vec(const Linear& l, std::span<const float> x, std::span<float> y) {
  if (l.is_f16()) {
    ops::matvec_f16(x, std::get<0>(l.weight).span(), l.in, l.out, y);
  } else {
    ops::matvec_f32(x, std::get<1>(l.weight), l.in, l.out, y);
  }
}

// Turns the scalar t into h values: cosine and sine features, then fc1, SiLU, fc2 and a scaled
// normalisation. The layers are bound just for this call and dropped afterwards.
Result<std::vector<float>> eval_time_embedding(const SafetensorsFile& file, const std::string& prefix, float t,
                                               const LmConfig& config) {
  const std::uint64_t h = config.head_dim, tdim = config.head_time_dim;
  KORVEX_TRY(fc1, bind_linear(file, prefix + ".fc1.weight", h, tdim));
  KORVEX_TRY(fc1_bias, vector_tensor(file, prefix + ".fc1.bias", h));
  KORVEX_TRY(fc2, bind_linear(file, prefix + ".fc2.weight", h, h));
  KORVEX_TRY(fc2_bias, vector_tensor(file, prefix + ".fc2.bias", h));
  KORVEX_TRY(scale, vector_tensor(file, prefix + ".norm.scale", h));
  const std::uint64_t half = tdim / 2;
  const float r = -static_cast<float>(std::log(config.head_time_max_period));
  // An odd tdim leaves the last feature at zero, because the loop fills 2 * half places.
  std::vector<float> s(tdim, 0.0f);
  for (std::uint64_t n = 0; n < half; ++n) {
    // Frequencies fall geometrically from 1 towards 1 / max period. With tdim = 4 and a period of
    // 10000, half is 2 and they are 1 and 0.01.
    const float f = std::exp((static_cast<float>(n) * r) / static_cast<float>(half));
    const float a = f * t;
    // Cosines fill the first half and sines the second; the columns of fc1 follow this order, so
    // swapping them would change the result.
    s[n] = std::cos(a);
    s[half + n] = std::sin(a);
  }
  std::vector<float> u(h), y(h), out(h);
  linear_vec(fc1, s, u);
  ops::add_in_place(u, fc1_bias);
  ops::silu(u);
  linear_vec(fc2, u, y);
  ops::add_in_place(y, fc2_bias);
  ops::std_norm_scale(y, scale, out);
  return out;
}

// Builds the full record or returns the first error, in which case everything bound so far is
// released. The shapes demanded come from the configuration, so a file for another configuration
// fails here and not during inference.
Result<LmWeights> bind_weights(const SafetensorsFile& file, const LmConfig& c) {
  LmWeights w;
  const std::uint64_t d = c.d_model, m = c.ff_mult, h = c.head_dim, l = c.latent_dim;
  // Records are appended one by one: an absurd layer count fails at its
  // first missing tensor instead of allocating first.
  for (std::uint64_t i = 0; i < c.n_layers; ++i) {
    const std::string p = "lm.trunk.layers." + std::to_string(i);
    TrunkLayer layer;
    KORVEX_TRY(naw, vector_tensor(file, p + ".norm_attn.weight", d));
    KORVEX_TRY(nab, vector_tensor(file, p + ".norm_attn.bias", d));
    KORVEX_TRY(qkv, bind_linear(file, p + ".attn.qkv.weight", 3 * d, d));
    KORVEX_TRY(out, bind_linear(file, p + ".attn.out.weight", d, d));
    KORVEX_TRY(nfw, vector_tensor(file, p + ".norm_ff.weight", d));
    KORVEX_TRY(nfb, vector_tensor(file, p + ".norm_ff.bias", d));
    KORVEX_TRY(ff_in, bind_linear(file, p + ".ff_in.weight", m * d, d));
    KORVEX_TRY(ff_out, bind_linear(file, p + ".ff_out.weight", d, m * d));
    // The names bound above refer to local results, so moving from them hands over the buffers
    // without copying the weights.
    layer.norm_attn_weight = std::move(naw);
    layer.norm_attn_bias = std::move(nab);
    layer.qkv = std::move(qkv);
    layer.attn_out = std::move(out);
    layer.norm_ff_weight = std::move(nfw);
    layer.norm_ff_bias = std::move(nfb);
    layer.ff_in = std::move(ff_in);
    layer.ff_out = std::move(ff_out);
    w.layers.push_back(std::move(layer));
  }
  for (std::uint64_t i = 0; i < c.head_depth; ++i) {
    const std::string p = "lm.head.blocks." + std::to_string(i);
    HeadBlock b;
    KORVEX_TRY(nw, vector_tensor(file, p + ".norm.weight", h));
    KORVEX_TRY(nb, vector_tensor(file, p + ".norm.bias", h));
    KORVEX_TRY(ada, bind_linear(file, p + ".ada.weight", 3 * h, h));
    KORVEX_TRY(ada_bias, vector_tensor(file, p + ".ada.bias", 3 * h));
    KORVEX_TRY(fc1, bind_linear(file, p + ".fc1.weight", h, h));
    KORVEX_TRY(fc1_bias, vector_tensor(file, p + ".fc1.bias", h));
    KORVEX_TRY(fc2, bind_linear(file, p + ".fc2.weight", h, h));
    KORVEX_TRY(fc2_bias, vector_tensor(file, p + ".fc2.bias", h));
    b.norm_weight = std::move(nw);
    b.norm_bias = std::move(nb);
    b.ada = std::move(ada);
    b.ada_bias = std::move(ada_bias);
    b.fc1 = std::move(fc1);
    b.fc1_bias = std::move(fc1_bias);
    b.fc2 = std::move(fc2);
    b.fc2_bias = std::move(fc2_bias);
    w.head.blocks.push_back(std::move(b));
  }
  // The two time inputs are the constants 0 and 1, so their embeddings are computed once here and
  // just the average is kept. The fully bound head needs no time layers.
  KORVEX_TRY(e0, eval_time_embedding(file, "lm.head.time_embed.0", 0.0f, c));
  KORVEX_TRY(e1, eval_time_embedding(file, "lm.head.time_embed.1", 1.0f, c));
  w.head.time_vector.resize(std::min(e0.size(), e1.size()));
  for (std::size_t n = 0; n < w.head.time_vector.size(); ++n) w.head.time_vector[n] = (e0[n] + e1[n]) * 0.5f;

  LatentHead& head = w.head;
  KORVEX_TRY(cond, bind_linear(file, "lm.head.cond_proj.weight", h, d));
  head.cond_proj = std::move(cond);
  KORVEX_TRY(cond_b, vector_tensor(file, "lm.head.cond_proj.bias", h));
  head.cond_proj_bias = std::move(cond_b);
  KORVEX_TRY(in_proj, bind_linear(file, "lm.head.in_proj.weight", h, l));
  head.in_proj = std::move(in_proj);
  KORVEX_TRY(in_b, vector_tensor(file, "lm.head.in_proj.bias", h));
  head.in_proj_bias = std::move(in_b);
  KORVEX_TRY(out_ada, bind_linear(file, "lm.head.out.ada.weight", 2 * h, h));
  head.out_ada = std::move(out_ada);
  KORVEX_TRY(out_ada_b, vector_tensor(file, "lm.head.out.ada.bias", 2 * h));
  head.out_ada_bias = std::move(out_ada_b);
  KORVEX_TRY(out_lin, bind_linear(file, "lm.head.out.linear.weight", l, h));
  head.out_linear = std::move(out_lin);
  KORVEX_TRY(out_lin_b, vector_tensor(file, "lm.head.out.linear.bias", l));
  head.out_linear_bias = std::move(out_lin_b);
  // These two are filled in, not loaded: a weight of one and a bias of zero per channel.
  head.final_norm_weight.assign(h, 1.0f);
  head.final_norm_bias.assign(h, 0.0f);

  // The table has one row more than vocab_size, so row indices run from 0 to vocab_size inclusive.
  KORVEX_TRY(embed, bind_linear(file, "lm.text_embed.weight", c.vocab_size + 1, d));
  w.text_embed = std::move(embed);
  KORVEX_TRY(bos_voice, vector_tensor(file, "lm.bos_voice", d));
  w.bos_voice = std::move(bos_voice);
  KORVEX_TRY(voice_proj, bind_linear(file, "lm.voice_proj.weight", d, l));
  w.voice_proj = std::move(voice_proj);
  KORVEX_TRY(bos_latent, vector_tensor(file, "lm.bos_latent", l));
  w.bos_latent = std::move(bos_latent);
  KORVEX_TRY(latent_in, bind_linear(file, "lm.latent_in.weight", d, l));
  w.latent_in = std::move(latent_in);
  KORVEX_TRY(mean, vector_tensor(file, "lm.latent_mean", l));
  w.latent_mean = std::move(mean);
  KORVEX_TRY(stdv, vector_tensor(file, "lm.latent_std", l));
  w.latent_std = std::move(stdv);
  KORVEX_TRY(onw, vector_tensor(file, "lm.out_norm.weight", d));
  w.out_norm_weight = std::move(onw);
  KORVEX_TRY(onb, vector_tensor(file, "lm.out_norm.bias", d));
  w.out_norm_bias = std::move(onb);
  // This weight is stored as a 1 x d matrix, which vector_tensor would refuse; loading it with
  // explicit dimensions still gives a flat vector of d values.
  const Dims eos_dims{1, d};
  KORVEX_TRY(eos_w, load_f32_tensor(file, "lm.eos.weight", eos_dims));
  w.eos_weight = std::move(eos_w);
  KORVEX_TRY(eos_b, vector_tensor(file, "lm.eos.bias", 1));
  // The shape check guarantees exactly one element, so index 0 exists.
  w.eos_bias = eos_b[0];
  return w;
}

void linear_forward(const Linear& l, WorkerPool& pool, const float* input, std::size_t rows, float* output,
                    const float* bias, Activation activation) {
  LinearContext ctx{&l, input, rows, output, bias, activation};
  const std::uint64_t work = rows * l.out * l.in;
  // Small products stay on the calling thread. One row through a 128 x 255 layer is 32640
  // multiplications and runs serially; 128 x 256 reaches 32768 and is split if the pool's count is
  // not 1.
  if (pool.count() == 1 || work < 32768) {
    product(l, input, rows, 0, l.out, output);
    finish_rows(l, output, rows, bias, activation);
    return;
  }
  // Few rows would give too few row jobs, so the columns are split instead: one row with l.out =
  // 512 still makes 16 jobs. Beyond 8 rows the split is by rows, and 100 rows make 25 jobs.
  if (rows <= 8) {
    pool.parallel_for((l.out + kColumnChunk - 1) / kColumnChunk, &ctx, linear_cols_job);
  } else {
    pool.parallel_for((rows + kRowChunk - 1) / kRowChunk, &ctx, linear_rows_job);
  }
}

void linear_forward_together(std::span<const LinearCall> calls, WorkerPool& pool) {
  // Must come before the group context is filled, since its arrays hold kMaxLinearGroup calls.
  if (calls.size() > kMaxLinearGroup) ops::fatal("linear group larger than 16");
  if (pool.count() == 1) {
    // With a count of 1 linear_forward takes its serial path, so the calls simply run in order.
    for (const LinearCall& c : calls) {
      linear_forward(*c.linear, pool, c.input, 1, c.output, c.bias, c.activation);
    }
    return;
  }
  GroupContext g;
  g.calls = calls.data();
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const Linear& l = *calls[k].linear;
    // The same threshold as in linear_forward, for one row.
    g.whole[k] = l.out * l.in < 32768;
    // Running totals of job counts. Layers of 64 x 1024, 16 x 16 and 40 x 1024 take 2, 1 and 2
    // indices, so first becomes 0, 2, 3, 5 and the loop has 5 jobs.
    g.first[k + 1] = g.first[k] + (g.whole[k] ? 1 : (l.out + kColumnChunk - 1) / kColumnChunk);
  }
  pool.parallel_for(g.first[calls.size()], &g, linear_group_job);
}

}  // namespace korvex
