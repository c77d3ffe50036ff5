/*
 * Logs Lua errors and raises them. Each function reads the error value from the top of the Lua
 * stack and leaves a value there, which is what lets raise_lua_error log first and then throw that
 * same value with lua_error. raise_lua_message pushes its text and takes the same path, while
 * report_callback_error only logs and returns to its caller.
 */
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"

#include "vorn_scripting/cstr.hpp"

#include "vorn_log/log.hpp"

#include <luau/api.hpp>

#include <string>

namespace vorn::scripting {

void lua_error_text(lua_State* L) {
    std::string text;
    size_t len = 0;
    // lua_tolstring turns a number into a string in place, so a numeric error value reaches
    // lua_error as text.
    const char* s = (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)
                        ? lua_tolstring(L, -1, &len)
                        : nullptr;
    if (!s) {
        text = "<unknown error>";
    } else if (!is_valid_utf8(std::string_view(s, len))) {
        text = "<non-utf8 error>";
    } else {
        text.assign(s, len);
    }
    const char* trace = lua_debugtrace(L);
    if (trace && *trace) {
        std::string traceback(trace);
        // A trace made only of newlines ends up empty here and falls through to the one-line form.
        while (!traceback.empty() && traceback.back() == '\n')
            traceback.pop_back();
        if (!traceback.empty()) {
            VORN_ERROR("[Lua] {}\n{}", text, traceback);
            return;
        }
    }
    VORN_ERROR("[Lua] {}", text);
}

void raise_lua_error(lua_State* L) {
    lua_error_text(L);
    lua_error(L);
}

void raise_lua_message(lua_State* L, std::string_view message) {
    lua_pushlstring(L, message.data(), message.size());
    raise_lua_error(L);
}

void report_callback_error(lua_State* L, std::string_view label) {
    // Numbers take the second branch here, unlike in lua_error_text, and are reported by type
    // name.
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        VORN_ERROR("[{}] callback errored: {}", label, std::string_view(s, len));
        return;
    }
    VORN_ERROR("[{}] callback errored, raising a non-string value (Lua type {})", label,
               lua_typename(L, lua_type(L, -1)));
}

}  // namespace vorn::scripting
