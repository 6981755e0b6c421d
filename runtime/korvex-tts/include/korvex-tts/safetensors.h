// The safetensors weights container: an 8-byte header length, a JSON header
// (tensor table and free-form string metadata) and the data section.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "korvex-tts/errors.h"

namespace korvex {

enum class TensorDtype { F16, F32 };

struct TensorEntry {
  TensorDtype dtype = TensorDtype::F32;
  std::vector<std::uint64_t> shape;
  std::uint64_t begin = 0;  // byte offsets in the data section, end exclusive
  std::uint64_t end = 0;
};

// The bytes of a whole file: in memory, or a read-only mapping of the file.
class FileBytes {
 public:
  virtual ~FileBytes() = default;
  virtual std::span<const std::uint8_t> bytes() const = 0;
};

// Maps a regular file read-only with every page read in (EngineError Io on
// failure). The mapping stays valid when the file is deleted or renamed over.
Result<std::shared_ptr<const FileBytes>> map_file(const std::string& path);
// Owns bytes already in memory.
std::shared_ptr<const FileBytes> bytes_in_memory(std::vector<std::uint8_t> bytes);

struct SafetensorsFile {
  // The whole file; the model keeps `storage` alive for the tensors it reads
  // in place.
  std::shared_ptr<const FileBytes> storage;
  std::span<const std::uint8_t> bytes;
  std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> metadata;
  std::unordered_map<std::string, TensorEntry, StringHash, std::equal_to<>> tensors;
  std::uint64_t data_start = 0;  // 8 + header length

  // The metadata text under key, if any.
  std::optional<std::string_view> find_metadata(std::string_view key) const;
  // A tensor's bytes, read in place (bounds were checked when parsing).
  std::span<const std::uint8_t> tensor_bytes(const TensorEntry& entry) const;
};

// Parses a whole file; takes the buffer (released on failure).
Result<SafetensorsFile> read_safetensors(std::shared_ptr<const FileBytes> file);
Result<SafetensorsFile> read_safetensors(std::vector<std::uint8_t> bytes);

// The metadata text under key, or Format "metadata key {} missing".
Result<std::string_view> metadata_value(const SafetensorsFile& file, std::string_view key);

// "[1024, 512]".
std::string shape_text(std::span<const std::uint64_t> shape);

// Reads a whole file into memory (EngineError Io on failure).
Result<std::vector<std::uint8_t>> read_file_bytes(const std::string& path);

}  // namespace korvex
