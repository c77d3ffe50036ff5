#pragma once
// Setting a text field of a result table that hands a credential back to a script.

#include <luau/api.hpp>

#include <string>
#include <string_view>

namespace vorn::scripting {

// Sets `key` of the table on top of the stack to `text`; when the key or the text holds a NUL
// nothing is set, so an emptied or cut-short secret never passes for the real one.
inline void set_string_field(lua_State* L, std::string_view key, std::string_view text) {
    if (key.find('\0') != std::string_view::npos || text.find('\0') != std::string_view::npos)
        return;
    lua_pushlstring(L, text.data(), text.size());
    lua_setfield(L, -2, std::string(key).c_str());
}

}  // namespace vorn::scripting
