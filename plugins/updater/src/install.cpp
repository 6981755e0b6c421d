#include "install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace shell::plugins {
namespace {

namespace fs = std::filesystem;

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string archive_failure(archive* a) {
  const char* text = archive_error_string(a);
  return "the update package cannot be unpacked: " + std::string(text ? text : "unknown error");
}

// The entry's path inside the package, without a leading "./"; empty for the
// package's own root and for any path that could leave the folder.
std::string relative_entry_path(std::string path) {
  while (path.starts_with("./")) path.erase(0, 2);
  while (path.ends_with('/')) path.pop_back();
  if (path.empty() || path == "." || path.starts_with('/')) return {};
  for (const auto& part : fs::path(path)) {
    if (part == ".." || part == ".") return {};
  }
  return path;
}

base::Expected<void> copy_data(archive* in, archive* out) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int read = archive_read_data_block(in, &block, &size, &offset);
    if (read == ARCHIVE_EOF) return {};
    if (read != ARCHIVE_OK) return base::unexpected(archive_failure(in));
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) return base::unexpected(archive_failure(out));
  }
}

// Undoes one finished step of a swap.
struct Step {
  fs::path target;
  fs::path staged;
  fs::path previous;  // where the replaced entry went (empty when nothing was replaced or it was exchanged)
  bool exchanged = false;
};

base::Expected<void> undo(const Step& step) {
  if (step.exchanged) {
    if (::renameat2(AT_FDCWD, step.staged.c_str(), AT_FDCWD, step.target.c_str(), RENAME_EXCHANGE) != 0) {
      return base::unexpected(system_error("cannot put back " + step.target.string()));
    }
    return {};
  }
  if (::rename(step.target.c_str(), step.staged.c_str()) != 0) {
    return base::unexpected(system_error("cannot take back " + step.target.string()));
  }
  if (!step.previous.empty() && ::rename(step.previous.c_str(), step.target.c_str()) != 0) {
    return base::unexpected(system_error("cannot put back " + step.target.string()));
  }
  return {};
}

// Puts `staged` in place of `target`: an exchange when both exist and the
// file system can, else the old entry moves to `previous` first.
base::Expected<Step> swap_entry(const fs::path& staged, const fs::path& target, const fs::path& previous) {
  Step step{target, staged, {}, false};
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    step.exchanged = true;
    return step;
  }
  if (errno != ENOENT && errno != EINVAL && errno != ENOSYS) {
    return base::unexpected(system_error("cannot replace " + target.string()));
  }
  std::error_code error;
  if (fs::symlink_status(target, error).type() != fs::file_type::not_found) {
    if (::rename(target.c_str(), previous.c_str()) != 0) {
      return base::unexpected(system_error("cannot move aside " + target.string()));
    }
    step.previous = previous;
  }
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    const std::string failure = system_error("cannot move in " + target.string());
    if (!step.previous.empty()) ::rename(step.previous.c_str(), target.c_str());
    return base::unexpected(failure);
  }
  return step;
}

}  // namespace

base::Expected<Staging> Staging::beside(const fs::path& install_folder) {
  std::string pattern = (install_folder / ".update-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return base::unexpected(system_error("cannot create a staging folder"));
  Staging staging{fs::path(pattern)};
  std::error_code error;
  fs::create_directory(staging.files(), error);
  if (error) return base::unexpected("cannot create a staging folder: " + error.message());
  return staging;
}

Staging::~Staging() {
  if (root_.empty()) return;
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

base::Expected<void> unpack_package(int fd, const fs::path& unresolved_folder) {
  // The folder without links, as the writer's link check walks every part of the path.
  std::error_code error;
  const fs::path folder = fs::canonical(unresolved_folder, error);
  if (error) return base::unexpected("cannot unpack the update package: " + error.message());
  if (::lseek(fd, 0, SEEK_SET) != 0) return base::unexpected(system_error("cannot read the update package"));
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return base::unexpected(std::string("the update package cannot be unpacked: out of memory"));
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Entry paths are checked below and placed below the folder by us, so the
  // absolute paths handed to the writer are our own; it still refuses ".."
  // and any path through a link (none can be in the folder, but it costs nothing).
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_fd(in.get(), fd, 64 * 1024) != ARCHIVE_OK) return base::unexpected(archive_failure(in.get()));
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(in.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK) return base::unexpected(archive_failure(in.get()));
    const char* name = archive_entry_pathname(entry);
    const std::string path = relative_entry_path(name ? name : "");
    const auto type = archive_entry_filetype(entry);
    if (path.empty()) {
      if (type == AE_IFDIR) continue;  // the package's own root, "./"
      return base::unexpected("the update package holds an unsafe path: " + std::string(name ? name : ""));
    }
    // A release is files and folders: a link (hard or symbolic) has no reason
    // to be there and could point the installed program anywhere.
    if (type == AE_IFLNK || archive_entry_symlink(entry)) {
      return base::unexpected("the update package holds a symbolic link: " + path);
    }
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR)) {
      return base::unexpected("the update package holds an entry of an unsupported kind: " + path);
    }
    archive_entry_set_pathname(entry, (folder / path).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return base::unexpected(archive_failure(out.get()));
    if (type == AE_IFREG) {
      if (auto copied = copy_data(in.get(), out.get()); !copied) return copied;
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return base::unexpected(archive_failure(out.get()));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return base::unexpected(archive_failure(out.get()));
  return {};
}

base::Expected<void> swap_in(const fs::path& staged, const fs::path& install_folder, const std::string& program) {
  struct stat info {};
  const fs::path new_program = staged / program;
  if (::lstat(new_program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR)) {
    return base::unexpected("the update package holds no program named " + program);
  }
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(staged, error)) names.push_back(entry.path().filename());
  if (error) return base::unexpected("cannot read the unpacked update: " + error.message());
  std::sort(names.begin(), names.end());
  // The program goes last, so it is only replaced once everything it needs is.
  std::stable_partition(names.begin(), names.end(), [&](const std::string& name) { return name != program; });

  const fs::path previous_folder = staged.parent_path() / "previous";
  fs::create_directory(previous_folder, error);
  std::vector<Step> done;
  for (const auto& name : names) {
    auto step = swap_entry(staged / name, install_folder / name, previous_folder / name);
    if (!step) {
      for (auto it = done.rbegin(); it != done.rend(); ++it) {
        if (auto undone = undo(*it); !undone) return base::unexpected(step.error() + "; " + undone.error());
      }
      return base::unexpected(std::move(step).error());
    }
    done.push_back(std::move(*step));
  }
  return {};
}

}  // namespace shell::plugins
