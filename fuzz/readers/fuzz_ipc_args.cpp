// A command call's body as the page sends it, parsed into the argument object
// and read by every argument decoder under the keys the commands use.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/args.h"
#include "shell/ipc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = shell::parse_args(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed.error.empty()) return 0;
  if (!parsed.value.is_object()) __builtin_trap();
  shell::Invocation call;
  call.command = "fuzz";
  call.payload = parsed.value;
  for (const char* key : {"text", "path", "modelId", "sid", "speed", "bytes", "payload", "id", "missing"}) {
    (void)shell::args::text(call, key);
    (void)shell::args::path(call, key);
    (void)shell::args::boolean(call, key);
    (void)shell::args::u32(call, key);
    (void)shell::args::bytes(call, key);
    (void)shell::args::optional_text(call, key);
    (void)shell::args::optional_i32(call, key);
    (void)shell::args::optional_u32(call, key);
    (void)shell::args::optional_number(call, key);
    if (auto record = shell::args::record(call, key)) {
      if (!*record || !(*record)->is_object()) __builtin_trap();
      (void)shell::args::describe(**record);
    }
  }
  // The reply side writes what it read back as JSON text.
  (void)shell::Reply::json(parsed.value);
  return 0;
}
