/*
 * Gives Luau code three globals for typed functions: one wraps a function with argument checks,
 * the other two hand named types and documentation to their stores. Wrapping parses a spec table
 * into a record, appends it to a process-wide registry and returns a closure holding the original
 * function and the record's id. Each call of that closure looks the record up, checks the
 * arguments in place on the stack and then forwards them. Ids are indexes into the registry, so
 * records must not be removed or reordered. The globals exist only after
 * install_typed_function_globals has run on the state.
 */
#include "vorn_scripting/api_binding/typed_function.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"

#include <cmath>
#include <mutex>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <luau/api.hpp>

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/api_binding/argument_check.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/ffi_callbacks/asset_ref.hpp"
#include "vorn_scripting/ffi_callbacks/schema_tables.hpp"

namespace vorn::scripting {

namespace {

// The mutex guards records, which may be appended to by one thread while a wrapper on another
// looks up its id.
struct TypedFunctionRegistry {
    std::mutex mutex;
    std::vector<TypedFunctionRecord> records;
};
TypedFunctionRegistry& registry() {
    // Allocated once and never deleted, so the registry stays usable while other static objects
    // are being destroyed at exit.
    static auto* state = new TypedFunctionRegistry();
    return *state;
}

// Messages reach Luau as plain strings; one holding a NUL byte is raised empty.
[[noreturn]] void raise(lua_State* L, std::string message) {
    auto text = cstring_new(std::move(message));
    lua_pushstring(L, text ? text->c_str() : "");
    raise_lua_error(L);
}

// Yields nothing when the field is absent or not a real string. The type test comes before
// lua_tolstring, which would otherwise turn a number into a string.
std::optional<std::string> string_field(lua_State* L, int table, const char* field) {
    lua_getfield(L, table, field);
    std::optional<std::string> out;
    if (lua_type(L, -1) == LUA_TSTRING) {
        std::size_t length = 0;
        const char* bytes = lua_tolstring(L, -1, &length);
        out = engine_string_from_luau_bytes(std::string_view(bytes, length));
    }
    // Popped only after the bytes are converted, because they belong to the Lua string, which may
    // be collected once nothing refers to it.
    lua_pop(L, 1);
    return out;
}

// Follows Lua truth: nil, a missing field and false give false, while 0 and "" give true.
bool truthy_field(lua_State* L, int table, const char* field) {
    lua_getfield(L, table, field);
    const bool truthy = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return truthy;
}

// The accepting rules of the simple check for a value that is present.
bool simple_accepts(lua_State* L, int idx, std::string_view base) {
    const int type = lua_type(L, idx);
    // Strings and numbers are let through for each other where Lua converts them: 5 passes as
    // "string", and the text "12" passes as "number" and "integer".
    if (base == "string") return type == LUA_TSTRING || type == LUA_TNUMBER;
    if (base == "number") return lua_isnumber(L, idx) != 0;
    if (base == "integer") {
        if (!lua_isnumber(L, idx)) return false;
        const double x = lua_tonumber(L, idx);
        // Compares the value with its whole part: 3 differs by 0 and passes, 2.5 differs by 0.5
        // and fails. NaN and the infinities fail too, since their difference is NaN and the
        // comparison is false.
        return std::abs(x - std::trunc(x)) <= 2.220446049250313e-16;
    }
    if (base == "boolean") return type == LUA_TBOOLEAN;
    if (base == "table") return type == LUA_TTABLE;
    if (base == "function") return type == LUA_TFUNCTION;
    return true;  // buffer: anything
}

// Finishes a call whose wrapped function yielded. On resumption the stack holds that function's
// results, and all of them are returned, as at the end of typed_function_wrapper.
int typed_function_continuation(lua_State* L, int) {
    return lua_gettop(L);
}

int typed_function_wrapper(lua_State* L) {
    const auto id = static_cast<std::uint32_t>(
        lua_isnumber(L, lua_upvalueindex(2)) ? lua_tonumber(L, lua_upvalueindex(2)) : 0);
    // A copy, not a reference: registering another function can reallocate the vector, and the
    // wrapped function may itself call or create typed functions, which would block if the mutex
    // were still held.
    TypedFunctionRecord record;
    {
        auto& state = registry();
        std::unique_lock lock(state.mutex);
        if (id >= state.records.size()) {
            // Unlocked by hand because raise does not return; the error must not leave with the
            // mutex held.
            lock.unlock();
            raise(L, fmt::format("lua export binding {} is missing", id));
        }
        record = state.records[id];
    }
    // A method receives its object in slot 1, so params[0] describes slot 2; for a plain function
    // it describes slot 1.
    const int offset = record.is_method ? 1 : 0;
    // The full check needs a source name. Records without one fall to the simple loop below, which
    // knows asset references and primitive types only.
    if (record.type_checked && !record.source_name.empty()) {
        if (auto failure = check_arguments(L, record.params, record.source_name, offset, true,
                                           record.generics))
            raise(L, std::move(*failure));
    } else {
        for (std::size_t k = 0; k < record.params.size(); ++k) {
            const ParamSpec& param = record.params[k];
            const int position = static_cast<int>(k) + 1 + offset;
            // Tested before type_checked, so asset references are checked even in records that
            // turn the other checks off.
            if (is_asset_ref_type(param.type)) {
                if (auto checked =
                        check_asset_type_expr(L, position, param.type, param.name, param.optional);
                    !checked)
                    raise(L, std::move(checked).error());
                continue;
            }
            if (!record.type_checked) continue;
            auto base = primitive_type_name(param.type);
            // A type that is not a primitive is let through unchecked on this path.
            if (!base) continue;
            // A missing trailing argument and an explicit nil count alike: both fail unless the
            // parameter is optional.
            const bool present = position <= lua_gettop(L) && !lua_isnil(L, position);
            if (present) {
                if (!simple_accepts(L, position, *base))
                    raise(L, fmt::format("{}: expected {}, got {}", param.name, *base,
                                         luau_type_name_at(L, position)));
            } else if (!param.optional) {
                raise(L, fmt::format("{}: expected {}, got nil", param.name, *base));
            }
        }
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    // Moves the function below its arguments, as lua_call expects. With three arguments the top is
    // 4 after the push, so 4 - 1 = 3 are passed, a method's object included.
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    // The wrapped function has suspended the coroutine; -1 passes the yield on, and
    // typed_function_continuation returns the results later.
    if (lua_status(L) == LUA_YIELD) return -1;
    return lua_gettop(L);
}

}  // namespace

// Expects the function to wrap on top of the stack. It becomes upvalue 1 and the id upvalue 2, the
// order the wrapper reads, and both are replaced by the new closure.
void push_typed_function_wrapper(lua_State* L, std::uint32_t id) {
    lua_pushnumber(L, static_cast<double>(id));
    lua_pushcclosurek(L, typed_function_wrapper, nullptr, 2, typed_function_continuation);
}

namespace {

// Accepts (spec, fn) or (spec, source, fn) and returns the wrapper. Malformed specs raise an
// error, and registration comes last, so a rejected spec leaves no record behind.
int typed_function(lua_State* L) {
    if (!lua_istable(L, 1)) raise(L, "__typed_function: expected arg spec table as first argument");
    std::string source_name;
    int fn_index = 2;
    const int second = lua_type(L, 2);
    // A string or an explicit nil in slot 2 is the source, which moves the function to slot 3.
    // With nil the source name stays empty and calls use the simple checks.
    if (lua_gettop(L) >= 2 && (second == LUA_TNIL || second == LUA_TSTRING)) {
        if (second == LUA_TSTRING) {
            std::size_t length = 0;
            const char* bytes = lua_tolstring(L, 2, &length);
            source_name = engine_string_from_luau_bytes(std::string_view(bytes, length));
        }
        fn_index = 3;
    }
    if (!lua_isfunction(L, fn_index))
        raise(L, "__typed_function: expected wrapped function argument");

    std::vector<ParamSpec> params;
    const int count = lua_objlen(L, 1);
    // Array order is argument order: entry 1 becomes params[0]. Entries after a hole may be
    // missed, since the length of such a table is not well defined.
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, 1, i);
        if (!lua_istable(L, -1)) raise(L, "__typed_function: arg spec entries must be tables");
        const int entry = lua_gettop(L);
        ParamSpec param;
        auto name = string_field(L, entry, "name");
        if (!name) raise(L, "__typed_function: spec field 'name' must be a string");
        auto type = string_field(L, entry, "type");
        if (!type) raise(L, "__typed_function: spec field 'type' must be a string");
        param.name = std::move(*name);
        param.type = std::move(*type);
        param.optional = truthy_field(L, entry, "optional");
        params.push_back(std::move(param));
        lua_pop(L, 1);
    }
    // The method flag and the generics list sit as named fields on the spec table itself, beside
    // its array of parameters.
    const bool is_method = truthy_field(L, 1, "__method");
    std::vector<std::string> generics;
    lua_getfield(L, 1, "__generics");
    if (lua_istable(L, -1)) {
        const int list = lua_gettop(L);
        const int n = lua_objlen(L, list);
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, list, i);
            // Unlike a bad parameter entry, a generic that is not a string is skipped without an
            // error.
            if (lua_type(L, -1) == LUA_TSTRING) {
                std::size_t length = 0;
                const char* bytes = lua_tolstring(L, -1, &length);
                generics.push_back(engine_string_from_luau_bytes(std::string_view(bytes, length)));
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);

