#pragma once
// The book-file commands: reading an EPUB file for the interface and the
// SHA-256 digest of a byte list. Both do their work on the blocking pool.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "shell/app.h"

namespace books {

inline constexpr const char* kOnlyEpubMessage = "Only EPUB files are supported";

// Whether `path`, with ASCII capitals lowered, ends in ".epub".
bool has_epub_extension(std::string_view path);

// The whole file, or the system's error text followed by " (os error N)".
base::Expected<std::vector<std::uint8_t>> read_epub_task(const std::string& path);

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string file_hash_task(std::span<const std::uint8_t> bytes);

// Command bodies for the dispatcher; each replies once.
void read_epub_file(shell::Invocation call, shell::App& app);
void calculate_file_hash(shell::Invocation call, shell::App& app);

}  // namespace books
