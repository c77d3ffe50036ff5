/*
 * Implements the `reflect` script namespace, which lets Luau code read, write and list an entity's
 * native components by name. A call turns its stack arguments into strings or JSON, passes them to
 * a callback table looked up from the Lua state, and pushes the answer back as Luau values. Calls
 * by name go through the reflect callbacks. `bind` and `bindEntities` go through the substrate
 * callbacks and return plain tables holding a numeric `id` and method functions. Those methods
 * find their binding again from that `id` on every call. Bad arguments and absent callbacks come
 * back as nil, false, zero or an empty array, with a reason beside the nil in the case of `bind`.
 */
#include "vorn_scripting/ffi_callbacks/reflect_module.hpp"
#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/engine_callbacks/reflect_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/substrate_callbacks.hpp"
#include "vorn_scripting/ffi_callbacks/entity_cache.hpp"
#include "vorn_scripting/ffi_callbacks/sync_capture.hpp"
#include "vorn_scripting/lua_pull.hpp"
#include "vorn_scripting/lua_push.hpp"

#include <luau/api.hpp>
#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {

namespace {

// An entity id given as text or as a proxy with an `id`.
std::optional<std::string> entity_arg(lua_State* L, int idx) {
    // Testing the type tag first keeps numbers out: Lua would otherwise convert a number to text
    // and treat it as an id.
    if (lua_type(L, idx) == LUA_TSTRING) return pull_string_with_cap(L, idx, DEFAULT_STRING_CAP);
    if (lua_type(L, idx) != LUA_TTABLE) return std::nullopt;
    // This may run the proxy's `__index`. A relative `idx` such as -1 is resolved before the field
    // is pushed, so callers may pass one, but it must not be used again until the pop below.
    lua_getfield(L, idx, "id");
    auto id = lua_type(L, -1) == LUA_TSTRING ? pull_string_with_cap(L, -1, DEFAULT_STRING_CAP)
                                             : std::nullopt;
    lua_pop(L, 1);
    return id;
}

// Only a real string counts. A number gives nullopt instead of being converted, so the callers
// treat it like a missing argument.
std::optional<std::string> reflect_module_string_arg(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TSTRING) return std::nullopt;
    return pull_string_with_cap(L, idx, DEFAULT_STRING_CAP);
}

// Null unless the table also has a context, since each callback takes that context as its first
// argument. A non-null result says nothing about the individual callbacks; callers still test the
// one they need.
const ReflectCallbackTable* reflect_table(lua_State* L) {
    const auto* table = reflect_callbacks(L);
    return table && table->context ? table : nullptr;
}

// A missing value and one that cannot be pushed both end as nil, so a script cannot tell the two
// apart. The result is the count of Lua return values, which lets callers return it directly.
int push_json_or_nil(lua_State* L, const std::optional<vorn::reflect::JsonValue>& value) {
    if (!value || !push_script_value(L, script_value_from_json(*value))) lua_pushnil(L);
    return 1;
}

// Pushes with explicit lengths, so strings containing zero bytes survive. C++ index 0 lands in Lua
// slot 1, and an empty vector gives an empty table, not nil.
int reflect_module_push_strings(lua_State* L, const std::vector<std::string>& items) {
    lua_createtable(L, static_cast<int>(items.size()), 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        lua_pushlstring(L, items[i].data(), items[i].size());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// Reads the array part in order and skips entries that are neither strings nor tables with a
// string `id`, so the result can be shorter than the input: {"a", 5, {id = "b"}} gives "a" and
// "b". A non-table gives an empty vector.
std::vector<std::string> string_array(lua_State* L, int idx) {
    std::vector<std::string> out;
    if (lua_type(L, idx) != LUA_TTABLE) return out;
    const int n = lua_objlen(L, idx);
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, idx, i);
        if (auto id = entity_arg(L, -1)) out.push_back(std::move(*id));
        // Drops the element so that the stack stays level however long the array is.
        lua_pop(L, 1);
    }
    return out;
}