    // Every call appends a new record, even for a function that was wrapped before.
    const std::uint32_t id = register_typed_function(
        std::move(params), true, std::move(source_name), is_method, std::move(generics));
    lua_pushvalue(L, fn_index);
    push_typed_function_wrapper(L, id);
    return 1;
}

// Reports nothing back to Luau: without a table, a non-empty source and a types list it returns
// before touching the store.
int typed_types(lua_State* L) {
    if (!lua_istable(L, 1)) return 0;
    auto source = string_field(L, 1, "source");
    if (!source || source->empty()) return 0;
    lua_getfield(L, 1, "global");
    // Only the boolean true counts here, and for "generic" below; a value such as 1 gives false,
    // unlike in truthy_field.
    const bool global = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
    lua_pop(L, 1);
    lua_getfield(L, 1, "types");
    if (!lua_istable(L, -1)) return 0;
    const int list = lua_gettop(L);
    std::vector<NamedTypeEntry> entries;
    const int n = lua_objlen(L, list);
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, list, i);
        if (lua_istable(L, -1)) {
            const int entry = lua_gettop(L);
            auto name = string_field(L, entry, "name");
            auto definition = string_field(L, entry, "definition");
            lua_getfield(L, entry, "generic");
            const bool generic = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
            lua_pop(L, 1);
            if (name && !name->empty() && definition && !definition->empty())
                entries.push_back(
                    NamedTypeEntry{std::move(*name), std::move(*definition), generic});
        }
        lua_pop(L, 1);
    }
    // Reached with an empty list too, when no entry had both a name and a definition.
    replace_source_named_types(*source, entries, global);
    return 0;
}

