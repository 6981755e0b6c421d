// Writers of the engine's file formats, for tests, fuzz seeds, benchmarks
// and the model generator: safetensors, tokenizer.model (Protocol Buffers)
// and .npy.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::writer {

using Bytes = std::vector<std::uint8_t>;

struct Tensor {
  std::string name;
  std::string dtype = "F32";  // "F16" or "F32" (any text, for bad files)
  std::vector<std::uint64_t> shape;
  Bytes data;  // little-endian elements
};

Bytes f32_bytes(const std::vector<float>& values);
Bytes f16_bytes(const std::vector<float>& values);  // rounded to half precision

// A safetensors file: header with the tensors (offsets in order) and the
// metadata, padded with spaces to a multiple of 8 bytes.
Bytes safetensors(const std::vector<Tensor>& tensors, const std::map<std::string, std::string>& metadata);
// A safetensors file around a header text given as is.
Bytes safetensors_raw(std::string_view header, const Bytes& data);

// Protocol Buffers message builder.
class Proto {
 public:
  Proto& varint(std::uint64_t field, std::uint64_t value);
  Proto& fixed32(std::uint64_t field, std::uint32_t value);
  Proto& fixed64(std::uint64_t field, std::uint64_t value);
  Proto& bytes(std::uint64_t field, std::string_view data);
  Proto& message(std::uint64_t field, const Proto& inner);
  Proto& raw(const Bytes& data);
  const Bytes& data() const { return data_; }
  std::string text() const { return {data_.begin(), data_.end()}; }

 private:
  void put_varint(std::uint64_t v);
  Bytes data_;
};

struct Piece {
  std::string text;
  float score = 0.0f;
  int type = 1;  // 1 normal, 2 unknown, 3 control, 4 user-defined, 5 unused, 6 byte
};

struct TokenizerRecipe {
  std::vector<Piece> pieces;
  bool byte_fallback = false;
  int add_dummy_prefix = -1;  // -1: absent
  int remove_extra_whitespaces = -1;
  int escape_whitespaces = -1;
};

Bytes tokenizer_model(const TokenizerRecipe& recipe);
// The 256 byte pieces <0x00> ... <0xFF>.
std::vector<Piece> byte_pieces();

// A .npy file of rows x columns values ("<f4" or "<f8"), version 1, 2 or 3.
Bytes npy(std::uint64_t rows, std::uint64_t columns, const std::vector<float>& values, std::string_view descr = "<f4",
          int version = 1);
// A .npy file around a header dictionary text given as is.
Bytes npy_raw(std::string_view header, const Bytes& payload, int version = 1);

}  // namespace korvex::writer

#include "korvex-tts/config.h"

namespace korvex::writer {

// A complete random-weight model: weights, tokenizer and one voice.
struct ModelRecipe {
  ModelConfig config;
  std::uint64_t seed = 1;
  bool f16 = true;          // matrices stored as F16 (vectors always F32)
  float eos_bias = -30.0f;  // a low bias keeps speech going
  float eos_weight_scale = 0.05f;
  std::uint64_t voice_frames = 12;
  bool write_metadata_defaults = true;  // write sample_rate and output_delay
  // Above 0: an end-of-speech head fitted to the generated weights, so that
  // the speech service's first attempt at `speech_text` (seed 0 and its
  // fixed options, the first voice) ends after exactly this many frames
  // rather than never or at random. Other texts end at no particular length.
  std::uint64_t speech_frames = 0;
  std::string speech_text = "The quick brown fox jumps over the lazy dog by the river.";
};

struct ModelFiles {
  Bytes weights, tokenizer, voice;
};

// The tensors and metadata before they are packed, for tests that alter them.
struct ModelParts {
  std::vector<Tensor> tensors;
  std::map<std::string, std::string> metadata;
  Bytes tokenizer, voice;
};

ModelParts random_model_parts(const ModelRecipe& recipe);
ModelFiles random_model(const ModelRecipe& recipe);
// A tokenizer.model with `vocab` pieces (unknown, bytes, then normal pieces).
Bytes tokenizer_for(std::uint64_t vocab);
// Writes weights.safetensors, tokenizer.model and voice.npy into dir.
void save_model(const ModelFiles& files, const std::string& dir);

// Shapes used by tests and benchmarks.
ModelRecipe tiny_model_recipe();     // small, widths multiples of 8
ModelRecipe odd_model_recipe();      // odd widths, n_fft above the window
ModelRecipe pooled_model_recipe();   // layers large enough for the worker pool
ModelRecipe default_model_recipe();  // the shipped shape (about 41 M parameters)

std::string lm_config_json(const LmConfig& c);
std::string decoder_config_json(const DecoderConfig& c);

}  // namespace korvex::writer