// The handle's `id` field as an unsigned 64-bit binding id; 0 when missing.
std::uint64_t handle_id(lua_State* L, int idx) {
    // Zero is the "no binding" value throughout; the handle methods test for it before they call
    // the engine.
    if (lua_type(L, idx) != LUA_TTABLE) return 0;
    lua_getfield(L, idx, "id");
    const double id = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0;
    lua_pop(L, 1);
    // The range test comes before the cast because converting an out-of-range double to an integer
    // is undefined. The upper bound lies just under 2^64, about 1.845e19. NaN fails both
    // comparisons and gives 0, as do negatives and 0.5, while 2.7 is cut to 2.
    return id >= 1 && id < 1.8e19 ? static_cast<std::uint64_t>(id) : 0;
}

// Shared by `set` and `patch`. The callback receives a pointer to a local JSON value, which is
// valid only until it returns. `value_idx` must still refer to the value when the conversion runs,
// after the strings have been read.
bool set_one(const ReflectCallbackTable& table, const std::string& id, const std::string& component,
             const std::string& field, lua_State* L, int value_idx) {
    if (!table.set_field) return false;
    auto json =
        script_value_to_json_value(pull_script_value_with_cap(L, value_idx, LARGE_STRING_CAP));
    return table.set_field(table.context, id, component, field, &json);
}

// ---- Reads and writes by name -------------------------------------------------------------------

int reflect_get(lua_State* L) {
    auto id = entity_arg(L, 1);
    auto component = reflect_module_string_arg(L, 2);
    auto field = reflect_module_string_arg(L, 3);
    const auto* table = reflect_table(L);
    // An unusable argument and an absent callback take the same path as a field that was not
    // found: the script sees nil and no error is raised.
    if (!id || !component || !field || !table || !table->get_field)
        return push_json_or_nil(L, std::nullopt);
    return push_json_or_nil(L, table->get_field(table->context, *id, *component, *field));
}

int reflect_set(lua_State* L) {
    auto id = entity_arg(L, 1);
    auto component = reflect_module_string_arg(L, 2);
    auto field = reflect_module_string_arg(L, 3);
    const auto* table = reflect_table(L);
    // The && chain guards the dereferences and also means that the value in slot 4 is converted
    // only once the names and the table are known to be present.
    lua_pushboolean(
        L, id && component && field && table && set_one(*table, *id, *component, *field, L, 4));
    return 1;
}

