/*
 * Deletes voice models from disk and then drops what memory still holds of them: loaded engines,
 * cached renders and fingerprints. Both cleanups delete files first and take the locks afterwards,
 * so a broken-lock failure is reported with the files already removed. Listing only reads a
 * model's folder and touches no shared state.
 */
#include "cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <system_error>

#include "base/text.h"
#include "download.h"
#include "engine_slots.h"

namespace tts {
namespace {

// Empties the render cache and, inside its lock, forgets every fingerprint
// but the kept model's: the lock order of the render path.
base::Expected<void> forget_renders(TtsState& state, std::optional<TtsModel> kept) {
  auto cache = state.render_cache.lock();
  if (!cache) return base::unexpected(std::move(cache).error());
  **cache = RenderCache{};
  auto hashes = state.asset_hashes.lock();
  if (!hashes) return base::unexpected(std::move(hashes).error());
  // The key is compared with an optional. An empty optional equals no model, so the whole memo
  // goes; with KorvexEn35m kept, only the Kitten and Supertonic entries go.
  std::erase_if(**hashes, [&](const auto& entry) { return entry.first != kept; });
  return {};
}

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

base::Expected<void> cleanup_all_models(TtsState& state, const std::filesystem::path& models_root) {
  for (TtsModel model : kAllModels) remove_model_files(models_root, model);
  remove_legacy_models(models_root);
  if (auto unloaded = unload_engine_slots(state); !unloaded) return unloaded;
  return forget_renders(state, std::nullopt);
}

base::Expected<void> cleanup_other_models(TtsState& state, const std::filesystem::path& models_root,
                                          const std::optional<std::string>& keep_id) {
  // An unknown id has to fail here, before any file is deleted.
  auto kept = parse_model_id(keep_id);
  if (!kept) return base::unexpected(std::move(kept).error());
  std::error_code error;
  std::filesystem::create_directories(models_root, error);
  if (error) return base::unexpected(error.message());
  for (TtsModel model : kAllModels) {
    if (model != *kept) remove_model_files(models_root, model);
  }
  remove_legacy_models(models_root);
  for (EngineSlot& slot : state.engine_slots) {
    auto engine = slot.engine.lock();
    if (!engine) return base::unexpected(std::move(engine).error());
    // The two calls have different targets: model() asks the engine, while reset() acts on the
    // slot's unique_ptr. The engine is destroyed under the slot's lock, when no synthesis can be
    // using it.
    if (**engine && (**engine)->model() != *kept) (*engine)->reset();
  }
  return forget_renders(state, *kept);
}

base::Expected<std::vector<std::string>> list_model_files(const std::filesystem::path& models_root,
                                                          const std::optional<std::string>& model_id) {
  auto model = parse_model_id(model_id);
  if (!model) return base::unexpected(std::move(model).error());
  const auto folder = model_dir(models_root, *model);
  if (!file_exists(folder)) return std::vector<std::string>{"Directory does not exist"};
  std::vector<std::string> lines;
  std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
  // A path that exists but cannot be opened as a folder gives an empty list, not a failure.
  if (!dir) return lines;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The entry itself, not what a link points to.
    struct stat info {};
    // An entry that cannot be examined, for instance because it was removed since readdir, is left
    // out.
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Linux file names are arbitrary bytes, while the reply is JSON text and needs valid UTF-8.
    const std::string text = base::lossy_utf8(name);
    if (S_ISDIR(info.st_mode)) {
      lines.push_back(text + " (directory)");
    } else {
      lines.push_back(text + " (" + std::to_string(info.st_size) + " bytes)");
    }
  }
  return lines;
}

}  // namespace tts
