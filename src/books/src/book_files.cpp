#include "books/book_files.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "read_whole_file.h"
#include "shell/args.h"
#include "shell/commands.h"

namespace books {

bool has_epub_extension(std::string_view path) {
  constexpr std::string_view extension = ".epub";
  if (path.size() < extension.size()) return false;
  const std::string_view tail = path.substr(path.size() - extension.size());
  for (std::size_t i = 0; i < extension.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

base::Expected<std::vector<std::uint8_t>> read_epub_task(const std::string& path) { return read_whole_file(path); }

std::string file_hash_task(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    // Only a broken crypto library gets here; a wrong digest must never be stored.
    std::fprintf(stderr, "SHA-256 is unavailable\n");
    std::abort();
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string text(64, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return text;
}

void read_epub_file(shell::Invocation call, shell::App& app) {
  std::string path;
  if (!shell::take(call, shell::args::text(call, "path"), path)) return;
  if (!has_epub_extension(path)) return shell::fail(call.responder, kOnlyEpubMessage);
  // The bytes go to the page as they are (a binary reply): written out as a
  // list of numbers they would be 3.6 times the file.
  shell::reply_blocking(app, call, [path = std::move(path)]() -> base::Expected<shell::Reply> {
    auto bytes = read_epub_task(path);
    if (!bytes) return base::unexpected(std::move(bytes).error());
    return shell::Reply::raw(std::move(*bytes));
  });
}

void calculate_file_hash(shell::Invocation call, shell::App& app) {
  std::vector<std::uint8_t> data;
  if (!shell::take(call, shell::args::bytes(call, "data"), data)) return;
  call.payload = nlohmann::json::object();  // the decoded copy is all we need from here on
  shell::reply_blocking(app, call, [data = std::move(data)]() -> base::Expected<shell::Reply> {
    return shell::Reply::json('"' + file_hash_task(data) + '"');
  });
}

}  // namespace books
