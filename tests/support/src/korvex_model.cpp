/*
 * Generates a random model from the recipe and saves its parts under the file names the Korvex
 * voice code defines, then generates again with the next seed for a second voice.
 */
#include "test_support/korvex_model.h"

#include <fstream>

#include "korvex_voice.h"

namespace test_support {
namespace {

void write_bytes(const std::filesystem::path& file, const korvex::writer::Bytes& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

void write_korvex_model(const std::filesystem::path& folder, korvex::writer::ModelRecipe recipe) {
  std::filesystem::create_directories(folder);
  const auto first = korvex::writer::random_model(recipe);
  write_bytes(folder / tts::kKorvexWeightsFile, first.weights);
  write_bytes(folder / tts::kKorvexTokenizerFile, first.tokenizer);
  write_bytes(folder / tts::kKorvexVoiceFiles[0], first.voice);
  recipe.seed += 1;  // the second voice from other random latents
  // Only the voice of this second model is kept; weights and tokenizer stay those of the first.
  // The recipe was passed by value, so the caller's seed is unchanged.
  write_bytes(folder / tts::kKorvexVoiceFiles[1], korvex::writer::random_model(recipe).voice);
  std::ofstream(folder / "WEIGHTS_LICENSE.md") << "Generated for tests.\n";
}

}  // namespace test_support
