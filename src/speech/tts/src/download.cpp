/*
 * Fetches a voice model over HTTP and installs it under the models root, either as one archive
 * that is unpacked or as separate files that are renamed into place. download_model checks what is
 * already installed, claims state.download_active and passes a Download job to one of two
 * routines. These finish through the job's failed, cancelled or ready, which handle the files, the
 * final event and the flags. cancel_download runs alongside and sets state.download_cancel, which
 * both the transfer and the unpacking are given. A finished install also empties the engine slots
 * and forgets the model's fingerprint.
 */
#include "download.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/text.h"
#include "base/unique_fd.h"
#include "catalogue_seams.h"
#include "config/settings.h"
#include "engine_slots.h"
#include "unpack.h"

namespace tts {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnpublishedDigest = "0000000000000000000000000000000000000000000000000000000000000000";

constexpr std::array<std::string_view, 3> kLegacyModelFolders{"kokoro-int8-multi-lang-v1_1", "kitten-mini-en-v0_1-fp16",
                                                              "vits-piper-en_US-libritts_r-medium"};

// Works on a single file as well as a whole tree. A missing path is no error, so callers need not
// check first.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// What every ending of a started download shares.
struct Download {
  // The references are borrowed from download_model's arguments, so a job must not outlive that
  // call.
  TtsState& state;
  const fs::path& root;
  TtsModel model;
  const ProgressSink& sink;

  void final_event(std::string_view status, double percent) { sink({"all", 0, 0, percent, std::string(status)}); }

  // An archive lies beside the model folder and needs its own removal; a ".part" file lies inside
  // it and goes with it. No complete install is lost here, because download_model starts a job
  // only when required files were missing.
  void discard(const std::optional<fs::path>& partial) {
    if (partial) remove_quietly(*partial);
    remove_quietly(model_dir(root, model));
  }

  base::Expected<void> failed(const std::optional<fs::path>& partial, std::string message) {
    state.download_active = false;
    discard(partial);
    final_event("error", 0);
    return base::unexpected(std::move(message));
  }

  // The files go before download_active is cleared, so a new download of the same model cannot
  // start writing while they are still being deleted.
  base::Expected<void> cancelled(const std::optional<fs::path>& partial) {
    discard(partial);
    final_event("cancelled", 0);
    state.download_cancel = false;
    state.download_active = false;
    return base::unexpected(std::string("Download cancelled"));
  }

  // The new files replace whatever engines and fingerprint the old ones gave.
  base::Expected<void> ready() {
    final_event("ready", 100);
    state.download_cancel = false;
    state.download_active = false;
    // ensure_engine_loaded compares only the model, so an engine left in a slot would go on
    // speaking from the replaced files.
    if (auto unloaded = unload_engine_slots(state); !unloaded) return unloaded;
    // The memo is keyed by model alone; without the erase model_asset_hash would keep returning
    // the fingerprint of the old files.
    auto hashes = state.asset_hashes.lock();
    if (!hashes) return base::unexpected(std::move(hashes).error());
    (*hashes)->erase(model);
    return {};
  }

  // Ends a transfer that did not deliver; nothing when it did.
  std::optional<base::Expected<void>> transfer_ended(const HttpClient::Outcome& outcome,
                                                     const std::optional<fs::path>& partial) {
    // An outcome is a cancellation, an error message or a byte count. The first two run the
    // matching ending here, and the count is left for the caller to read.
    if (std::holds_alternative<HttpClient::Cancelled>(outcome)) return cancelled(partial);
    if (const auto* message = std::get_if<std::string>(&outcome)) return failed(partial, *message);
    return std::nullopt;
  }
};

// The names directly inside `folder`, as the listing yields them.
std::string found_files(const fs::path& folder) {
  std::string names;
  std::error_code error;
  // A folder that cannot be opened yields the end iterator at once, and an error midway stops the
  // loop with the names gathered so far. Two entries give "a.onnx, b.txt".
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names += (names.empty() ? "" : ", ") + base::path_text(it->path().filename());
  }
  return names.empty() ? "no files" : names;
}

