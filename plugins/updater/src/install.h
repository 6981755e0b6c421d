#pragma once
// Installing a verified package: a .tar.gz of the program's folder, unpacked
// into a staging folder beside the program and swapped in entry by entry
// with renames (an atomic exchange where the file system has one). A failure
// at any point puts back what was swapped, so the installed program stays
// as it was.
#include <filesystem>
#include <string>

#include "base/expected.h"

namespace shell::plugins {

// A private folder (mode 0700) beside the installed program, removed with
// everything in it when dropped: the download, the unpacked files and,
// after the swap, the replaced ones.
class Staging {
 public:
  static base::Expected<Staging> beside(const std::filesystem::path& install_folder);
  Staging(Staging&& other) noexcept : root_(std::move(other.root_)) { other.root_.clear(); }
  Staging& operator=(Staging&&) = delete;
  ~Staging();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path package() const { return root_ / "package.tar.gz"; }
  std::filesystem::path files() const { return root_ / "files"; }

 private:
  explicit Staging(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

// Unpacks the gzip-compressed tar read from `fd` (from its start) into
// `folder`: regular files and folders only (no links of either kind, no
// devices), no absolute paths, no ".."; permissions at most 0755.
base::Expected<void> unpack_package(int fd, const std::filesystem::path& folder);

// Moves every entry of `staged` over the entry of the same name in
// `install_folder`; the replaced entries end up in `staged` (or beside it).
// `program` must be among them, a regular executable file.
base::Expected<void> swap_in(const std::filesystem::path& staged, const std::filesystem::path& install_folder,
                             const std::string& program);

}  // namespace shell::plugins
