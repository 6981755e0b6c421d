#pragma once
// Decoding one argument of a call by key, with the messages the page sees:
//   "command {command} missing required key {key}"
//   "invalid args `{key}` for command `{command}`: {reason}"
//   "command {command} expected a value for key {key} but the IPC call used a bytes payload"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "shell/ipc.h"

namespace shell::args {

base::Expected<std::string> text(const Invocation& call, std::string_view key);
// Text that names a file: refused as shell::path_refusal() says, with the
// reason in the invalid-args message.
base::Expected<std::string> path(const Invocation& call, std::string_view key);
base::Expected<bool> boolean(const Invocation& call, std::string_view key);
base::Expected<std::uint32_t> u32(const Invocation& call, std::string_view key);
base::Expected<std::vector<std::uint8_t>> bytes(const Invocation& call, std::string_view key);
base::Expected<std::optional<std::string>> optional_text(const Invocation& call, std::string_view key);
base::Expected<std::optional<std::int32_t>> optional_i32(const Invocation& call, std::string_view key);
base::Expected<std::optional<std::uint32_t>> optional_u32(const Invocation& call, std::string_view key);
base::Expected<std::optional<double>> optional_number(const Invocation& call, std::string_view key);

// A required record: the JSON object under `key`, for the record's own reader.
// Readers report a mismatch through invalid(), which builds the message.
base::Expected<const nlohmann::json*> record(const Invocation& call, std::string_view key);
std::string invalid(const Invocation& call, std::string_view key, std::string_view reason);

// The JSON reader's description of a value and of a mismatch, e.g.
// `invalid type: string "7", expected u32`.
std::string describe(const nlohmann::json& value);
std::string type_mismatch(const nlohmann::json& found, std::string_view expected);

}  // namespace shell::args
