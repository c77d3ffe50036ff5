#pragma once
// Field readers shared by the decoders of Luau UI tables.

#include <luau/api.hpp>

#include <optional>

namespace vorn::scripting::ui {

// The table's field when it is a number, else nothing; the stack is left as it was.
inline std::optional<float> number_field(lua_State* L, int table, const char* key) {
    lua_getfield(L, table, key);
    std::optional<float> out;
    if (lua_type(L, -1) == LUA_TNUMBER) out = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return out;
}

}  // namespace vorn::scripting::ui
