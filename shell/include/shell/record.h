#pragma once
// Reading a JSON record field by field, with the messages the JSON reader
// gives: "missing field `title`", "invalid type: string \"7\", expected u32",
// "invalid value: integer `-1`, expected u32". Unknown keys are ignored; an
// optional field that is absent or null stays empty; the first problem wins.
//
//   Fields fields(value);
//   fields.required("requestId", request.request_id, read_u32);
//   fields.optional("rate", request.rate, read_f32);
//   return fields.result(std::move(request));
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.h"

namespace shell::record {

base::Expected<std::uint32_t> read_u32(const nlohmann::json& value);
base::Expected<std::int32_t> read_i32(const nlohmann::json& value);
base::Expected<float> read_f32(const nlohmann::json& value);
base::Expected<double> read_f64(const nlohmann::json& value);
base::Expected<std::string> read_string(const nlohmann::json& value);
base::Expected<std::vector<std::string>> read_strings(const nlohmann::json& value);

// "invalid type: ..., expected a sequence".
std::string not_a_sequence(const nlohmann::json& value);

// A JSON array whose elements `read` turns into T.
template <class T, class Read>
base::Expected<std::vector<T>> read_sequence(const nlohmann::json& value, Read read) {
  if (!value.is_array()) return base::unexpected(not_a_sequence(value));
  std::vector<T> out;
  out.reserve(value.size());
  for (const nlohmann::json& element : value) {
    auto item = read(element);
    if (!item) return base::unexpected(std::move(item).error());
    out.push_back(std::move(*item));
  }
  return out;
}

class Fields {
 public:
  explicit Fields(const nlohmann::json& record) : record_(record) {}

  template <class T, class Read>
  void required(const char* key, T& out, Read read) {
    if (!error_.empty()) return;
    const nlohmann::json* value = find(key);
    if (!value) {
      error_ = std::string("missing field `") + key + "`";
      return;
    }
    assign(*value, out, read);
  }

  template <class T, class Read>
  void optional(const char* key, std::optional<T>& out, Read read) {
    if (!error_.empty()) return;
    const nlohmann::json* value = find(key);
    if (!value || value->is_null()) return;
    T read_value{};
    assign(*value, read_value, read);
    if (error_.empty()) out = std::move(read_value);
  }

  template <class Record>
  base::Expected<Record> result(Record record) {
    if (!error_.empty()) return base::unexpected(error_);
    return record;
  }

 private:
  const nlohmann::json* find(const char* key) const {
    if (!record_.is_object()) return nullptr;
    const auto it = record_.find(key);
    return it == record_.end() ? nullptr : &*it;
  }

  template <class T, class Read>
  void assign(const nlohmann::json& value, T& out, Read read) {
    auto read_value = read(value);
    if (!read_value) {
      error_ = std::move(read_value).error();
      return;
    }
    out = std::move(*read_value);
  }

  const nlohmann::json& record_;
  std::string error_;
};

}  // namespace shell::record