// The strings among elements 1..n of the table in field `field`, in order.
std::vector<std::string> string_list_field(lua_State* L, int table, const char* field) {
    std::vector<std::string> out;
    lua_getfield(L, table, field);
    if (lua_istable(L, -1)) {
        const int list = lua_gettop(L);
        const int n = lua_objlen(L, list);
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, list, i);
            if (lua_type(L, -1) == LUA_TSTRING) {
                std::size_t length = 0;
                const char* bytes = lua_tolstring(L, -1, &length);
                out.push_back(engine_string_from_luau_bytes(std::string_view(bytes, length)));
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return out;
}

// Treats from as a set of characters, not as a substring: with ".:" and '/', "a.b:c" becomes
// "a/b/c".
std::string replace_all(std::string text, std::string_view from, char to) {
    for (char& c : text)
        if (from.find(c) != std::string_view::npos) c = to;
    return text;
}

}  // namespace

// Path "vec.new" with source "=tools.util" gives key "typed/tools/util/vec/new" and display name
// "vec.new". Path "globals/vec.new" ignores the source and gives key "globals/vec/new" with the
// same display name.
TypedDocKey typed_doc_key(std::string_view path, std::string_view source) {
    TypedDocKey out;
    if (path.starts_with("globals/")) {
        out.key = replace_all(std::string(path), ".", '/');
    } else {
        out.key = "typed/";
        std::string_view s = source;
        // Lua chunk names carry a leading '=' or '@' marker, which must not become part of the
        // key.
        while (!s.empty() && (s.front() == '=' || s.front() == '@'))
            s.remove_prefix(1);
        if (!source.empty()) out.key += replace_all(std::string(s), ".:\\", '/') + "/";
        out.key += replace_all(std::string(path), ".", '/');
    }
    if (path.find('/') == std::string_view::npos) {
        out.display_name = std::string(path);
    } else {
        std::string_view rest = path;
        // 8 is the length of "globals/", which belongs to the key but not to the name shown to
        // readers.
        if (rest.starts_with("globals/")) rest.remove_prefix(8);
        out.display_name = replace_all(std::string(rest), "/", '.');
    }
    return out;
}

