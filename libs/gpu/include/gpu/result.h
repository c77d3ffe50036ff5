/*
 * Carries either a value or an error message out of a call, and callers test ok() before they
 * touch the value. The general template keeps both cases in one variant whose active index is the
 * state. The void specialization has no value to hold, so it keeps a flag beside the text.
 */
#pragma once
// The error-or-value type every fallible call of the GPU layer returns.

#include <string>
#include <utility>
#include <variant>

namespace gpu {

struct Error {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Throws std::bad_variant_access when an error is held, so check ok() first.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  // Empty text when the call succeeded.
  const std::string& error() const {
    // Shared empty string, so a reference can be returned when no Error is stored.
    static const std::string none;
    return ok() ? none : std::get<1>(state_).message;
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  // Separate from the text, so a failure with an empty message still counts as one.
  bool failed_ = false;
};

}  // namespace gpu
