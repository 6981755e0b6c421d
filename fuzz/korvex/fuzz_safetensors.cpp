#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvex-tts/config.h"
#include "korvex-tts/safetensors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = korvex::read_safetensors(std::vector<std::uint8_t>(data, data + size));
  if (!file) return 0;
  // Touch every tensor's bytes and read the configuration, as loading does.
  std::uint8_t sum = 0;
  for (const auto& [name, entry] : file->tensors) {
    for (std::uint8_t b : file->tensor_bytes(entry)) sum ^= b;
  }
  (void)korvex::read_model_config(*file);
  return sum == 0x100;
}
