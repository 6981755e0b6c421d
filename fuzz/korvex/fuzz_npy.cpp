/*
 * Parses the input as a voice array and traps if an accepted one has zero width or an incomplete
 * last row.
 */
#include <cstddef>
#include <cstdint>
#include <span>

#include "korvex-tts/voice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto voice = korvex::read_npy_voice(std::span(data, size));
  if (voice && (voice->width == 0 || voice->values.size() % voice->width != 0)) __builtin_trap();
  return 0;
}
