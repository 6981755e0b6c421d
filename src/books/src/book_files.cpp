#include "books/book_files.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "read_whole_file.h"
#include "shell/args.h"
#include "shell/commands.h"

namespace books {
namespace {

// Every byte value as its decimal digits followed by a comma, padded to four
// characters so that each element is one fixed-size copy.
struct ByteDigits {
  std::array<std::array<char, 4>, 256> text{};
  std::array<std::uint8_t, 256> length{};  // digits and comma

  constexpr ByteDigits() {
    for (int value = 0; value < 256; ++value) {
      std::uint8_t n = 0;
      if (value >= 100) text[value][n++] = static_cast<char>('0' + value / 100);
      if (value >= 10) text[value][n++] = static_cast<char>('0' + value / 10 % 10);
      text[value][n++] = static_cast<char>('0' + value % 10);
      text[value][n++] = ',';
      length[value] = n;
    }
  }
};

constexpr ByteDigits kByteDigits;

}  // namespace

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

std::string byte_array_json(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return "[]";
  // "[" and every element with its comma, the last comma becoming "]".
  std::size_t size = 1;
  for (std::uint8_t b : bytes) size += kByteDigits.length[b];

  // Three spare characters let the last element be copied whole as well.
  std::string text(size + 3, '\0');
  char* out = text.data();
  *out++ = '[';
  for (std::uint8_t b : bytes) {
    std::memcpy(out, kByteDigits.text[b].data(), 4);
    out += kByteDigits.length[b];
  }
  out[-1] = ']';
  text.resize(size);
  return text;
}

void read_epub_file(shell::Invocation call, shell::App& app) {
  std::string path;
  if (!shell::take(call, shell::args::text(call, "path"), path)) return;
  if (!has_epub_extension(path)) return shell::fail(call.responder, kOnlyEpubMessage);
  // The reply text is written on the blocking pool too, so a large book never
  // holds a runtime worker.
  shell::reply_blocking(app, call, [path = std::move(path)]() -> base::Expected<shell::Reply> {
    auto bytes = read_epub_task(path);
    if (!bytes) return base::unexpected(std::move(bytes).error());
    return shell::Reply::json(byte_array_json(*bytes));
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