namespace {

// Never raises: a table that does not fit records nothing, an entry that does not fit is
// skipped.
int typed_doc(lua_State* L) {
    if (!lua_istable(L, 1)) return 0;
    std::optional<std::string> path = string_field(L, 1, "path");
    if (!path || path->empty()) return 0;
    const std::string source = string_field(L, 1, "source").value_or("");
    std::string description = string_field(L, 1, "description").value_or("");
    // Absent fields become empty strings, and the steps below take an empty string to mean "not
    // given".
    const std::string returns_type = string_field(L, 1, "returns_type").value_or("");
    const std::string returns_desc = string_field(L, 1, "returns_desc").value_or("");
    const std::string deprecated = string_field(L, 1, "deprecated").value_or("");
    const bool hidden = truthy_field(L, 1, "hidden");

    std::vector<ParamSpec> params;
    lua_getfield(L, 1, "args");
    if (lua_istable(L, -1)) {
        const int list = lua_gettop(L);
        const int n = lua_objlen(L, list);
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, list, i);
            if (lua_istable(L, -1)) {
                const int entry = lua_gettop(L);
                ParamSpec param;
                param.name = string_field(L, entry, "name").value_or("");
                param.type = string_field(L, entry, "type").value_or("");
                param.description = string_field(L, entry, "desc").value_or("");
                param.optional = truthy_field(L, entry, "optional");
                // A parameter without a name is left out of both the signature and the record.
                if (!param.name.empty()) params.push_back(std::move(param));
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    std::vector<std::string> examples = string_list_field(L, 1, "examples");
    std::vector<std::string> generics = string_list_field(L, 1, "generics");
    // Only fields can become internal below: "globals/version" has no '/' from index 8 on and
    // qualifies, while "globals/vec/x" does not.
    const bool is_field = string_field(L, 1, "kind") == std::optional<std::string>("field");

    TypedDocKey key = typed_doc_key(*path, source);
    // Builds text such as "vec.new(x: number, y: number?) -> vec". An untyped parameter shows its
    // name alone, followed by '?' when optional.
    std::string signature = key.display_name + "(";
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i > 0) signature += ", ";
        signature += params[i].name;
        if (!params[i].type.empty()) signature += ": " + params[i].type;
        if (params[i].optional) signature += "?";
    }
    signature += ")";
    if (!returns_type.empty()) signature += " -> " + returns_type;

    if (is_field) record_doc_field_key(key.key);
    if (hidden) record_doc_hidden_key(key.key);
    if (!deprecated.empty()) set_deprecated_doc_path(key.key, deprecated);
    if (!generics.empty()) record_doc_generics(key.key, std::move(generics));

    ApiDocRecord record;
    record.key = key.key;
    record.signature = std::move(signature);
    record.description = std::move(description);
    record.params = std::move(params);
    record.examples = std::move(examples);
    // Either part is enough; the other is then stored as an empty string.
    if (!returns_type.empty() || !returns_desc.empty())
        record.returns = std::pair(returns_type, returns_desc);
    // a documented global field is internal; members of a documented table are not
    record.internal =
        is_field && key.key.starts_with("globals/") && key.key.find('/', 8) == std::string::npos;
    upsert_api_doc(std::move(record));
    return 0;
}

}  // namespace

// Thread-safe through the registry mutex. The returned id is what push_typed_function_wrapper
// expects; the first record gets 0.
std::uint32_t register_typed_function(std::vector<ParamSpec> params, bool type_checked,
                                      std::string source_name, bool is_method,
                                      std::vector<std::string> generics) {
    auto& state = registry();
    std::lock_guard lock(state.mutex);
    state.records.push_back(TypedFunctionRecord{std::move(params), std::move(source_name),
                                                std::move(generics), type_checked, is_method});
    // Read while the lock is still held, so the last index is surely the record just added and not
    // one from another thread.
    return static_cast<std::uint32_t>(state.records.size() - 1);
}

Result<void> install_typed_function_globals(lua_State* L) {
    // One free slot is enough, because each function is popped by lua_setglobal before the next is
    // pushed. The null test must come first, as lua_checkstack needs a valid state.
    if (L == nullptr || !lua_checkstack(L, 1)) return make_error("no room on the Luau stack");
    lua_pushcfunction(L, typed_function, "__typed_function");
    lua_setglobal(L, "__typed_function");
    lua_pushcfunction(L, typed_types, "__typed_types");
    lua_setglobal(L, "__typed_types");
    lua_pushcfunction(L, typed_doc, "__typed_doc");
    lua_setglobal(L, "__typed_doc");
    return {};
}

}  // namespace vorn::scripting
