/*
 * Provides the notices.emit script function, which turns a Luau table into a notice and posts it.
 * The callback reads its fields from the table at stack index 1, passes them to build_notice and
 * hands the result to post_notice; a missing template or a build error is raised as a Luau error
 * instead. notices_functions wraps the callback with its signature and description for
 * registration.
 */
#include "vorn_scripting/ffi_callbacks/agent_hint_tables.hpp"

#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"

#include <luau/api.h>

#include <fmt/format.h>

#include <cstdlib>
#include <map>

namespace vorn::scripting {

namespace {

[[noreturn]] void raise(lua_State* L, const std::string& message) {
    lua_pushlstring(L, message.data(), message.size());
    lua_error(L);
    std::abort();  // lua_error does not return
}

std::optional<std::string> field_text(lua_State* L, int table, const char* key) {
    lua_getfield(L, table, key);
    auto text = lua_isnil(L, -1) ? std::nullopt : luau_read_string(L, -1);
    lua_pop(L, 1);
    return text;
}

int notices_emit(lua_State* L) {
    auto key = field_text(L, 1, "template");
    if (!key) raise(L, "notices.emit: missing field 'template'");
    lua_getfield(L, 1, "params");
    std::map<std::string, std::string> params;
    if (lua_istable(L, -1)) {
        const int table = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, table) != 0) {
            // Reads a copy of the key, because converting a number key to a string in place would
            // confuse the following lua_next.
            lua_pushvalue(L, -2);
            auto name = luau_read_string(L, -1);
            lua_pop(L, 1);
            size_t length = 0;
            // luaL_tolstring accepts values of other types too, so 3 becomes "3" and true becomes
            // "true". It pushes its result, hence the pop of two below, which leaves the key for
            // lua_next.
            const char* text = luaL_tolstring(L, -1, &length);
            if (name) params[*name] = engine_string_from_luau_bytes(std::string_view(text, length));
            lua_pop(L, 2);
        }
    }
    lua_pop(L, 1);
    const std::string severity = field_text(L, 1, "severity").value_or("info");
    lua_getfield(L, 1, "includeLocation");
    // Luau truthiness applies: only nil and false turn the location off, so 0 or an empty string
    // turns it on.
    const bool include_location = lua_toboolean(L, -1);
    lua_pop(L, 1);
    auto row = build_notice(std::move(*key), params, severity, "trusted",
                            include_location ? caller_location(L) : std::nullopt);
    if (!row) raise(L, "notices.emit: " + row.error());
    post_notice(std::move(*row));
    return 0;
}

}  // namespace

std::vector<ApiFunctionBuilder> notices_functions() {
    std::vector<ApiFunctionBuilder> out;
    ApiFunctionBuilder builder("notices", "emit");
    builder.callback(notices_emit)
        .signature("notices.emit{ template, params?, severity?, includeLocation? }")
        .description("Posts a notice, drained onto the operating agent's next MCP tool call: `params` fill the "
                     "template's {name} placeholders as strings, `severity` is 'info' (default), 'warn' or 'error', "
                     "`includeLocation` adds the caller's chunk and line. Always posted with the trusted origin.")
        .param("entry", "table", "{ template, params?, severity?, includeLocation? }")
        .internal()
        .trusted_only();
    out.push_back(std::move(builder));
    return out;
}

}  // namespace vorn::scripting
