/*
 * Makes a slot hold the wanted model, replacing its engine only after a successful load, so a
 * failed load leaves the old one usable.
 */
#include "tts/engine.h"

namespace tts {

base::Expected<void> ensure_engine_loaded(std::unique_ptr<LoadedEngine>& slot, TtsModel model,
                                          const std::filesystem::path& model_dir, EngineLoader& loader) {
  // The folder is not compared.
  if (slot && slot->model() == model) return {};
  auto engine = loader.load(model, model_dir);
  if (!engine) return base::unexpected(std::move(engine).error());
  slot = std::move(*engine);
  return {};
}

}  // namespace tts
