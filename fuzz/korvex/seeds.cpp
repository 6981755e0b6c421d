// Writes starting corpora for the fuzz targets into OUT/<target>/.
#include <filesystem>
#include <fstream>
#include <string>

#include "model_writer.h"

namespace w = korvex::writer;

namespace {

// An existing folder is accepted, so several seeds can share one target; a file of the same name
// is replaced.
void save(const std::filesystem::path& dir, const std::string& name, const w::Bytes& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

w::Bytes text(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path out = argv[1];
  save(out / "safetensors", "small",
       w::safetensors({{"a", "F16", {2, 3}, w::f16_bytes({1, 2, 3, 4, 5, 6})}, {"b", "F32", {1}, w::f32_bytes({1})}},
                      {{"format", "korvex-tts/1"}, {"lm_config", "{\"d_model\":64}"}, {"decoder_config", "[24,50]"}}));
  // Here the tensor entry is a JSON array instead of an object with named fields. The offsets
  // [0,4] cover exactly the four data bytes, which are 1.0 as a little-endian float.
  save(out / "safetensors", "array", w::safetensors_raw("{\"w\":[\"F32\",[],[0,4]]}", {0, 0, 0x80, 0x3F}));
  save(out / "config", "object", text("{\"latent_dim\":48,\"d_model\":512,\"rope_max_period\":1e4,\"x\":[null,true]}"));
  save(out / "config", "array", text("[24, 50, 384, 2, 384, 8, 3, 7, 240, 960, 1024, 1e-6, -4.0, -12.0, 4.6]"));
  // JSON allows no leading plus, so this seed starts the fuzzer on text that is a number but not
  // JSON.
  save(out / "config", "decimal", text("+24000"));
  w::TokenizerRecipe recipe;
  // The bytes E2 96 81 are U+2581, which SentencePiece uses to mark a space, so " Hello" can be
  // built from the marked "He" and "llo".
  recipe.pieces = {{"<unk>", 0, 2}, {"\xE2\x96\x81", -2, 1}, {"a", -1, 1}, {"\xE2\x96\x81He", -3, 1},
                   {"llo", -2, 1},  {"<s>", 0, 3},           {"xy", 0, 4}};
  save(out / "tokenizer", "plain", w::tokenizer_model(recipe));
  auto bytes = w::byte_pieces();
  // Extends the same recipe, so the second model holds the seven pieces above plus the byte
  // pieces. The plain model has to be written before this.
  recipe.pieces.insert(recipe.pieces.end(), bytes.begin(), bytes.end());
  recipe.byte_fallback = true;
  save(out / "tokenizer", "bytes", w::tokenizer_model(recipe));
  // The value count must match the shape: 3 by 4 takes twelve values here, 2 by 2 takes four
  // below.
  save(out / "npy", "f4", w::npy(3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  save(out / "npy", "f8v2", w::npy(2, 2, {1, 2, 3, 4}, "<f8", 2));
  return 0;
}