// Downloads to an archive in the models root, unpacks it into the model folder and checks the
// result. From the transfer on, each unsuccessful ending is given the archive path, so neither the
// archive nor a half-unpacked folder stays behind.
base::Expected<void> download_archive(Download& job, HttpClient& client, const DownloadCatalogue& catalogue) {
  const bool kitten = job.model == TtsModel::KittenMiniEnV08;
  // The name exists for both models that come here; download_model sends the one without an
  // archive to download_korvex_files.
  const std::string name(*model_archive_name(job.model));
  const fs::path archive = job.root / name;
  const PublishedFile published{name, kitten ? catalogue.kitten_archive_sha256 : catalogue.supertonic_archive_sha256,
                                std::nullopt};
  job.sink({name, 0, 0, 0, "downloading"});
  DownloadProgressTracker tracker;
  const auto outcome = client.download_to_file(
      (kitten ? catalogue.kitten_base : catalogue.supertonic_base) + "/" + name, archive, name,
      published.sha256.empty() ? nullptr : &published, tracker, job.state.download_cancel, job.sink);
  if (auto ended = job.transfer_ended(outcome, archive)) return *ended;
  const std::uint64_t size = std::get<std::uint64_t>(outcome);
  job.sink({"Extracting...", size, size, 100, "extracting"});

  // O_CLOEXEC keeps the descriptor from leaking into a program started by another thread during
  // the unpacking.
  base::UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return job.failed(archive, "Open error: " + std::string(std::strerror(errno)));
  // The old folder stays until the new archive is known to open.
  remove_quietly(model_dir(job.root, job.model));
  auto unpacked = unpack_model_archive(file.get(), job.root, model_folder_name(job.model), job.state.download_cancel);
  // Closed before the archive is deleted below, since an open descriptor would keep its disk space
  // in use.
  file.reset();
  // Tested before the unpacking result, so an unpacking that stopped because of the cancel is
  // reported as "cancelled" and not as an extract error. A cancel that arrives just after a
  // complete unpacking also discards the files.
  if (job.state.download_cancel) return job.cancelled(archive);
  if (!unpacked) return job.failed(archive, "Extract error: " + unpacked.error());
  // An archive can unpack without error and still lack files the engine needs; the message then
  // lists what did arrive.
  if (!model_files_present(model_dir(job.root, job.model), job.model)) {
    return job.failed(archive, "Model extracted but required files are missing for " +
                                   std::string(model_name(job.model)) +
                                   ". Found: " + found_files(model_dir(job.root, job.model)));
  }
  std::error_code ignored;
  fs::remove(archive, ignored);
  return job.ready();
}

// Fetches the files one after another into a fresh folder. The first one that fails or is
// cancelled ends the job and removes the whole folder, so files from an earlier run are never
// mixed with new ones.
base::Expected<void> download_korvex_files(Download& job, HttpClient& client, const DownloadCatalogue& catalogue) {
  // A build without the published digests could only fetch 79 MB to throw away.
  if (std::any_of(catalogue.korvex_files.begin(), catalogue.korvex_files.end(),
                  [](const PublishedFile& file) { return file.sha256 == kUnpublishedDigest; })) {
    return job.failed(std::nullopt,
                      "This build has no published checksums for the Korvex voice, so it cannot be downloaded.");
  }
  const fs::path folder = model_dir(job.root, job.model);
  remove_quietly(folder);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return job.failed(std::nullopt, "Failed to create the voice folder: " + error.message());
  DownloadProgressTracker tracker;
  // The total is summed before the first transfer because one tracker spans the whole set: files
  // of 10 and 30 bytes give 40. A file without a known size adds 0.
  for (const PublishedFile& file : catalogue.korvex_files) tracker.expected_bytes += file.size.value_or(0);
  for (const PublishedFile& file : catalogue.korvex_files) {
    // A file gets its real name only once its transfer has succeeded, so an interrupted run leaves
    // a ".part" name that cannot be taken for a finished file.
    const fs::path partial = folder / (file.name + ".part");
    const auto outcome = client.download_to_file(catalogue.korvex_base + "/" + file.name, partial, file.name, &file,
                                                 tracker, job.state.download_cancel, job.sink);
    // The folder's removal takes the partial file with it.
    if (auto ended = job.transfer_ended(outcome, std::nullopt)) return *ended;
    // The rename stays within one folder, so it moves no data and replaces an existing file of
    // that name.
    fs::rename(partial, folder / file.name, error);
    if (error) return job.failed(std::nullopt, "Failed to save " + file.name + ": " + error.message());
  }
  if (!model_files_present(folder, job.model)) {
    return job.failed(std::nullopt,
                      "Downloaded " + std::string(model_name(job.model)) + " but its files are incomplete");
  }
  return job.ready();
}

}  // namespace

