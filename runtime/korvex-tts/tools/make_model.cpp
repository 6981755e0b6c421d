// korvex-make-model: writes a random-weight model folder (weights,
// tokenizer, voice) of one of the test shapes.
//   korvex-make-model tiny|odd|pooled|default OUT_DIR [seed]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model_writer.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: korvex-make-model tiny|odd|pooled|default OUT_DIR [seed]\n");
    return 2;
  }
  const std::string shape = argv[1];
  korvex::writer::ModelSpec spec;
  if (shape == "tiny") spec = korvex::writer::tiny_model_spec();
  else if (shape == "odd") spec = korvex::writer::odd_model_spec();
  else if (shape == "pooled") spec = korvex::writer::pooled_model_spec();
  else if (shape == "default") spec = korvex::writer::default_model_spec();
  else {
    std::fprintf(stderr, "korvex-make-model: unknown shape %s\n", shape.c_str());
    return 2;
  }
  if (argc > 3) spec.seed = std::strtoull(argv[3], nullptr, 10);
  korvex::writer::save_model(korvex::writer::random_model(spec), argv[2]);
  return 0;
}
