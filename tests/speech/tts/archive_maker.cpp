/*
 * Packs lists of entries into .tar.bz2 strings with libarchive and hashes byte strings with
 * OpenSSL, all without touching the disk. Entries are written in the order given, each as a header
 * and, for a non-empty file, a body. The compressed bytes reach the result through a write
 * callback, so the string is complete only once the writer is closed.
 */
#include "archive_maker.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <stdexcept>

namespace tts_test {

std::string make_tar_bz2(const std::vector<ArchiveEntry>& entries) {
  std::string out;
  archive* writer = archive_write_new();
  archive_write_add_filter_bzip2(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_set_bytes_in_last_block(writer, 1);  // no padding after the bzip2 stream
  // Having no captures, the lambda converts to libarchive's C callback type; the output string
  // travels in the user pointer. Returning the full size reports that everything was taken.
  auto append = [](archive*, void* user, const void* data, size_t size) -> la_ssize_t {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
  };
  if (archive_write_open(writer, &out, nullptr, append, nullptr) != ARCHIVE_OK) throw std::runtime_error("open");
  for (const ArchiveEntry& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_perm(entry, 0644);
    switch (item.kind) {
      case ArchiveEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The tar header precedes the body and carries its length, so the size has to be set
        // before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
        break;
      case ArchiveEntry::Kind::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        // Replaces the 0644 set above: a folder needs its execute bits to be entered.
        archive_entry_set_perm(entry, 0755);
        break;
      case ArchiveEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.data.c_str());
        break;
      case ArchiveEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        // Tar stores a hard link as a header naming an earlier path, so no body follows.
        archive_entry_set_hardlink(entry, item.data.c_str());
        break;
      case ArchiveEntry::Kind::Device:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
    }
    // libarchive's codes fall as severity rises, so this lets warnings through and throws on a
    // failed or fatal result.
    if (archive_write_header(writer, entry) < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(writer));
    if (item.kind == ArchiveEntry::Kind::File && !item.data.empty()) {
      archive_write_data(writer, item.data.data(), item.data.size());
    }
    archive_entry_free(entry);
  }
  // Closing flushes the end-of-archive blocks and the last bzip2 data through the callback.
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

std::vector<ArchiveEntry> kitten_entries() {
  std::vector<ArchiveEntry> entries{{"kitten-mini-en-v0_8", ArchiveEntry::Kind::Folder, ""}};
  for (const char* name : {"model.onnx", "voices.bin", "tokens.txt", "lexicon.txt", "guesser.fst"}) {
    entries.push_back(
        {std::string("kitten-mini-en-v0_8/") + name, ArchiveEntry::Kind::File, std::string(name) + " data"});
  }
  return entries;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : digest) {
    // High half first: byte 0xAF gives 10 and 15, so "af".
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

}  // namespace tts_test
