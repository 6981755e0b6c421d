/*
 * Reads typed arguments out of a call's JSON payload and words the failures. A lookup finds the
 * value, a required or optional layer decides what absence means, and the public readers check the
 * type and convert. Required readers fail on a missing key, optional ones return an empty value
 * for a missing key or JSON null, and a wrong type fails in both.
 */
#include "shell/args.h"

#include <cmath>
#include <limits>

#include "shell/paths.h"

namespace shell::args {
namespace {

using json = nlohmann::json;

std::string missing_key(const Invocation& call, std::string_view key) {
  return "command " + call.command + " missing required key " + std::string(key);
}

std::string bytes_payload(const Invocation& call, std::string_view key) {
  return "command " + call.command + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

// The value under `key`: null when absent, or the failure for a bytes payload.
base::Expected<const json*> lookup(const Invocation& call, std::string_view key) {
  const auto* object = std::get_if<json>(&call.payload);
  if (!object) return base::unexpected(bytes_payload(call, key));
  // JSON that is not an object has no keys, so each key counts as absent; a bytes payload, by
  // contrast, is a failure even for optional arguments.
  if (!object->is_object()) return static_cast<const json*>(nullptr);
  auto it = object->find(key);
  if (it == object->end()) return static_cast<const json*>(nullptr);
  return &*it;
}

// JSON null counts as present here, so a required string given null is reported as an invalid
// type, not as a missing key.
base::Expected<const json*> required(const Invocation& call, std::string_view key) {
  auto found = lookup(call, key);
  if (!found) return found;
  if (!*found) return base::unexpected(missing_key(call, key));
  return found;
}

// The value as T, or nothing when it does not fit or is not an integer; 3.0 is a float and is
// refused. For std::uint8_t, 255 passes while 256 and -1 do not. T must not be std::uint64_t,
// whose maximum would become -1 in the signed comparison.
template <class T>
std::optional<T> integer_in_range(const json& v) {
  // Unsigned comes first because is_number_integer is also true for unsigned values, and those
  // above the signed 64-bit maximum would be misread as negative.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
  } else if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
        i <= static_cast<std::int64_t>(std::numeric_limits<T>::max()))
      return static_cast<T>(i);
  }
  return std::nullopt;
}

// Separates a wrong size from a wrong type: 300 for a u8 gives "invalid value: integer `300`,
// expected u8", while true gives "invalid type: boolean `true`, expected u8".
std::string integer_mismatch(const json& found, std::string_view expected) {
  if (found.is_number_integer()) {
    return "invalid value: integer `" + found.dump() + "`, expected " + std::string(expected);
  }
  return type_mismatch(found, expected);
}

template <class T>
base::Expected<T> integer(const Invocation& call, std::string_view key, const json& v, std::string_view name) {
  if (auto value = integer_in_range<T>(v)) return *value;
  return base::unexpected(invalid(call, key, integer_mismatch(v, name)));
}

// Calls `read` only for a value that is present and not null, so readers need not handle either
// case. A failure from `read` is passed on unchanged.
template <class T, class Read>
base::Expected<std::optional<T>> optional(const Invocation& call, std::string_view key, Read read) {
  auto found = lookup(call, key);
  if (!found) return base::unexpected(std::move(found).error());
  if (!*found || (*found)->is_null()) return std::optional<T>();
  auto value = read(**found);
  if (!value) return base::unexpected(std::move(value).error());
  return std::optional<T>(std::move(*value));
}

}  // namespace

// Arrays and objects are named by kind only, which keeps their contents out of the message. Binary
// is called a sequence too, because parse_args stores some arrays that way.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array:
    case json::value_t::binary: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string type_mismatch(const json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

// Reads, for example: invalid args `path` for command `open`: invalid type: null, expected a
// string.
std::string invalid(const Invocation& call, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + std::string(reason);
}

base::Expected<std::string> text(const Invocation& call, std::string_view key) {
  auto found = required(call, key);
  if (!found) return base::unexpected(std::move(found).error());
  if (!(*found)->is_string()) return base::unexpected(invalid(call, key, type_mismatch(**found, "a string")));
  return (*found)->get<std::string>();
}

// Checks the text only, for a NUL character and for length; the file system is not consulted.
base::Expected<std::string> path(const Invocation& call, std::string_view key) {
  auto value = text(call, key);
  if (!value) return value;
  if (auto refusal = path_refusal(*value)) return base::unexpected(invalid(call, key, *refusal));
  return value;
}

base::Expected<bool> boolean(const Invocation& call, std::string_view key) {
  auto found = required(call, key);
  if (!found) return base::unexpected(std::move(found).error());
  if (!(*found)->is_boolean()) return base::unexpected(invalid(call, key, type_mismatch(**found, "a boolean")));
  return (*found)->get<bool>();
}

base::Expected<std::uint32_t> u32(const Invocation& call, std::string_view key) {
  auto found = required(call, key);
  if (!found) return base::unexpected(std::move(found).error());
  return integer<std::uint32_t>(call, key, **found, "u32");
}

base::Expected<std::vector<std::uint8_t>> bytes(const Invocation& call, std::string_view key) {
  auto found = required(call, key);
  if (!found) return base::unexpected(std::move(found).error());
  const json& v = **found;
  // parse_args has already packed a top-level array of bytes into binary, so this is the usual
  // form and needs no check of its elements.
  if (v.is_binary()) return std::vector<std::uint8_t>(v.get_binary().begin(), v.get_binary().end());
  if (!v.is_array()) return base::unexpected(invalid(call, key, type_mismatch(v, "a sequence")));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  // A plain array is checked element by element and the first misfit is named: [1, 300] fails with
  // integer `300`, expected u8.
  for (const json& element : v) {
    auto byte = integer_in_range<std::uint8_t>(element);
    if (!byte) return base::unexpected(invalid(call, key, integer_mismatch(element, "u8")));
    out.push_back(*byte);
  }
  return out;
}

base::Expected<std::optional<std::string>> optional_text(const Invocation& call, std::string_view key) {
  return optional<std::string>(call, key, [&](const json& v) -> base::Expected<std::string> {
    if (!v.is_string()) return base::unexpected(invalid(call, key, type_mismatch(v, "a string")));
    return v.get<std::string>();
  });
}

base::Expected<std::optional<std::int32_t>> optional_i32(const Invocation& call, std::string_view key) {
  return optional<std::int32_t>(call, key, [&](const json& v) { return integer<std::int32_t>(call, key, v, "i32"); });
}

base::Expected<std::optional<std::uint32_t>> optional_u32(const Invocation& call, std::string_view key) {
  return optional<std::uint32_t>(call, key, [&](const json& v) { return integer<std::uint32_t>(call, key, v, "u32"); });
}

base::Expected<std::optional<double>> optional_number(const Invocation& call, std::string_view key) {
  return optional<double>(call, key, [&](const json& v) -> base::Expected<double> {
    // Integers are accepted as well and converted, so 5 gives 5.0; beyond 2^53 a double may round
    // them.
    if (!v.is_number()) return base::unexpected(invalid(call, key, type_mismatch(v, "f64")));
    return v.get<double>();
  });
}

// The pointer leads into call.payload, so it is valid only while the call lives and its payload is
// unchanged.
base::Expected<const json*> record(const Invocation& call, std::string_view key) {
  auto found = required(call, key);
  if (!found) return found;
  if (!(*found)->is_object()) return base::unexpected(invalid(call, key, type_mismatch(**found, "a map")));
  return found;
}

}  // namespace shell::args
