#pragma once
// The asset fingerprint of a model folder: SHA-256 over the relative path,
// length and modification time of every regular file below it (contents are
// not read), so audio rendered from one installation of a model is never
// served for another.
#include <filesystem>
#include <string>
#include <vector>

#include "base/expected.h"
#include "tts/model.h"
#include "tts/state.h"

namespace tts {

// Appends the regular files below `folder` (recursively) to `files`. Symbolic
// links are skipped, never followed. A listing failure ends the walk with the
// I/O error's text; a file outside `base` with "prefix not found".
base::Expected<void> walk_model_files(const std::filesystem::path& base, const std::filesystem::path& folder,
                                      std::vector<std::filesystem::path>& files);

// The folder's fingerprint as 64 lower-case hex digits, without the memo.
base::Expected<std::string> compute_asset_hash(const std::filesystem::path& folder);

// The model's fingerprint from the memo in `state`, computed from `folder` on
// first use. The memo's lock is held for the whole computation.
base::Expected<std::string> model_asset_hash(TtsState& state, TtsModel model, const std::filesystem::path& folder);

}  // namespace tts
