#pragma once
// Signing keys, signatures and packages for the updater's tests: key pairs
// and signatures from the minisign tool, packages written with libarchive.
#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "manifest.h"

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline void run_tool(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

// A key pair in `folder` (no password on the secret key).
struct SigningKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;

  SigningKey(const std::filesystem::path& folder, const std::string& name)
      : public_file(folder / (name + ".pub")), secret_file(folder / (name + ".key")) {
    run_tool(std::string(OVREL_MINISIGN) + " -G -f -W -p '" + public_file.string() + "' -s '" + secret_file.string() +
             "'");
  }
  std::string public_text() const { return read_text(public_file); }

  // The .sig file's text for `bytes`: pre-hashed, or the legacy form; by
  // default with the trusted comment of release 0.2.0 for this platform.
  std::string sign(const std::string& bytes, bool legacy = false,
                   const std::string& trusted = shell::plugins::release_trusted_comment("0.2.0")) const {
    const auto file = secret_file.parent_path() / "signed.bin";
    const auto signature = secret_file.parent_path() / "signed.bin.minisig";
    write_text(file, bytes);
    run_tool(std::string(OVREL_MINISIGN) + " -S " + (legacy ? "-l " : "") + "-s '" + secret_file.string() + "' -m '" +
             file.string() + "' -x '" + signature.string() + "' -t '" + trusted + "'");
    return read_text(signature);
  }
};

struct PackageEntry {
  std::string path;
  std::string content;  // a link's target for links
  int mode = 0644;
  unsigned type = AE_IFREG;
};

// A gzip-compressed tar of the entries, in order.
inline std::string tar_gz(const std::vector<PackageEntry>& entries) {
  archive* out = archive_write_new();
  archive_write_add_filter_gzip(out);
  archive_write_set_format_pax_restricted(out);
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  archive_write_open_memory(out, buffer.data(), buffer.size(), &used);
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_filetype(entry, item.type);
    archive_entry_set_perm(entry, item.mode);
    if (item.type == AE_IFLNK) archive_entry_set_symlink(entry, item.content.c_str());
    if (item.type == AE_IFREG) archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
    archive_write_header(out, entry);
    if (item.type == AE_IFREG) archive_write_data(out, item.content.data(), item.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(out);
  archive_write_free(out);
  return std::string(buffer.data(), used);
}
