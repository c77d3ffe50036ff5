/*
 * Implements global functions for scripts: typeof, declare, the clock, loadstring and console
 * output. core_declare turns a script table into the thread's pending declaration, which
 * take_pending_declaration hands over and clears. core_loadstring joins most of the helpers: it
 * picks the chunk name by who is calling, compiles with the engine options, loads the bytecode and
 * gives the function its own environment. The console functions join their arguments into one line
 * and differ in the level they pass to the script log.
 */
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"

#include "vorn_log/log.hpp"
#include "vorn_scripting/script_host.hpp"
#include "vorn_scripting/task_scheduler_log.hpp"

#include <luau/api.hpp>

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace vorn::scripting {

namespace {

// One slot per thread: a second declare before the first is taken replaces it.
thread_local std::optional<ComponentDeclaration> tl_pending_declaration;
// Moved by set_script_clock alone; scripts on this thread read 0 until its first call.
thread_local double tl_script_clock = 0.0;

// Indexed by the value lua_type returns, so the order must follow the VM's type tags. Both
// userdata tags, 2 and 9, share one name.
constexpr const char* kTypeNames[] = {"nil",      "boolean",  "userdata", "number",
                                      "integer",  "vector",   "string",   "table",
                                      "function", "userdata", "thread",   "buffer"};

// A string argument as scripts pass them: numbers arrive as their text, the bytes stop at the
// first NUL; anything else counts as missing.
std::optional<std::string> core_globals_string_arg(lua_State* L, int idx) {
    int type = lua_type(L, idx);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::nullopt;
    // lua_tolstring turns a number into a string in place, so it works on a copy and the caller's
    // argument stays a number.
    lua_pushvalue(L, idx);
    size_t len = 0;
    const char* bytes = lua_tolstring(L, -1, &len);
    std::string text = bytes ? std::string(bytes, len) : std::string();
    lua_pop(L, 1);
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

std::int32_t saturating_i32(double value) {
    // The range checks come before the cast, which is undefined for NaN and for values outside
    // int32. For example 3.9 gives 3, 1e12 gives 2147483647 and NaN gives 0.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483647 - 1;
    return static_cast<std::int32_t>(value);  // truncates toward zero
}

void append_strings(lua_State* L, int table, const char* field, std::vector<std::string>& out) {
    // lua_getfield pushes a value whatever its type, so the pop at the end runs for a missing
    // field too, and out is then left unchanged.
    if (lua_getfield(L, table, field) == LUA_TTABLE) {
        int list = lua_gettop(L);
        int n = lua_objlen(L, list);
        for (int i = 1; i <= n; ++i) {
            // Elements that are not strings are passed over; numbers are not converted.
            if (lua_rawgeti(L, list, i) == LUA_TSTRING) {
                size_t len = 0;
                const char* s = lua_tolstring(L, -1, &len);
                out.emplace_back(s, len);
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
}

bool core_globals_starts_with(std::string_view text, std::string_view head) {
    // substr cuts at the end of text, so a text shorter than head compares unequal.
    return text.substr(0, head.size()) == head;
}

bool is_builtin_library_source(std::string_view source) {
    if (core_globals_starts_with(source, "@")) source.remove_prefix(1);
    return core_globals_starts_with(source, "builtin::") ||
           core_globals_starts_with(source, "/vorn/source/libs/@builtin/");
}

bool is_execute_chunk(std::string_view name) {
    if (core_globals_starts_with(name, "=")) name.remove_prefix(1);
    return core_globals_starts_with(name, "__exec_") || core_globals_starts_with(name, "exec:");
}

// Engine code may name its chunks freely: a builtin library module (the nearest script frame)
// or execute-tool code (the first "=" frame among the ten innermost).
bool caller_is_engine_code(lua_State* L) {
    bool nearest_seen = false;
    // Level 0 is the running C function itself, so the search starts at its caller.
    for (int level = 1; level <= 10; ++level) {
        lua_Debug ar{};
        if (!lua_getinfo(L, level, "s", &ar)) break;
        std::string_view source = ar.source ? ar.source : "";
        bool c_frame = source == "=[C]" || (ar.what && std::string_view(ar.what) == "C");
        // C frames use up one of the ten levels but decide nothing. They must be passed over
        // before the "=" test, since "=[C]" would match it and end the search.
        if (c_frame) continue;
        if (!nearest_seen) {
            nearest_seen = true;
            if (is_builtin_library_source(source)) return true;
        }
        // With a nearest frame "foo" and then "=exec:1" the answer is true. With "=(loadstring)"
        // in that second place the search ends there with false.
        if (core_globals_starts_with(source, "=")) return is_execute_chunk(source);
    }
    return false;
}

std::string joined_arguments(lua_State* L) {
    std::string text;
    // The count is fixed before the loop, because luaL_tolstring pushes each converted text on the
    // same stack.
    int n = lua_gettop(L);
    for (int i = 1; i <= n; ++i) {
        if (i > 1) text += '\t';
        size_t len = 0;
        const char* s = luaL_tolstring(L, i, &len);
        text.append(s ? s : "", s ? len : 0);
        lua_pop(L, 1);
    }
    return text;
}

}  // namespace

std::optional<ComponentDeclaration> take_pending_declaration() {
    auto taken = std::move(tl_pending_declaration);
    // Moving out of an optional leaves it engaged with an emptied value. Without the reset, the
    // next take would return that hollow declaration.
    tl_pending_declaration.reset();
    return taken;
}

const std::optional<ComponentDeclaration>& peek_pending_declaration() {
    // The reference is to the thread's slot itself, so a later declare or take changes what the
    // holder sees.
    return tl_pending_declaration;
}

double script_clock() {
    return tl_script_clock;
}
void set_script_clock(double seconds) {
    tl_script_clock = seconds;
}

luau::CompileOptions engine_compile_options() {
    luau::CompileOptions options;
    // The compiler must treat these globals as changeable: their fields are then read when the
    // code runs, not resolved once at load time.
    options.mutable_globals = std::vector<std::string>{"engine", "layers", "world"};
    // Keeps the compiler from using its own fast path for typeof, so that calls reach the function
    // the global holds.
    options.disabled_builtins = std::vector<std::string>{"typeof"};
    options.optimization_level = 1;
    options.debug_level = 1;
    options.coverage_level = 0;
    return options;
}

std::string loadstring_chunk_name(std::string requested, bool engine_caller) {
    if (engine_caller) return requested;
    bool had_equals = core_globals_starts_with(requested, "=");
    std::string_view rest = requested;
    if (had_equals) rest.remove_prefix(1);
    if (core_globals_starts_with(rest, "@") || core_globals_starts_with(rest, "/vorn/") ||
        core_globals_starts_with(rest, "exec:") || core_globals_starts_with(rest, "__exec_")) {
        // The "=" marker stays in front: "=exec:1" becomes "=ls:exec:1", which is_execute_chunk no
        // longer matches. "@foo" becomes "ls:@foo", and "=(loadstring)" passes through unchanged.
        return (had_equals ? "=ls:" : "ls:") + std::string(rest);
    }
    return requested;
}

int core_typeof(lua_State* L) {
    if (lua_gettop(L) == 0) {
        raise_lua_message(L, "typeof: missing argument");
    }
    int type = lua_type(L, 1);
    // A string __type in the metatable wins over the plain type name. lua_getmetatable pushes
    // nothing when there is no metatable, so the pop below belongs to this branch alone.
    if ((type == LUA_TTABLE || type == LUA_TUSERDATA) && lua_getmetatable(L, 1)) {
        if (lua_getfield(L, -1, "__type") == LUA_TSTRING) {
            // Drops the metatable from under the string, which leaves the string as the result.
            lua_remove(L, -2);
            return 1;
        }
        lua_pop(L, 2);
    }
    bool named = type >= 0 && type < static_cast<int>(std::size(kTypeNames));
    lua_pushstring(L, named ? kTypeNames[type] : "unknown");
    return 1;
}

int core_declare(lua_State* L) {
    // Anything but a table is ignored and leaves an earlier pending declaration in place.
    if (lua_gettop(L) < 1 || lua_type(L, 1) != LUA_TTABLE) return 0;
    ComponentDeclaration declaration;
    // A field of another type keeps its default. An executionOrder of 2.7 is stored as 2.
    if (lua_getfield(L, 1, "executionOrder") == LUA_TNUMBER)
        declaration.execution_order = saturating_i32(lua_tonumberx(L, -1, nullptr));
    lua_pop(L, 1);
    if (lua_getfield(L, 1, "role") == LUA_TSTRING) {
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        declaration.role.assign(s, len);
    }
    lua_pop(L, 1);
    append_strings(L, 1, "bindings", declaration.bindings);
    append_strings(L, 1, "syncedFunctions", declaration.synced_functions);
    append_strings(L, 1, "initKeys", declaration.init_keys);
    // Stored after the last field is read, so an error raised by a field read leaves the earlier
    // declaration as it was.
    tl_pending_declaration = std::move(declaration);
    return 0;
}

int core_get_time(lua_State* L) {
    lua_pushnumber(L, tl_script_clock);
    return 1;
}

int core_loadstring(lua_State* L) {
    // Failures come back to the script as nil and a message instead of a raised error.
    auto fail = [L](std::string_view message) {
        lua_pushnil(L);
        lua_pushlstring(L, message.data(), message.size());
        return 2;
    };
    if (lua_gettop(L) < 1) return fail("loadstring expects a code string");
    auto source = core_globals_string_arg(L, 1);
    if (!source) return fail("loadstring expects a string argument");
    std::string chunk_name = "=(loadstring)";
    if (lua_gettop(L) >= 2) {
        if (auto named = core_globals_string_arg(L, 2)) chunk_name = *named;
    }
    // The stack is inspected here, while the script that called loadstring is still the frame
    // below.
    chunk_name = loadstring_chunk_name(std::move(chunk_name), caller_is_engine_code(L));

    // The pointer arrays below point into the strings held by options, so it has to live until
    // luau_compile returns. Both optional lists are dereferenced unchecked and must stay set in
    // engine_compile_options.
    auto options = engine_compile_options();
    std::vector<const char*> mutable_globals;
    for (const auto& name : *options.mutable_globals)
        mutable_globals.push_back(name.c_str());
    // The compiler finds the end of each list by its null pointer.
    mutable_globals.push_back(nullptr);
    std::vector<const char*> disabled;
    for (const auto& name : *options.disabled_builtins)
        disabled.push_back(name.c_str());
    disabled.push_back(nullptr);
    lua_CompileOptions compile{};
    compile.optimizationLevel = options.optimization_level;
    compile.debugLevel = options.debug_level;
    compile.typeInfoLevel = 0;
    compile.coverageLevel = 0;
    compile.mutableGlobals = mutable_globals.data();
    compile.disabledBuiltins = disabled.data();

    size_t size = 0;
    char* output = luau_compile(source->data(), source->size(), &compile, &size);
    if (!output || size == 0) {
        std::free(output);
        return fail("loadstring: compilation failed");
    }
    std::string bytecode(output, size);
    std::free(output);
    // Luau reports a compile error as a buffer whose first byte is zero, followed by the message.
    if (bytecode[0] == '\0') {
        std::string message(bytecode.c_str() + 1);
        return fail("compile error: " + message);
    }

    if (luau_load(L, chunk_name.c_str(), bytecode.data(), bytecode.size(), 0) != 0) {
        std::string message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "load error";
        lua_pop(L, 1);
        return fail(message);
    }
    if (lua_type(L, -1) == LUA_TFUNCTION && lua_checkstack(L, 4)) {
        // A private environment: the chunk's assignments stay here, reads fall through.
        lua_newtable(L);
        lua_createtable(L, 0, 1);
        lua_pushvalue(L, LUA_GLOBALSINDEX);
        // Names the chunk does not define itself are looked up in the thread's globals.
        lua_setfield(L, -2, "__index");
        lua_setmetatable(L, -2);
        // Marks the environment as unsafe for the VM's shortcuts on builtins and imports, which
        // assume unchanged globals.
        lua_setsafeenv(L, -1, 0);
        // Pops the environment table and leaves the function on top as the single result.
        lua_setfenv(L, -2);
    }
    return 1;
}

// print, warn and the log namespace are the script's own output: they go through the script
// log sink, which keeps them for the script log queries and the running task's lines.
int console_info(lua_State* L) {
    // print(1, nil) logs "1", a tab and "nil" as one line. Nothing is returned to the script.
    emit_script_log(&script_host(L), "info", joined_arguments(L), std::nullopt, std::nullopt);
    return 0;
}
int console_warn(lua_State* L) {
    emit_script_log(&script_host(L), "warn", joined_arguments(L), std::nullopt, std::nullopt);
    return 0;
}
int console_error(lua_State* L) {
    emit_script_log(&script_host(L), "error", joined_arguments(L), std::nullopt, std::nullopt);
    return 0;
}
int console_debug(lua_State* L) {
    emit_script_log(&script_host(L), "debug", joined_arguments(L), std::nullopt, std::nullopt);
    return 0;
}

}  // namespace vorn::scripting
