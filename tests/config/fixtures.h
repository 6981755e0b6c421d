/*
 * Gives the config tests a shared asset table and access to the fixture files on disk.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "config/assets.h"

namespace ovrel::config::testing {

const AssetTable& fixture_assets();

inline std::filesystem::path fixture_path(const std::filesystem::path& relative) {
  // Without OVREL_FIXTURES the root is relative, so it depends on the working folder.
  const char* root = std::getenv("OVREL_FIXTURES");
  return std::filesystem::path(root ? root : "tests/fixtures") / "config" / relative;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
  // A file that cannot be opened gives an empty vector, not an error.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ovrel::config::testing
