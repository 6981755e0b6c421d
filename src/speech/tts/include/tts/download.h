#pragma once
// What the voice-model download fetches and checks it against: the addresses
// of the two archives and of the Korvex files, and the published digests.
// The program's catalogue comes from the build's settings; tests hand the
// speech state one of their own that points at a server they run.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tts {

// One published file: its name, SHA-256 digest (64 lower-case hex digits;
// empty when none is published) and size (none when not published).
struct PublishedFile {
  std::string name;
  std::string sha256;
  std::optional<std::uint64_t> size;
};

struct DownloadCatalogue {
  // Base addresses; a file's address is the base, "/" and its name.
  std::string kitten_base;
  std::string supertonic_base;
  std::string korvex_base;
  std::string kitten_archive_sha256;        // may be empty
  std::string supertonic_archive_sha256;    // may be empty
  std::vector<PublishedFile> korvex_files;  // in download order, every size and digest given
  // A transfer that receives less than one byte a second for this long fails.
  long stall_seconds = 60;
};

// The catalogue of the build's settings.
DownloadCatalogue default_download_catalogue();

}  // namespace tts
