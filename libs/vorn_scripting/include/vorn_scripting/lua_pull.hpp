#pragma once
// Reading a Luau value into a ScriptValue. Never fails and never raises: what cannot be
// represented becomes Null, is skipped or becomes a marker string ("<max_depth>",
// "<lua_stack_overflow>"). The stack is left as found.

#include <cstddef>
#include <optional>
#include <string>

#include "vorn_scripting/script_value.hpp"

struct lua_State;

namespace vorn::scripting {

ScriptValue pull_script_value_with_cap(lua_State* state, int index, std::size_t string_cap);
// The slot's text up to its first NUL, invalid UTF-8 replaced, cut to the cap; nothing when the
// slot holds no text.
std::optional<std::string> pull_string_with_cap(lua_State* state, int index,
                                                std::size_t string_cap);

}  // namespace vorn::scripting
