#pragma once
// Engine strings at the Luau boundary. The Luau C interface takes NUL-terminated names and
// strings, while engine strings may hold NUL bytes; each call site picks one policy:
//
//   strip     every NUL byte is removed                          cstring_strip_nuls
//   empty     the whole string becomes "" and a WARN is logged   cstring_or_empty_logged
//   fallible  the conversion fails with the first NUL's position cstring_new
//
// A C string here is a std::string guaranteed to hold no interior NUL, so c_str() is exact.
// Text read back from Luau ends at its first NUL byte and has invalid UTF-8 replaced.

#include "result/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct lua_State;

namespace vorn::scripting {

struct CStringError {
    std::size_t position = 0;  // of the first NUL byte
    std::string bytes;         // the text that was refused
};

bool bytes_contain_nul(std::string_view bytes);

std::string cstring_strip_nuls(std::string_view text);
std::string cstring_strip_nuls_owned(std::string text);

std::string cstring_or_empty_logged(std::string_view text);
std::string cstring_or_empty_logged_owned(std::string text);

Result<std::string, CStringError> cstring_new(std::string text);

// Bytes up to the first NUL, with each invalid UTF-8 sequence replaced by U+FFFD.
std::string engine_string_from_luau_bytes(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);

// A NUL-terminated copy of name that lives for the rest of the process: Luau keeps the debug
// name of a C closure by pointer, so it must outlive every closure that carries it.
const char* stable_debug_name(std::string_view name);

// The string (or number, converted in place as Luau does) at idx read as an engine string;
// none for any other value.
std::optional<std::string> luau_read_string(lua_State* L, int idx);

}  // namespace vorn::scripting
