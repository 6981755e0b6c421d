// Build-time packing of a folder's files into an asset table: compressed
// entries in one blob, the perfect-hash index and the script hash sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "config/assets.h"

namespace ovrel::config::detail {

struct SourceFile {
  std::string path;  // "/assets/x.js"
  std::vector<std::uint8_t> bytes;
};

struct PackedEntry {
  std::string path;
  std::size_t offset = 0;  // into the blob
  std::size_t size = 0;
};

struct PackedPageIndex {
  std::uint64_t index_key = 0;
  std::vector<DisplacementPair> displacements;
  std::vector<std::string> pages;  // in slot order; their own lists are empty
};

struct PackedAssets {
  std::vector<std::uint8_t> blob;
  std::vector<PackedEntry> entries;  // in slot order
  std::uint64_t index_key = 0;
  std::vector<DisplacementPair> displacements;
  std::vector<std::string> script_hashes;  // sorted by text
  PackedPageIndex pages;
  std::size_t decoded_bytes = 0;
};

// Every regular file below `folder`, as "/"-rooted paths with "/" separators,
// sorted by path. Throws std::runtime_error when the folder cannot be read.
std::vector<SourceFile> read_folder(const std::filesystem::path& folder);

// One complete Brotli stream with a 22-bit window.
std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> data, int quality);

// "'sha256-<Base64>'" of the text with every CR LF read as LF.
std::string script_hash_source(std::span<const std::uint8_t> script);

bool is_script_path(std::string_view path);  // ".js" or ".mjs"

// Throws std::runtime_error when no perfect hash is found (duplicate paths).
PackedAssets pack_assets(const std::vector<SourceFile>& files, int quality);

}  // namespace ovrel::config::detail
