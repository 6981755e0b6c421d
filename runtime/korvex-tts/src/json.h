// A small strict JSON reader for the engine's headers and configuration
// texts. Objects keep their members in order, duplicates included, so that
// each caller applies its own rule (later wins, or duplicate is an error).
// Every value remembers its byte offset for messages with line and column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvex-tts/errors.h"

namespace korvex::json {

enum class Type { Null, Bool, Unsigned, Negative, Float, String, Array, Object };

struct Member;

struct Value {
  Type type = Type::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  // Type::Unsigned
  std::int64_t negative_value = 0;   // Type::Negative
  double float_value = 0.0;          // every number, as a double
  std::string text;                  // Type::String; the literal of a number
  std::vector<Value> items;          // Type::Array
  std::vector<Member> members;       // Type::Object, in order
  std::size_t offset = 0;            // byte offset of the value in the text
};

struct Member {
  std::string name;
  Value value;
};

// Nesting of 128 or more arrays and objects is rejected.
inline constexpr std::size_t kMaxDepth = 128;

// Parses one JSON value surrounded by optional whitespace. The error is the
// reader's message with its line and column.
Result<Value> parse(std::string_view text);

// "line L column C" for a byte offset of text.
std::string position(std::string_view text, std::size_t offset);

// How a value is named in type errors: string "x", integer `5`, map, ...
std::string describe(const Value& v);

}  // namespace korvex::json