int reflect_schema(lua_State* L) {
    auto name = reflect_module_string_arg(L, 1);
    const auto* table = reflect_table(L);
    auto entries =
        name && table && table->schema ? table->schema(table->context, *name) : std::nullopt;
    // Nil means that no schema was obtained, whereas a type without fields gives an empty table.
    if (!entries) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, static_cast<int>(entries->size()), 0);
    for (std::size_t i = 0; i < entries->size(); ++i) {
        // Each row is built on top of the list. The two setfield calls fill the row at -2, then
        // rawseti pops it into the list, leaving the list on top for the next round.
        lua_createtable(L, 0, 2);
        lua_pushlstring(L, (*entries)[i].name.data(), (*entries)[i].name.size());
        lua_setfield(L, -2, "name");
        lua_pushlstring(L, (*entries)[i].type.data(), (*entries)[i].type.size());
        lua_setfield(L, -2, "type");
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int reflect_components(lua_State* L) {
    auto id = entity_arg(L, 1);
    const auto* table = reflect_table(L);
    auto names = id && table && table->entity_components
                     ? table->entity_components(table->context, *id)
                     : std::nullopt;
    // Nil stands for "no answer" and stays distinct from the empty array of an entity without
    // components.
    if (!names) {
        lua_pushnil(L);
        return 1;
    }
    return reflect_module_push_strings(L, *names);
}

int reflect_entities_with(lua_State* L) {
    const auto names = string_array(L, 1);
    // The views borrow the characters held by `names`, so that vector must stay alive and
    // unchanged until the callback has returned.
    std::vector<std::string_view> views(names.begin(), names.end());
    const auto* table = reflect_table(L);
    // Without the callback the script still gets an array, so a loop over the result needs no nil
    // check.
    if (!table || !table->entities_with) return reflect_module_push_strings(L, {});
    return reflect_module_push_strings(
        L, table->entities_with(table->context, views.data(), views.size()));
}

int reflect_types(lua_State* L) {
    const auto* table = reflect_table(L);
    return reflect_module_push_strings(L, table && table->registered_types
                                              ? table->registered_types(table->context)
                                              : std::vector<std::string>{});
}

int reflect_snapshot(lua_State* L) {
    auto id = entity_arg(L, 1);
    const auto* table = reflect_table(L);
    if (!id || !table || !table->snapshot) return push_json_or_nil(L, std::nullopt);
    return push_json_or_nil(L, table->snapshot(table->context, *id));
}

int reflect_patch(lua_State* L) {
    auto id = entity_arg(L, 1);
    auto component = reflect_module_string_arg(L, 2);
    const auto* table = reflect_table(L);
    // The table check must come before the loop, since lua_next requires a table at index 3.
    if (!id || !component || !table || lua_type(L, 3) != LUA_TTABLE) {
        lua_pushboolean(L, 0);
        return 1;
    }
    bool all = true;
    // A nil key starts the traversal. Each lua_next then replaces the key on top with the next key
    // and its value.
    lua_pushnil(L);
    while (lua_next(L, 3) != 0) {
        // The key's type is tested before lua_tostring, which would turn a number key into a
        // string in place and confuse the next lua_next.
        if (lua_type(L, -2) == LUA_TSTRING) {
            std::string field = lua_tostring(L, -2);
            // set_one stands before `&& all`, so the remaining fields are still tried after one
            // has failed. Nothing is rolled back: for {x = 1, [2] = 5}, x is passed on for
            // writing, the numeric key is refused and the result is false. The gettop call gives
            // the value's absolute index.
            all = set_one(*table, *id, *component, field, L, lua_gettop(L)) && all;
        } else {
            all = false;
        }
        // Removes the value only; the key has to stay for the next lua_next.
        lua_pop(L, 1);
    }
    lua_pushboolean(L, all);
    return 1;
}

// ---- Field bindings -----------------------------------------------------------------------------

int field_handle_get(lua_State* L) {
    const auto* table = substrate_callbacks(L);
    // The handle is the receiver of the colon call, so it is argument 1 and a value to write is
    // argument 2.
    const std::uint64_t id = handle_id(L, 1);
    if (!table || !table->field_binding_get || id == 0) return push_json_or_nil(L, std::nullopt);
    return push_json_or_nil(L, table->field_binding_get(table->context, id));
}

int field_handle_set(lua_State* L) {
    const auto* table = substrate_callbacks(L);
    const std::uint64_t id = handle_id(L, 1);
    bool done = false;
    if (table && table->field_binding_set && id != 0) {
        // The conversion is done only when there is a callback and a nonzero id to use it with.
        auto json = script_value_to_json_value(pull_script_value_with_cap(L, 2, LARGE_STRING_CAP));
        done = table->field_binding_set(table->context, id, &json);
    }
    lua_pushboolean(L, done);
    return 1;
}

int field_handle_valid(lua_State* L) {
    const auto* table = substrate_callbacks(L);
    const std::uint64_t id = handle_id(L, 1);
    // An id of 0 answers false here without asking the engine.
    lua_pushboolean(L, table && table->field_binding_valid && id != 0 &&
                           table->field_binding_valid(table->context, id));
    return 1;
}

int field_handle_destroy(lua_State* L) {
    const auto* table = substrate_callbacks(L);
    const std::uint64_t id = handle_id(L, 1);
    // The handle keeps its `id`, so later method calls still reach the callbacks with that number,
    // unlike the entity binding's destroy.
    lua_pushboolean(L, table && table->field_binding_destroy && id != 0 &&
                           table->field_binding_destroy(table->context, id));
    return 1;
}

// reflect.bind(entityId, component, field, mode?) -> handle | nil, reason
int reflect_bind(lua_State* L) {
    auto id = entity_arg(L, 1);
    auto component = reflect_module_string_arg(L, 2);
    auto field = reflect_module_string_arg(L, 3);
    // Any mode that is not a string, a number for instance, falls back to "rw" just as a missing
    // one does. The text itself is not checked here but handed to bind_field.
    const std::string mode = reflect_module_string_arg(L, 4).value_or("rw");
    const auto* table = substrate_callbacks(L);
    std::string reason;
    if (!table || !table->bind_field)
        reason = "substrate bridge not installed";
    else if (!id || !component || !field)
        reason = "reflect.bind expects (entityId, component, field, mode?)";
    // An empty reason means that the checks above passed, so the table and the three optionals can
    // be dereferenced.
    if (reason.empty()) {
        auto bound = table->bind_field(table->context, *id, *component, *field, mode);
        if (bound) {
            lua_createtable(L, 0, 5);
            // Luau numbers are doubles, so the id is stored as one and handle_id converts it back.
            // Integers up to 2^53 survive this exactly.
            lua_pushnumber(L, static_cast<double>(*bound));
            lua_setfield(L, -2, "id");
            const std::pair<const char*, lua_CFunction> methods[] = {
                {"get", field_handle_get},
                {"set", field_handle_set},
                {"valid", field_handle_valid},
                {"destroy", field_handle_destroy}};
            // The functions carry no upvalues; the `id` in the table is their only link to the
            // binding. Their debug names are string literals, which outlive the closures that
            // refer to them.
            for (const auto& [name, fn] : methods) {
                lua_pushcfunction(L, fn, name);
                lua_setfield(L, -2, name);
            }
            return 1;
        }
        reason = bound.error();
    }
    // Both kinds of failure, a refused argument and an error from bind_field, end here with two
    // results: nil and the reason text.
    lua_pushnil(L);
    lua_pushlstring(L, reason.data(), reason.size());
    return 2;
}

// ---- Entity bindings ----------------------------------------------------------------------------

int entity_handle_len(lua_State* L) {
    const auto* table = substrate_callbacks(L);
    const std::uint64_t id = handle_id(L, 1);
    auto length = table && table->entity_binding_len && id != 0
                      ? table->entity_binding_len(table->context, id)
                      : std::nullopt;
    // A binding for which no length was obtained reports 0, the same as an empty one; `valid` is
    // the call that tells them apart.
    lua_pushnumber(L, length ? static_cast<double>(*length) : 0.0);
    return 1;
}

int entity_handle_valid(lua_State* L) {
    const auto* table = substrate_callbacks(L);
    const std::uint64_t id = handle_id(L, 1);
    lua_pushboolean(L, table && table->entity_binding_valid && id != 0 &&
                           table->entity_binding_valid(table->context, id));
    return 1;
}

int entity_handle_destroy(lua_State* L) {
    const auto* table = substrate_callbacks(L);
    const std::uint64_t id = handle_id(L, 1);
    const bool done = table && table->entity_binding_destroy && id != 0 &&
                      table->entity_binding_destroy(table->context, id);
    // Setting a field on a non-table value could raise a Lua error, so the type is checked first.
    if (lua_type(L, 1) == LUA_TTABLE) {
        // The id is cleared whether or not the engine reported success. From then on handle_id
        // gives 0, so `len` returns 0, and `valid` and a second `destroy` return false without
        // reaching the engine.
        lua_pushnumber(L, 0);
        lua_setfield(L, 1, "id");
    }
    lua_pushboolean(L, done);
    return 1;
}

// reflect.bindEntities(ids) -> binding | nil
int reflect_bind_entities(lua_State* L) {
    const auto ids = string_array(L, 1);
    // These views point into `ids`, which must outlive the bind_entities call.
    std::vector<std::string_view> views(ids.begin(), ids.end());
    const auto* table = substrate_callbacks(L);
    // Bad entries were already dropped by string_array, so the callback may receive fewer ids than
    // the script listed. Zero from the callback means that no binding was made.
    const std::uint64_t id = table && table->bind_entities
                                 ? table->bind_entities(table->context, views.data(), views.size())
                                 : 0;
    if (id == 0) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, 4);
    lua_pushnumber(L, static_cast<double>(id));
    lua_setfield(L, -2, "id");
    const std::pair<const char*, lua_CFunction> methods[] = {{"len", entity_handle_len},
                                                             {"valid", entity_handle_valid},
                                                             {"destroy", entity_handle_destroy}};
    for (const auto& [name, fn] : methods) {
        lua_pushcfunction(L, fn, name);
        lua_setfield(L, -2, name);
    }
    return 1;
}

}  // namespace

