/*
 * Loads the input as a tokenizer model, then encodes up to 4096 of its own bytes and a fixed text
 * with it, trapping if an id from the former is not below the piece count.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "korvex-tts/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto tok = korvex::load_tokenizer(std::span(data, size));
  if (!tok) return 0;
  // Encode the input itself (mostly not UTF-8) and a fixed text.
  const std::string_view text(reinterpret_cast<const char*>(data), size < 4096 ? size : 4096);
  for (std::uint32_t id : korvex::encode(*tok, text)) {
    if (id >= tok->piece_count) __builtin_trap();
  }
  (void)korvex::encode(*tok, "  Hello,\tw\xC3\xB6rld \xF0\x9F\x98\x80 42  ");
  return 0;
}
