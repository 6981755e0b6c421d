// korvex-make-model: writes a random-weight model folder (weights,
// tokenizer, voice) of one of the test shapes.
//   korvex-make-model tiny|odd|pooled|default OUT_DIR [seed [speech frames]]
// With speech frames, the end-of-speech head ends the first attempt at the
// benchmark sentence after that many frames.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model_writer.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: korvex-make-model tiny|odd|pooled|default OUT_DIR [seed [speech frames]]\n");
    return 2;
  }
  const std::string shape = argv[1];
  korvex::writer::ModelRecipe recipe;
  if (shape == "tiny") recipe = korvex::writer::tiny_model_recipe();
  else if (shape == "odd") recipe = korvex::writer::odd_model_recipe();
  else if (shape == "pooled") recipe = korvex::writer::pooled_model_recipe();
  else if (shape == "default") recipe = korvex::writer::default_model_recipe();
  else {
    std::fprintf(stderr, "korvex-make-model: unknown shape %s\n", shape.c_str());
    return 2;
  }
  if (argc > 3) recipe.seed = std::strtoull(argv[3], nullptr, 10);
  if (argc > 4) recipe.speech_frames = std::strtoull(argv[4], nullptr, 10);
  korvex::writer::save_model(korvex::writer::random_model(recipe), argv[2]);
  return 0;
}
