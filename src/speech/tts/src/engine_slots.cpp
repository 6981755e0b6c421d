/*
 * Loads or empties the engine slots under each slot's own lock. Warming only tries the lock of one
 * slot, while unloading and the reset wait for each in turn. The reset clears tokens, then slots,
 * then the render cache.
 */
#include "engine_slots.h"

#include "fingerprint.h"
#include "tts/model.h"

namespace tts {

base::Expected<void> unload_engine_slots(TtsState& state) {
  for (EngineSlot& slot : state.engine_slots) {
    auto engine = slot.engine.lock();
    if (!engine) return base::unexpected(std::move(engine).error());
    (*engine)->reset();
  }
  return {};
}

base::Expected<bool> warm_engine(TtsState& state, const std::filesystem::path& models_root,
                                 const std::optional<std::string>& model_id) {
  auto model = parse_model_id(model_id);
  if (!model) return base::unexpected(std::move(model).error());
  const auto folder = model_dir(models_root, *model);
  if (!model_files_present(folder, *model)) return false;
  // Done before the slot is taken, so a slow first fingerprint does not keep a render waiting.
  // Only its success matters here; the value stays in the memo.
  if (auto fingerprint = model_asset_hash(state, *model, folder); !fingerprint) {
    return base::unexpected(std::move(fingerprint).error());
  }
  auto slot = state.engine_slots[kWarmupSlot].engine.try_lock();
  if (!slot) return true;  // a render or another warm-up holds it: as good as warm
  // Two layers come back: an empty optional means busy, an error inside it means a broken lock.
  // The third star below reaches the engine pointer.
  if (!*slot) return base::unexpected(std::move(*slot).error());
  if (auto loaded = ensure_engine_loaded(***slot, *model, folder, *state.engine_loader); !loaded) {
    return base::unexpected(loaded.error());
  }
  return true;
}

base::Expected<void> reset_runtime(TtsState& state) {
  {
    // The block releases the token lock before the wait for busy slots begins.
    auto tokens = state.cancelled_tokens->lock();
    if (!tokens) return base::unexpected(std::move(tokens).error());
    (*tokens)->clear();
  }
  if (auto unloaded = unload_engine_slots(state); !unloaded) return unloaded;
  auto cache = state.render_cache.lock();
  if (!cache) return base::unexpected(std::move(cache).error());
  **cache = RenderCache{};
  return {};
}

}  // namespace tts
