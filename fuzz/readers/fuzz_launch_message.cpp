// The message a second launch sends the running instance over its socket:
// decoded as the listener does, and anything it accepts comes out of the
// encoder and back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "shell/plugins/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto launch = shell::decode_launch(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!launch) return 0;
  const auto wire = shell::encode_launch(*launch);
  if (wire.size() < 4) __builtin_trap();
  std::uint32_t length = 0;
  std::memcpy(&length, wire.data(), 4);  // little-endian, as this machine is
  if (length != wire.size() - 4) __builtin_trap();
  const auto again =
      shell::decode_launch(std::string_view(reinterpret_cast<const char*>(wire.data()) + 4, wire.size() - 4));
  if (!again || again->args != launch->args || again->cwd != launch->cwd) __builtin_trap();
  return 0;
}
