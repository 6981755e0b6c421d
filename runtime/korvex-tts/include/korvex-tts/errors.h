// The speech engine's one error type and the result type of its fallible
// operations.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace korvex {

enum class ErrorKind { Io, Format, Shape, Invalid };

struct EngineError {
  ErrorKind kind = ErrorKind::Invalid;
  // For Io the operating system's own text; otherwise the message.
  std::string message;

  static EngineError io(std::string os_text) { return {ErrorKind::Io, std::move(os_text)}; }
  static EngineError io_errno(int error_number);
  static EngineError format(std::string text) { return {ErrorKind::Format, std::move(text)}; }
  static EngineError shape(std::string text) { return {ErrorKind::Shape, std::move(text)}; }
  static EngineError invalid(std::string text) { return {ErrorKind::Invalid, std::move(text)}; }

  // "io: ...", "format: ...", "shape: ...", "invalid argument: ...".
  std::string display() const;
  // The variant name and its payload as a one-element tuple: Format("...").
  std::string debug() const;
};

// A value or an EngineError.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(EngineError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const EngineError& error() const { return std::get<1>(state_); }
  EngineError take_error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, EngineError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(EngineError error) : error_(std::move(error)) {}
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const EngineError& error() const { return *error_; }
  EngineError take_error() && { return std::move(*error_); }

 private:
  std::optional<EngineError> error_;
};

// Hash for string-keyed maps that are looked up with string_view slices.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace korvex
