#include "vorn_scripting/ffi_callbacks/agent_hint_tables.hpp"

#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

#include <map>

namespace vorn::scripting {

namespace {

// A field counts only as a non-empty string.
std::optional<std::string> present_text(lua_State* L, int table, const char* key) {
    lua_getfield(L, table, key);
    std::optional<std::string> text;
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* bytes = lua_tolstring(L, -1, &length);
        if (length > 0) text = utf8_lossy(std::string_view(bytes, length));
    }
    lua_pop(L, 1);
    return text;
}

int notices_emit(lua_State* L) {
    if (lua_type(L, 1) != LUA_TTABLE)
        raise_lua_message(L, "notices.emit(entry): entry must be a table");
    auto key = present_text(L, 1, "template");
    if (!key)
        raise_lua_message(L, "notices.emit(entry): entry.template must be a non-empty string");
    std::string severity = present_text(L, 1, "severity").value_or("info");
    if (severity != "warn" && severity != "error") severity = "info";
    lua_getfield(L, 1, "includeLocation");
    const bool include_location = lua_toboolean(L, -1);
    lua_pop(L, 1);
    lua_getfield(L, 1, "params");
    std::map<std::string, std::string> params;
    if (lua_istable(L, -1)) {
        const int table = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, table) != 0) {
            if (lua_type(L, -2) == LUA_TSTRING) {
                size_t name_length = 0;
                const char* name = lua_tolstring(L, -2, &name_length);
                size_t length = 0;
                const char* text = luaL_tolstring(L, -1, &length);
                if (text && is_valid_utf8(std::string_view(text, length)))
                    params[utf8_lossy(std::string_view(name, name_length))] =
                        std::string(text, length);
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    auto row = build_notice(std::move(*key), params, severity, "trusted",
                            include_location ? caller_location(L) : std::nullopt);
    if (!row) raise_lua_message(L, "notices.emit: " + row.error());
    post_notice(std::move(*row));
    return 0;
}

}  // namespace

std::vector<ApiFunctionBuilder> notices_functions() {
    tables::BindingRows rows("notices");
    rows.fn("emit", notices_emit, "notices.emit{ template, params?, severity?, includeLocation? }",
            "TRUSTED ONLY. Post a notice into the per-instance vorn_notices store, drained onto "
            "the "
            "operating agent's next active MCP tool call. `template` is the message text. `params` "
            "is an "
            "optional table of key/value context, coerced to strings and rendered inline. "
            "`severity` is "
            "'info' (default) / 'warn' / 'error'. `includeLocation` (default false) attaches the "
            "caller's "
            "chunk name and line. Always posts with Trusted origin.")
        .param("entry", "table", "{ template, params?, severity?, includeLocation? }")
        .internal()
        .trusted_only();
    return rows.take();
}

}  // namespace vorn::scripting
