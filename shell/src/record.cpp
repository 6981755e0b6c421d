/*
 * Converts single JSON values into C++ types with range and type checks. Failures hold only the
 * reason, without a key or command, so a caller has to add where the value came from.
 */
#include "shell/record.h"

#include <limits>

#include "shell/args.h"

namespace shell::record {
namespace {

using json = nlohmann::json;

// Gives the value only if T can hold it: for u32, 4294967295 passes, while 4294967296 and -1 fail.
template <class T>
base::Expected<T> read_integer(const json& value, const char* name) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
  } else if (value.is_number_integer()) {
    const auto i = value.get<std::int64_t>();
    if (i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
        i <= static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
      return static_cast<T>(i);
    }
  }
  // True for signed and unsigned alike, so each integer out of range ends here as an invalid
  // value; 1.5 or a string is an invalid type instead.
  if (value.is_number_integer()) {
    return base::unexpected("invalid value: integer `" + value.dump() + "`, expected " + name);
  }
  return base::unexpected(args::type_mismatch(value, name));
}

}  // namespace

base::Expected<std::uint32_t> read_u32(const json& value) { return read_integer<std::uint32_t>(value, "u32"); }

base::Expected<std::int32_t> read_i32(const json& value) { return read_integer<std::int32_t>(value, "i32"); }

base::Expected<float> read_f32(const json& value) {
  if (!value.is_number()) return base::unexpected(args::type_mismatch(value, "f32"));
  // Narrowing rounds to the nearest precision a float has, so 16777217 becomes 16777216.
  return static_cast<float>(value.get<double>());
}

base::Expected<double> read_f64(const json& value) {
  if (!value.is_number()) return base::unexpected(args::type_mismatch(value, "f64"));
  return value.get<double>();
}

base::Expected<std::string> read_string(const json& value) {
  if (!value.is_string()) return base::unexpected(args::type_mismatch(value, "a string"));
  return value.get<std::string>();
}

std::string not_a_sequence(const json& value) { return args::type_mismatch(value, "a sequence"); }

base::Expected<std::vector<std::string>> read_strings(const json& value) {
  return read_sequence<std::string>(value, read_string);
}

}  // namespace shell::record
