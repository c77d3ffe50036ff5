#pragma once
// `__jobs`: the script side of the substrate job registry, which the builtin `jobs` module
// wraps. Every function is one crossing through the substrate callback table; before the
// engine has published it, and for arguments of the wrong kind, each answers its default
// (0, false, nil or an empty table) and raises nothing.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <vorn_reflect/json_value.hpp>

#include <vector>

struct lua_State;

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> jobs_functions();

// A Luau value as job descriptor JSON: a table whose element 1 is set becomes an array, any
// other table an object of its string keys; functions, userdata, buffers and the like become
// null. Tables nested deeper than the descriptor can need become null too, so a table that
// contains itself converts instead of recursing without end.
vorn::reflect::JsonValue luau_table_to_json(lua_State* L, int idx);

}  // namespace vorn::scripting
