#pragma once
// Unpacking a downloaded model archive (.tar.bz2) into the models root.
//
// Threat model: the archive comes from the network. Only regular files and
// folders are written, each strictly inside the model's own folder (the
// entry's first path component must be that folder's name); links, devices,
// absolute paths and ".." are skipped; every folder on the way is opened
// without following symbolic links, so nothing is written through one.
#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace tts {

// The read failure that ends an unpacking asked to stop.
inline constexpr std::string_view kExtractionCancelled = "TTS model extraction cancelled";

// Streams `archive` (an open file) through bzip2 and tar into
// `models_root`/`model_folder`, looking at `cancel` before every read. The
// extractor's error text on failure.
base::Expected<void> unpack_model_archive(int archive_fd, const std::filesystem::path& models_root,
                                          std::string_view model_folder, const std::atomic<bool>& cancel);

}  // namespace tts
