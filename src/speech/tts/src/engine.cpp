#include "tts/engine.h"

#include <string>

namespace tts {
namespace {

class UnavailableEngineLoader final : public EngineLoader {
 public:
  base::Expected<std::unique_ptr<LoadedEngine>> load(TtsModel model, const std::filesystem::path&) override {
    return base::unexpected(std::string(model_name(model)) + " TTS engine is not available in this build");
  }
};

}  // namespace

std::shared_ptr<EngineLoader> unavailable_engine_loader() { return std::make_shared<UnavailableEngineLoader>(); }

base::Expected<void> ensure_engine_loaded(std::unique_ptr<LoadedEngine>& slot, TtsModel model,
                                           const std::filesystem::path& model_dir, EngineLoader& loader) {
  if (slot && slot->model() == model) return {};
  auto engine = loader.load(model, model_dir);
  if (!engine) return base::unexpected(std::move(engine).error());
  slot = std::move(*engine);
  return {};
}

}  // namespace tts
