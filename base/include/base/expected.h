/*
 * A function returns either a plain value or unexpected(...), and both convert implicitly to its
 * Expected return type. The variant's index, not the held type, tells success from failure, so T
 * and E may be the same type. Expected<void, E> has no value to store and keeps an error beside a
 * flag instead.
 */
#pragma once
// A small result type: a value or an error (a message text by default).
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E = std::string>
class [[nodiscard]] Expected {
 public:
  Expected() requires std::is_default_constructible_v<T> : store_(std::in_place_index<0>) {}
  Expected(T value) : store_(std::in_place_index<0>, std::move(value)) {}
  // T(...) also reaches T's explicit constructors. Expected itself is excluded so that copying and
  // moving stay with the implicit constructors.
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Expected> &&
           !std::is_same_v<std::decay_t<U>, T>) Expected(U&& value)
      : store_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  // G need only convert to E: unexpected("text") carries a const char*, which becomes a
  // std::string here.
  template <class G>
  Expected(Unexpected<G> error) : store_(std::in_place_index<1>, E(std::move(error.error))) {}

  bool has_value() const { return store_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // std::get throws std::bad_variant_access when an error is held.
  T& value() & { return std::get<0>(store_); }
  const T& value() const& { return std::get<0>(store_); }
  T&& value() && { return std::get<0>(std::move(store_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(store_); }
  const E& error() const& { return std::get<1>(store_); }
  E&& error() && { return std::get<1>(std::move(store_)); }

 private:
  std::variant<T, E> store_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  template <class G>
  Expected(Unexpected<G> error) : error_(E(std::move(error.error))), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  // Unlike the primary template, this does not throw on success: it gives the value-initialised E.
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace base
