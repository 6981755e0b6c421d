#pragma once
// The voice-model download (`download_tts_models`) and the removal helpers
// that the clean-up commands share with it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "transfer.h"
#include "tts/model.h"
#include "tts/state.h"

namespace tts {

inline constexpr std::string_view kDownloadProgressEvent = "tts-download-progress";

// The archive a model is published as ("kitten-mini-en-v0_8-ovrel-1.tar.bz2"),
// or nothing for the Korvex model, which comes as separate files.
std::optional<std::string_view> model_archive_name(TtsModel model);

// Downloads the model named by `model_id` into `models_root`, sending
// progress to `sink` (the final event always before it returns); see
// commands.h for the failure texts. Blocks until done: run it on the
// blocking pool. A concurrent `cancel_download` stops it.
base::Expected<void> download_model(TtsState& state, const std::filesystem::path& models_root,
                                    const std::optional<std::string>& model_id, const ProgressSink& sink);

// `cancel_tts_model_download`: asks the running download, if any, to stop.
void cancel_download(TtsState& state);

// The model's folder with everything in it, then its archive; every failure
// (a missing file included) is ignored.
void remove_model_files(const std::filesystem::path& models_root, TtsModel model);
// The folders and archives older releases downloaded, failures ignored.
void remove_legacy_models(const std::filesystem::path& models_root);

}  // namespace tts
