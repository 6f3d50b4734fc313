#pragma once

#include <optional>
#include <utility>

namespace dsplift {

// A value, or the reason there is none. Failures travel as values.
template <typename T, typename E>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor): returned implicitly
  Result(E error) : error_(error) {}             // NOLINT(google-explicit-constructor): returned implicitly

  explicit operator bool() const { return value_.has_value(); }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return &*value_; }
  E error() const { return error_; }

 private:
  std::optional<T> value_;
  E error_{};
};

}  // namespace dsplift
