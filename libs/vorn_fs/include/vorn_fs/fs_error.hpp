#pragma once
// Errors and results of the file-system layer. Errors are values: every fallible
// operation of the in-memory layer and of the scene VFS returns one of these.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <result/result.hpp>

namespace vorn::fs {

using Bytes = std::vector<std::uint8_t>;

inline Bytes to_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
inline std::string to_string(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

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

// The value of a fallible operation, or its error: the shared Result with the file-system
// error kinds.
template <class T>
using FsResult = Result<T, FsError>;
using FsStatus = Result<void, FsError>;

}  // namespace vorn::fs
