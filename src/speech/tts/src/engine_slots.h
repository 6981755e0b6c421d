#pragma once
// Work on the engine slots as a whole: loading a model ahead of the first
// sentence, emptying every slot, and the runtime reset.
#include <filesystem>
#include <optional>
#include <string>

#include "base/expected.h"
#include "tts/state.h"

namespace tts {

// Locks each slot in turn (waiting for a synthesis that holds it) and drops
// its engine. A broken slot lock stops it with the broken-lock message, the
// slots before it staying empty.
base::Expected<void> unload_engine_slots(TtsState& state);

// The blocking work of `warm_tts_engine`: false when the model is not
// installed; true when slot 0 is busy (nothing is loaded then) or holds the
// model afterwards. Fills the model's fingerprint memo first.
base::Expected<bool> warm_engine(TtsState& state, const std::filesystem::path& models_root,
                                 const std::optional<std::string>& model_id);

// `reset_tts_runtime`: forgets the cancelled render tokens, unloads every slot
// and empties the render cache, stopping at the first broken lock.
base::Expected<void> reset_runtime(TtsState& state);

}  // namespace tts
