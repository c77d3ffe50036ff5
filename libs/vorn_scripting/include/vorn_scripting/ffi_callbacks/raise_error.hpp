#pragma once
// The one way native callbacks and metamethods raise a script error: the value on top of the
// stack is logged at ERROR with the Luau traceback (so a failure reaches the log even when a
// script catches it), then raised unchanged.

#include <string_view>

struct lua_State;

namespace vorn::scripting {

// Logs "[Lua] <text>\n<traceback>" for the value on top; the stack height is unchanged (a
// number on top is converted to its string form in place).
void lua_error_text(lua_State* L);

[[noreturn]] void raise_lua_error(lua_State* L);

// Pushes `message` and raises it as above.
[[noreturn]] void raise_lua_message(lua_State* L, std::string_view message);

// After a failed protected call of a script callback, logs the error on top at ERROR as
// "[<label>] callback errored: <message>", naming the Luau type when the error is not a
// string; the stack is left as it was.
void report_callback_error(lua_State* L, std::string_view label);

}  // namespace vorn::scripting
