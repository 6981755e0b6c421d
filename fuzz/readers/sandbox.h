#pragma once
// A private folder for one fuzz input's files, and the check that an
// unpacker wrote nothing beside its target folder.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "base/unique_fd.h"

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

// One unpacking: the input saved as `archive` and opened, an empty `target`
// folder to unpack into and an empty `outside` folder beside it.
struct Unpacking {
  base::UniqueFd archive;
  fs::path target;
  fs::path outside;
};

inline Unpacking unpacking(const std::string& archive, const std::string& target, const std::uint8_t* data,
                           std::size_t size) {
  empty_sandbox();
  const fs::path saved = write_input(archive, data, size);
  Unpacking made{base::UniqueFd(::open(saved.c_str(), O_RDONLY | O_CLOEXEC)), sandbox_root() / target,
                 sandbox_root() / "outside"};
  if (!made.archive) __builtin_trap();
  fs::create_directory(made.target);
  fs::create_directory(made.outside);
  return made;
}

// After an unpacking: the sandbox holds only the archive, the target and the
// still empty folder beside it.
inline void expect_nothing_beside(const Unpacking& made, const std::string& archive) {
  expect_only({archive, made.target.filename().string(), "outside"}, made.outside);
}

}  // namespace fuzz
