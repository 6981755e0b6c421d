#pragma once
// Builds .tar.bz2 archives in memory, hostile entries included.
#include <string>
#include <vector>

namespace tts_test {

struct ArchiveEntry {
  enum class Kind { File, Folder, Symlink, Hardlink, Device };
  std::string path;
  Kind kind = Kind::File;
  std::string data;  // a file's contents, or a link's target
};

std::string make_tar_bz2(const std::vector<ArchiveEntry>& entries);

// The five required files of the Kitten model under its folder.
std::vector<ArchiveEntry> kitten_entries();

// SHA-256 as 64 lower-case hex digits.
std::string sha256_hex(const std::string& bytes);

}  // namespace tts_test
