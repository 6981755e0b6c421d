#pragma once
// The three downloadable voice models: their ids, folders, required files and
// speakers. A model id becomes a path only through the fixed folder table.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace shell {
class App;
}

namespace tts {

// The order is the models' iteration order.
enum class TtsModel { KittenMiniEnV08, Supertonic3Int8, KorvexEn35m };

inline constexpr TtsModel kDefaultModel = TtsModel::KorvexEn35m;
inline constexpr std::array<TtsModel, 3> kAllModels{TtsModel::KittenMiniEnV08, TtsModel::Supertonic3Int8,
                                                    TtsModel::KorvexEn35m};

// "kitten_mini_en_v0_8", the text of the `modelId` argument.
std::string_view model_id(TtsModel model);
// "KittenMiniEnV08", the model's name in messages.
std::string_view model_name(TtsModel model);
// The model's folder name under the models root.
std::string_view model_folder_name(TtsModel model);

// No id selects the default model; an id must match one exactly, else
// "Unknown TTS model id: {id}".
base::Expected<TtsModel> parse_model_id(const std::optional<std::string>& id);

// One file of the Korvex model as published.
struct KorvexFile {
  std::string_view name;
  // Expected SHA-256 of the published file (64 lower-case hex digits); the
  // digests are release data (from the build's settings) and are checked by
  // the download only.
  std::string_view sha256;
  std::uint64_t size;
};
extern const std::array<KorvexFile, 5> KORVEX_FILES;

inline constexpr std::string_view kModelsFolderName = "kokoro-models";

// `data_folder`/kokoro-models. Nothing is created.
std::filesystem::path models_root(const std::filesystem::path& data_folder);
// The models root in the app's data folder; stops the program with "Failed to
// get app data dir" when the app has no data folder.
std::filesystem::path models_root(const shell::App& app);
std::filesystem::path model_dir(const std::filesystem::path& models_root, TtsModel model);
std::filesystem::path model_dir(const shell::App& app, TtsModel model);

// The path's metadata can be read, following symbolic links (a directory counts).
bool file_exists(const std::filesystem::path& path);
// "model.fp16.onnx" when it exists, else "model.onnx" when it exists.
std::optional<std::filesystem::path> kitten_model_file(const std::filesystem::path& folder);
// Whether every required file of `model` is in `folder`. Creates nothing.
bool model_files_present(const std::filesystem::path& folder, TtsModel model);

// The speaker to render: no sid means 0; a sid the model does not offer
// becomes the model's fallback speaker.
std::int32_t speaker_for_model(TtsModel model, std::optional<std::int32_t> sid);

}  // namespace tts
