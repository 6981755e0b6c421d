#pragma once
// Deleting downloaded voice models and listing a model's folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "tts/state.h"

namespace tts {

// `cleanup_all_tts_models`: deletes every model and the legacy ones, then
// empties the slots, the render cache and the fingerprint memo.
base::Expected<void> cleanup_all_models(TtsState& state, const std::filesystem::path& models_root);

// `cleanup_other_tts_models`: keeps the named model (by default the Korvex
// one) with its engines and fingerprint, deletes the others and the legacy
// ones, and empties the render cache.
base::Expected<void> cleanup_other_models(TtsState& state, const std::filesystem::path& models_root,
                                          const std::optional<std::string>& keep_id);

// `list_tts_model_files`: "name (N bytes)" or "name (directory)" per entry of
// the model's folder, unsorted; ["Directory does not exist"] without one.
base::Expected<std::vector<std::string>> list_model_files(const std::filesystem::path& models_root,
                                                          const std::optional<std::string>& model_id);

}  // namespace tts
