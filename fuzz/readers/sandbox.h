#pragma once
// A private folder for one fuzz input's files, and the check that an
// unpacker wrote nothing beside its target folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fuzz {

namespace fs = std::filesystem;

// <tmp>/ovrel-fuzz-XXXXXX, made once per process and emptied per input.
inline const fs::path& sandbox_root() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "ovrel-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) __builtin_trap();
    return fs::path(pattern);
  }();
  return root;
}

inline void empty_sandbox() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(sandbox_root(), ignored)) fs::remove_all(entry.path(), ignored);
}

inline fs::path write_input(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const fs::path path = sandbox_root() / name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

// Traps unless the sandbox holds exactly `names` and `outside` (a folder
// made empty before the unpacking) is still empty.
inline void expect_only(const std::set<std::string>& names, const fs::path& outside) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(sandbox_root())) found.insert(entry.path().filename().string());
  if (found != names) __builtin_trap();
  if (!fs::is_empty(outside)) __builtin_trap();
}

}  // namespace fuzz
