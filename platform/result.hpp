#pragma once

#include <optional>
#include <utility>
#include <variant>

namespace dsplift {

// A value, or the reason there is none. Failures travel as values.
template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(T value) : outcome_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(E error) : outcome_(std::in_place_index<1>, error) {}             // NOLINT(google-explicit-constructor)

  explicit operator bool() const { return outcome_.index() == 0; }
  // Only on a value.
  const T& operator*() const { return *std::get_if<0>(&outcome_); }
  T& operator*() { return *std::get_if<0>(&outcome_); }
  const T* operator->() const { return std::get_if<0>(&outcome_); }
  // Why there is no value; nothing when there is one.
  std::optional<E> error() const {
    if (const E* error = std::get_if<1>(&outcome_)) return *error;
    return std::nullopt;
  }

 private:
  std::variant<T, E> outcome_;
};

}  // namespace dsplift
