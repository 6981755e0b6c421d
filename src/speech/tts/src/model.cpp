/*
 * Holds the table of voice models and answers questions about them: ids, names, folders, speakers
 * and whether the files are on disk. A request's model id goes through parse_model_id to an
 * enumerator, which then selects a row of kModels and, below the models root, a folder.
 * model_files_present checks only that files exist under the expected names, not their contents.
 * Adding a model needs an enumerator, a table row and a case in that check.
 */
#include "tts/model.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "config/settings.h"
#include "shell/app.h"

namespace tts {
namespace {

// One model's fixed data. The views and the span own nothing; they point at string literals and at
// the constant speaker arrays, which live as long as the program.
struct ModelRow {
  TtsModel model;
  std::string_view id;
  std::string_view name;
  std::string_view folder;
  std::span<const std::int32_t> speakers;
  std::int32_t fallback_speaker;
};

constexpr std::array<std::int32_t, 5> kKittenSpeakers{0, 1, 2, 5, 7};
constexpr std::array<std::int32_t, 5> kSupertonicSpeakers{0, 2, 4, 5, 8};
constexpr std::array<std::int32_t, 2> kKorvexSpeakers{0, 1};

// Each fallback speaker must also be in that row's speaker list, because speaker_for_model returns
// it without a further check.
constexpr std::array<ModelRow, 3> kModels{{
    {TtsModel::KittenMiniEnV08, "kitten_mini_en_v0_8", "KittenMiniEnV08", "kitten-mini-en-v0_8", kKittenSpeakers, 1},
    {TtsModel::Supertonic3Int8, "supertonic_3_int8", "Supertonic3Int8", "sherpa-onnx-supertonic-3-tts-int8-2026-05-11",
     kSupertonicSpeakers, 0},
    {TtsModel::KorvexEn35m, "korvex_en_35m", "KorvexEn35m", "korvex-en-35m-weights-v1", kKorvexSpeakers, 0},
}};

const ModelRow& row(TtsModel model) {
  for (const auto& entry : kModels) {
    if (entry.model == model) return entry;
  }
  std::abort();  // every enumerator has a row
}

// The model file itself is not listed, since either of two names will do; kitten_model_file looks
// for it.
constexpr std::array<std::string_view, 4> kKittenFiles{"voices.bin", "tokens.txt", "lexicon.txt", "guesser.fst"};
constexpr std::array<std::string_view, 7> kSupertonicFiles{"duration_predictor.int8.onnx",
                                                           "text_encoder.int8.onnx",
                                                           "vector_estimator.int8.onnx",
                                                           "vocoder.int8.onnx",
                                                           "tts.json",
                                                           "unicode_indexer.bin",
                                                           "voice.bin"};

// `stat` follows symbolic links, so a link to a regular file counts, while a directory or a
// dangling link does not.
bool is_regular_file_followed(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

namespace {

// The table as published with the release, from the build's settings (whose
// generator insists on five rows, each with a size and a digest).
std::array<KorvexFile, 5> published_korvex_files() {
  const auto rows = ovrel::config::settings().voice_model_files.korvex;
  // Indexing below relies on exactly five rows, so any other number stops the program at startup.
  if (rows.size() != 5) std::abort();
  std::array<KorvexFile, 5> files{};
  for (std::size_t i = 0; i < files.size(); ++i) files[i] = {rows[i].name, rows[i].sha256, rows[i].size};
  return files;
}

}  // namespace

// Filled during static initialisation, so initialisers in other source files must not rely on it
// being ready.
const std::array<KorvexFile, 5> KORVEX_FILES = published_korvex_files();

std::string_view model_id(TtsModel model) { return row(model).id; }
std::string_view model_name(TtsModel model) { return row(model).name; }
std::string_view model_folder_name(TtsModel model) { return row(model).folder; }

base::Expected<TtsModel> parse_model_id(const std::optional<std::string>& id) {
  // Only an absent id means the default model. An empty string is compared like any other id and
  // ends in the error.
  if (!id) return kDefaultModel;
  for (const auto& entry : kModels) {
    if (*id == entry.id) return entry.model;
  }
  return base::unexpected("Unknown TTS model id: " + *id);
}

std::filesystem::path models_root(const std::filesystem::path& data_folder) { return data_folder / kModelsFolderName; }

std::filesystem::path models_root(const shell::App& app) {
  const auto& data = app.paths().data;
  // Joining onto an empty path would give a relative one, and models would be looked up below the
  // working directory.
  if (data.empty()) {
    std::fputs("Failed to get app data dir\n", stderr);
    std::abort();
  }
  return models_root(data);
}

std::filesystem::path model_dir(const std::filesystem::path& root, TtsModel model) {
  return root / model_folder_name(model);
}

std::filesystem::path model_dir(const shell::App& app, TtsModel model) { return model_dir(models_root(app), model); }

bool file_exists(const std::filesystem::path& path) {
  struct stat info {};
  // True for directories too, and false on any `stat` failure, including a denied permission.
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::filesystem::path> kitten_model_file(const std::filesystem::path& folder) {
  // The order is the preference: with both files present, the half-precision one is returned.
  for (const char* name : {"model.fp16.onnx", "model.onnx"}) {
    auto candidate = folder / name;
    if (file_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

bool model_files_present(const std::filesystem::path& folder, TtsModel model) {
  switch (model) {
    case TtsModel::KittenMiniEnV08:
      return kitten_model_file(folder).has_value() &&
             std::all_of(kKittenFiles.begin(), kKittenFiles.end(),
                         [&](std::string_view name) { return file_exists(folder / name); });
    case TtsModel::Supertonic3Int8:
      return std::all_of(kSupertonicFiles.begin(), kSupertonicFiles.end(),
                         [&](std::string_view name) { return file_exists(folder / name); });
    // Stricter than the other two: each entry must be a regular file, so a directory of the same
    // name does not count.
    case TtsModel::KorvexEn35m:
      return std::all_of(KORVEX_FILES.begin(), KORVEX_FILES.end(),
                         [&](const KorvexFile& file) { return is_regular_file_followed(folder / file.name); });
  }
  return false;
}

std::int32_t speaker_for_model(TtsModel model, std::optional<std::int32_t> sid) {
  const ModelRow& entry = row(model);
  // A missing id is treated as speaker 0 and then checked like any other. For Kitten, no id gives
  // 0, which is offered, while id 3 is not and gives the fallback 1.
  const std::int32_t wanted = sid.value_or(0);
  const bool offered = std::find(entry.speakers.begin(), entry.speakers.end(), wanted) != entry.speakers.end();
  return offered ? wanted : entry.fallback_speaker;
}

}  // namespace tts