// Copies the addresses and digests out of the settings and the built-in file table.
// apply_catalogue_seams comes last so that it works on a completely filled catalogue.
DownloadCatalogue default_download_catalogue() {
  const auto& settings = ovrel::config::settings();
  DownloadCatalogue catalogue;
  catalogue.kitten_base = settings.endpoints.voice_models;
  catalogue.supertonic_base = settings.endpoints.supertonic_models;
  catalogue.korvex_base = settings.endpoints.korvex_weights;
  catalogue.kitten_archive_sha256 = settings.voice_model_files.kitten_archive_sha256;
  catalogue.supertonic_archive_sha256 = settings.voice_model_files.supertonic_archive_sha256;
  for (const KorvexFile& file : KORVEX_FILES) {
    catalogue.korvex_files.push_back({std::string(file.name), std::string(file.sha256), file.size});
  }
  apply_catalogue_seams(catalogue);
  return catalogue;
}

std::optional<std::string_view> model_archive_name(TtsModel model) {
  switch (model) {
    case TtsModel::KittenMiniEnV08: return "kitten-mini-en-v0_8-ovrel-1.tar.bz2";
    case TtsModel::Supertonic3Int8: return "sherpa-onnx-supertonic-3-tts-int8-2026-05-11.tar.bz2";
    case TtsModel::KorvexEn35m: return std::nullopt;
  }
  // Reached only by a value outside the enumerators; such a model counts as having no archive.
  return std::nullopt;
}

void remove_model_files(const fs::path& models_root, TtsModel model) {
  remove_quietly(model_dir(models_root, model));
  // The Korvex model has no archive name, so for it the folder is all there is to remove.
  if (const auto archive = model_archive_name(model)) {
    std::error_code ignored;
    fs::remove(models_root / *archive, ignored);
  }
}

void remove_legacy_models(const fs::path& models_root) {
  for (std::string_view folder : kLegacyModelFolders) {
    remove_quietly(models_root / folder);
    std::error_code ignored;
    // The archive name is derived from the folder name, as in
    // "kokoro-int8-multi-lang-v1_1.tar.bz2".
    fs::remove(models_root / (std::string(folder) + ".tar.bz2"), ignored);
  }
}

// Refusals before the claim on download_active return an error without an event. After the claim,
// each way out has to clear the flag: the job's endings do it for ordinary results, the client
// failure and the catch block do it themselves.
base::Expected<void> download_model(TtsState& state, const fs::path& models_root,
                                    const std::optional<std::string>& model_id, const ProgressSink& sink) {
  auto model = parse_model_id(model_id);
  if (!model) return base::unexpected(std::move(model).error());
  std::error_code error;
  fs::create_directories(models_root, error);
  if (error) return base::unexpected(error.message());
  // An installed model is answered before the claim, so this succeeds even while another download
  // is running.
  if (model_files_present(model_dir(models_root, *model), *model)) {
    sink({"all", 0, 0, 100, "ready"});
    return {};
  }
  // The exchange tests and sets in one step: of two simultaneous callers one reads false and goes
  // on, the other reads true and is refused.
  if (state.download_active.exchange(true)) return base::unexpected(std::string("Download already in progress"));
  // Cleared only after the claim. Earlier, a refused second caller would wipe out a cancel meant
  // for the running download.
  state.download_cancel = false;
  // The local shared pointer keeps this catalogue alive for the whole download, even if the state
  // is given another one meanwhile.
  const std::shared_ptr<const DownloadCatalogue> catalogue = state.download_catalogue;
  auto client = HttpClient::create(catalogue->stall_seconds);
  if (!client) {
    state.download_active = false;
    return base::unexpected(std::move(client).error());
  }
  Download job{state, models_root, *model, sink};
  try {
    return *model == TtsModel::KorvexEn35m ? download_korvex_files(job, **client, *catalogue)
                                           : download_archive(job, **client, *catalogue);
  } catch (...) {
    // A fault must not leave every later download "already in progress".
    state.download_active = false;
    throw;
  }
}

void cancel_download(TtsState& state) {
  // With nothing running the request is dropped.
  if (state.download_active) state.download_cancel = true;
}

}  // namespace tts
