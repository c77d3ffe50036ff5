#pragma once
// Errors and results of the file-system layer. Errors are values: every fallible
// operation of the in-memory layer and of the scene VFS returns one of these.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorn::fs {

using Bytes = std::vector<std::uint8_t>;

inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string to_string(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Kinds in their fixed order; callers recognise "retry later" by "not ready" in the message.
enum class FsErrorKind : std::uint8_t { NotFound, Io, Other };

struct FsError {
  FsErrorKind kind = FsErrorKind::Other;
  std::string message;  // displaying an error shows the message alone

  static FsError not_found(std::string m) { return {FsErrorKind::NotFound, std::move(m)}; }
  static FsError io(std::string m) { return {FsErrorKind::Io, std::move(m)}; }
  static FsError other(std::string m) { return {FsErrorKind::Other, std::move(m)}; }
  bool operator==(const FsError&) const = default;
};

// The value of a fallible operation, or its error.
template <class T>
class FsResult {
 public:
  FsResult(T value) : data_(std::move(value)) {}  // NOLINT: implicit by design
  FsResult(FsError error) : data_(std::move(error)) {}  // NOLINT
  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(data_); }
  const T& value() const { return std::get<0>(data_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const FsError& error() const { return std::get<1>(data_); }

 private:
  std::variant<T, FsError> data_;
};

// Success carries nothing.
template <>
class FsResult<void> {
 public:
  FsResult() = default;
  FsResult(FsError error) : error_(std::move(error)), failed_(true) {}  // NOLINT
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const FsError& error() const { return error_; }

 private:
  FsError error_;
  bool failed_ = false;
};

using FsStatus = FsResult<void>;

}  // namespace vorn::fs
