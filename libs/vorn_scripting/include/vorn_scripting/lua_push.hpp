#pragma once
// Pushing a ScriptValue onto a Luau stack. Long strings, arrays and objects are cut to the
// caps (with a WARN record each) rather than refused; non-finite numbers are refused.

#include <cstddef>
#include <string>

#include "result/result.hpp"
#include "vorn_scripting/script_value.hpp"

struct lua_State;

namespace vorn::scripting {

// Exactly one new stack slot on success; on failure whatever was pushed so far stays.
Result<void> push_script_value(lua_State* state, const ScriptValue& value);
Result<void> push_script_value_with_cap(lua_State* state, const ScriptValue& value,
                                        std::size_t string_cap);

}  // namespace vorn::scripting
