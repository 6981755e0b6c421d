#pragma once
// A Korvex model folder with the engine's files under the names the speech
// service loads, written from the engine's random-weight generator.
#include <filesystem>

#include "model_writer.h"

namespace test_support {

// Writes korvex-en-35m.fp16.safetensors, tokenizer.model, the two voices
// (different latents) and WEIGHTS_LICENSE.md into `folder`.
void write_korvex_model(const std::filesystem::path& folder, korvex::writer::ModelRecipe recipe);

}  // namespace test_support
