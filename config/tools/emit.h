// Helpers shared by the build-time generators that write C++ sources.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ovrel::config::tools {

// A C++ string literal; every byte outside printable ASCII as a three-digit
// octal escape, which can never swallow the character after it.
inline std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    }
  }
  return out + "\"";
}

// A top-level asm statement that places the file's bytes in read-only data
// under a hidden global symbol: the assembler copies them, so even a large
// file costs the compiler nothing.
inline std::string incbin(std::string_view symbol, const std::filesystem::path& file) {
  std::string quoted_path;
  for (const char c : file.string()) {
    if (c == '"' || c == '\\') quoted_path += '\\';
    quoted_path += c;
  }
  const std::string name(symbol);
  const std::string assembly = ".pushsection .rodata." + name + ",\"a\",@progbits\n.globl " + name + "\n.hidden " +
                               name + "\n.balign 16\n" + name + ":\n.incbin \"" + quoted_path + "\"\n.popsection\n";
  return "asm(" + cpp_literal(assembly) + ");\n";
}

inline void write_file(const std::filesystem::path& file, std::span<const char> content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace ovrel::config::tools
