#pragma once
// Whole-file reads and writes for the plugins, with the system's error in
// the message. Paths reaching here were resolved by the file-system scope,
// so a final symbolic link is never followed: one that appeared since the
// check makes the call fail instead of leading elsewhere.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"

namespace shell::plugins {

// Only a regular file of at most shell::kMaxWholeFileBytes is read ("not a
// regular file", "File too large").
base::Expected<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);
// Creates or truncates the file and writes `bytes`.
base::Expected<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// A new temporary file beside `target`; commit() syncs it and renames it over
// the target, otherwise it is deleted when dropped.
class TempFile {
 public:
  static base::Expected<TempFile> beside(const std::filesystem::path& target);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  base::Expected<void> write(std::span<const std::uint8_t> bytes);
  base::Expected<void> commit();
  const std::filesystem::path& path() const { return path_; }

 private:
  TempFile(int fd, std::filesystem::path path, std::filesystem::path target);
  int fd_ = -1;
  std::filesystem::path path_;
  std::filesystem::path target_;
  bool committed_ = false;
};

// Replaces `target` in one step: the old content or the new, never a mix.
base::Expected<void> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace shell::plugins