Result<void> install_reflect_module(lua_State* L) {
    // Names the two forms that entity_arg accepts, so that the parameters taking an entity are all
    // described alike.
    constexpr const char* kEntity = "string | entityProxy";
    tables::BindingRows rows("reflect");
    rows.fn("get", reflect_get, "(entityId, componentName, fieldName)",
            "Reads one field of a native component of the entity through the engine's reflection "
            "registry, converted to a Luau value; nil when the entity, component or field does not "
            "exist.")
        .param("entityId", kEntity, "entity id or proxy")
        .param("componentName", "string", "native component type name")
        .param("fieldName", "string", "field name")
        .returns("any | nil", "the field's value, or nil");
    rows.fn("set", reflect_set, "(entityId, componentName, fieldName, value)",
            "Writes one field of a native component through the reflection registry; the value "
            "must "
            "match the field's native type. Returns false when the entity or component is missing "
            "or "
            "the type does not match.")
        .param("entityId", kEntity, "entity id or proxy")
        .param("componentName", "string", "native component type name")
        .param("fieldName", "string", "field name")
        .param("value", "any", "the new value, of the field's native type")
        .returns("boolean", "true when the field was written");
    rows.fn("schema", reflect_schema, "(componentName)",
            "Returns the field descriptors {name, type} of a registered component type, or nil. "
            "Typed "
            "{any} because `type` is a Luau keyword.")
        .param("componentName", "string", "native component type name")
        .returns("{any}?", "array of {name, type} tables, or nil");
    rows.fn("components", reflect_components, "(entityId)",
            "Returns the type names of all native components of the entity, or nil when the entity "
            "does not exist.")
        .param("entityId", kEntity, "entity id or proxy")
        .returns("{string} | nil", "component type names, or nil");
    rows.fn("entitiesWith", reflect_entities_with, "(componentNames)",
            "Returns the ids of the entities that hold all the named native components; an empty "
            "array when none match or a name is not a registered type.")
        .param("componentNames", "{string}", "native component type names")
        .returns("{string}", "entity ids");
    rows.fn("types", reflect_types, "()",
            "Returns every registered component type name usable with get, set and schema.")
        .returns("{string}", "registered component type names");
    rows.fn("snapshot", reflect_snapshot, "(entityId)",
            "Returns all native components of the entity as a map from component name to a map of "
            "field name to value, or nil when the entity does not exist.")
        .param("entityId", kEntity, "entity id or proxy")
        .returns("{[string]: {[string]: any}} | nil", "component name -> field name -> value");
    rows.fn("patch", reflect_patch, "(entityId, componentName, fields)",
            "Sets several fields of one component at once. Returns true only when every field was "
            "set: false when the entity or component is missing, a type does not match, or "
            "`fields` "
            "is not a table.")
        .param("entityId", kEntity, "entity id or proxy")
        .param("componentName", "string", "native component type name")
        .param("fields", "table", "field name -> value")
        .returns("boolean", "true when every field was written");
    // Handle methods take the binding from their first argument, so scripts need the colon form:
    // h:get() works, while h.get() passes no handle and yields nil.
    rows.fn("bind", reflect_bind, "(entityId, component, field, mode?) -> handle | nil",
            "Resolves a component-field target once and returns a retained handle with the methods "
            ":get, :set, :valid and :destroy that reuses the resolved accessor on every call. "
            "`mode` "
            "is \"r\", \"w\" or \"rw\" (default \"rw\"). Nil when the component is absent at bind "
            "time.")
        .param("entityId", kEntity, "entity id or proxy")
        .param("component", "string", "native component type name")
        .param("field", "string", "field name")
        .optional_param("mode", "string", "\"r\", \"w\" or \"rw\" (default \"rw\")")
        .returns("table | nil", "field bind handle, or nil");
    rows.fn("bindEntities", reflect_bind_entities, "(ids) -> binding | nil",
            "Snapshots a list of entity ids into a persistent binding with :len, :valid and "
            ":destroy; the binding goes stale when a captured entity despawns or moves to another "
            "archetype.")
        .param("ids", "string[]", "entity ids")
        .returns("table | nil", "entity binding, or nil");

    // The rows are only collected up to this point and are handed over here, so further functions
    // must be added above. The caller gets the outcome of publishing as the result.
    return tables::publish_rows(L, std::move(rows), true);
}

}  // namespace vorn::scripting
