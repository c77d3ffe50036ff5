// The public proxy and private table of a component instance, the saved data written into
// their backings, and the sync registration of a new instance.

#include "vorn_scripting/component_instances_setup.hpp"

#include "vorn_log/log.hpp"
#include "vorn_scripting/component_instances.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/ffi_callbacks/asset_ref.hpp"
#include "vorn_scripting/ffi_callbacks/component_modules.hpp"
#include "vorn_scripting/ffi_callbacks/component_proxy.hpp"
#include "vorn_scripting/ffi_callbacks/component_source.hpp"
#include "vorn_scripting/ffi_callbacks/field_kinds.hpp"
#include "vorn_scripting/ffi_callbacks/schema_tables.hpp"
#include "vorn_scripting/ffi_callbacks/sync_capture.hpp"
#include "vorn_scripting/json_document.hpp"
#include "vorn_scripting/lua_pull.hpp"
#include "vorn_scripting/lua_push.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/commands/components.hpp"
#include "vorn_scripting/script_env.hpp"
#include "vorn_scripting/vm_context.hpp"
#include "vorn_scripting/world_context.hpp"

#include "luau/api.hpp"
#include "stack_guard.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_multiplayer/entity_sync_map.hpp>

#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <type_traits>
#include <unordered_map>

namespace vorn::scripting {

namespace {

// A script that declares one of these on its public table is refused by
// setup_public_dirty_tracking. The engine fills some of them itself on the same table: enabled is
// set to true there, and reportError, clearError and errors are copied in from self, so a script
// field of that name would collide.
constexpr std::array<const char*, 10> kReservedPublicNames = {
    "enabled", "entityId",    "entity",     "instanceId", "type",
    "data",    "reportError", "clearError", "errors",     "events"};

void component_instances_proxy_push_text(lua_State* L, std::string_view text) {
    lua_pushlstring(L, text.data(), text.size());
}

// Reads without metamethods and converts nothing: a missing key, a number or a table gives
// nullopt. Callers supply their own fallback, such as "Component" for a missing __label. The stack
// is left as it was found.
std::optional<std::string> component_instances_proxy_raw_string(lua_State* L, int table,
                                                                const char* key) {
    std::optional<std::string> value;
    lua_rawgetfield(L, table, key);
    if (lua_type(L, -1) == LUA_TSTRING) {
        std::size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        value.emplace(s, len);
    }
    lua_pop(L, 1);
    return value;
}

// Declared names per component type, filled the first time a type's schema is built. Like the
// three tables below it is thread_local, so what one thread records cannot be read from another;
// building and querying must happen on the same thread.
std::unordered_map<std::string, std::vector<std::string>>& public_name_sets() {
    thread_local std::unordered_map<std::string, std::vector<std::string>> table;
    return table;
}
std::unordered_map<std::string, std::vector<std::string>>& public_method_sets() {
    thread_local std::unordered_map<std::string, std::vector<std::string>> table;
    return table;
}
// instance id -> field -> asset GUID; ordered so that reload requests come out the same way
// every run.
std::map<std::string, std::map<std::string, std::string>>& tracked_asset_refs() {
    thread_local std::map<std::string, std::map<std::string, std::string>> table;
    return table;
}
std::unordered_map<std::string, std::vector<std::string>>& instance_errors() {
    thread_local std::unordered_map<std::string, std::vector<std::string>> table;
    return table;
}

// Copies every entry of the table at src into a new table (room for 16 hashed entries) left
// on top, then removes the string keys from src so that reads go through the metatable.
void move_into_backing(lua_State* L, int src) {
    lua_createtable(L, 0, 16);
    const int backing = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, src) != 0) {
        // lua_next needs its key on top for the next step, but lua_rawset consumes a key and a
        // value. Duplicating the key and sliding the copy under the value turns key, value into
        // key, key, value, so one key survives the store.
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, backing);
    }
    std::vector<std::string> keys;
    lua_pushnil(L);
    while (lua_next(L, src) != 0) {
        lua_pop(L, 1);
        // Only string keys are cleared from src. An entry under a number key is copied to the
        // backing but also stays in src, so reading it there finds the raw entry and does not
        // reach the metatable.
        if (lua_type(L, -1) != LUA_TSTRING) continue;
        std::size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        if (!bytes_contain_nul(std::string_view(s, len))) keys.emplace_back(s, len);
    }
    for (const auto& key : keys) {
        component_instances_proxy_push_text(L, key);
        lua_pushnil(L);
        lua_rawset(L, src);
    }
}

// Stores what later code needs to know about the instance under "__" names inside the backing
// itself, where raw reads find it. Both ids and the type have NULs stripped first. The entity id
// comes from self.entityId in the environment and is stored as an empty string when self is not a
// table or the id is not a string.
void set_instance_metadata(lua_State* L, int backing, int env_idx, const std::string& instance_id,
                           const std::string& type) {
    lua_pushvalue(L, env_idx);
    lua_rawsetfield(L, backing, "__env");
    component_instances_proxy_push_text(L, cstring_strip_nuls(instance_id));
    lua_rawsetfield(L, backing, "__instance_id");
    component_instances_proxy_push_text(L, cstring_strip_nuls(type));
    lua_rawsetfield(L, backing, "__type_name");
    std::string entity_id;
    lua_getfield(L, env_idx, "self");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "entityId");
        if (lua_type(L, -1) == LUA_TSTRING) {
            std::size_t len = 0;
            const char* s = lua_tolstring(L, -1, &len);
            entity_id.assign(s, len);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    component_instances_proxy_push_text(L, entity_id);
    lua_rawsetfield(L, backing, "__entity_id");
}

std::string proxy_label(const std::string& type, const std::string& instance_id) {
    return cstring_strip_nuls(
        fmt::format("Component<{}:{}>", component_short_name(type), instance_id));
}

// Leaves one table on top that always has kind, and category, componentType or constraint only
// when the spec carries them. The constraint is held as a registry reference, so lua_getref
// fetches the Lua value itself and the descriptor shares it instead of copying it.
void push_kind_descriptor(lua_State* L, const FieldSpec& spec) {
    lua_createtable(L, 0, 4);
    component_instances_proxy_push_text(L, spec.kind);
    lua_setfield(L, -2, "kind");
    if (spec.category) {
        component_instances_proxy_push_text(L, *spec.category);
        lua_setfield(L, -2, "category");
    }
    if (spec.component_type) {
        component_instances_proxy_push_text(L, *spec.component_type);
        lua_setfield(L, -2, "componentType");
    }
    if (spec.constraint) {
        lua_getref(L, *spec.constraint);
        lua_setfield(L, -2, "constraint");
    }
}

// Upvalue 1 is the backing, bound when the metatable is made. The label is read from there with a
// raw get, so printing a proxy does not run its __index closure; without a label the text is
// "Component".
int proxy_tostring(lua_State* L) {
    lua_rawgetfield(L, lua_upvalueindex(1), "__label");
    if (!lua_isstring(L, -1)) {
        lua_pop(L, 1);
        lua_pushliteral(L, "Component");
    }
    return 1;
}

// ---- self.reportError / clearError / errors ----------------------------------------------------

std::string upvalue_text(lua_State* L, int n) {
    std::size_t len = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(n), &len);
    return s ? std::string(s, len) : std::string();
}

// Both ids come from the closure's upvalues, so a report is filed under the instance the function
// was made for, whatever table it is called on. The message is kept twice: in this thread's
// instance_errors list, which self.errors() reads back, and in the queue towards the script host.
// A last argument that is neither string nor number is recorded as an empty message.
int self_report_error(lua_State* L) {
    const std::string entity_id = upvalue_text(L, 1);
    const std::string instance_id = upvalue_text(L, 2);
    // Called as self.reportError(msg) or self:reportError(msg): the message is the last argument.
    std::string message;
    if (lua_gettop(L) > 0 && lua_isstring(L, lua_gettop(L))) {
        std::size_t len = 0;
        const char* s = lua_tolstring(L, lua_gettop(L), &len);
        message = utf8_lossy(std::string_view(s, len));
    }
    instance_errors()[instance_id].push_back(message);
    queue_component_error(script_host(L), entity_id, instance_id, message);
    return 0;
}

// Empties the local list at once, so errors() returns an empty table straight after, while the
// entity's record changes only when the queued ComponentErrorClear is handled.
int self_clear_error(lua_State* L) {
    const std::string instance_id = upvalue_text(L, 2);
    instance_errors().erase(instance_id);
    // The entity's recorded errors are the router's to drop.
    queue_script_mutation(L, ComponentErrorClear{upvalue_text(L, 1), instance_id});
    return 0;
}

// Builds a new table on each call, so a script that edits the result does not touch the stored
// list. Lua arrays start at 1, hence the i + 1. With no reports the count is 0 and the end
// iterator is not dereferenced.
int self_errors(lua_State* L) {
    const auto it = instance_errors().find(upvalue_text(L, 2));
    const auto count = it == instance_errors().end() ? 0 : it->second.size();
    lua_createtable(L, static_cast<int>(count), 0);
    for (std::size_t i = 0; i < count; ++i) {
        component_instances_proxy_push_text(L, it->second[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// Used for log lines only. Strings show their content after utf8_lossy, so odd bytes in saved data
// cannot spoil the log text; other types show just a type word.
std::string describe_value(lua_State* L, int idx) {
    switch (lua_type(L, idx)) {
        case LUA_TNIL:
            return "nil";
        case LUA_TBOOLEAN:
            return "bool";
        case LUA_TNUMBER:
            return "number";
        case LUA_TSTRING: {
            std::size_t len = 0;
            const char* s = lua_tolstring(L, idx, &len);
            return s ? fmt::format("string({})", utf8_lossy(std::string_view(s, len)))
                     : "string(<null>)";
        }
        case LUA_TTABLE:
            return "table";
        case LUA_TFUNCTION:
            return "function";
        default:
            return "<other>";
    }
}

// The proxy's backing of the environment's `name` table on top, or nothing pushed.
bool push_backing(lua_State* L, int env_idx, const char* name) {
    lua_getfield(L, env_idx, name);
    if (!lua_istable(L, -1) || !lua_getmetatable(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    lua_rawgetfield(L, -1, "__backing");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_rawgetfield(L, -1, "__index");
    }
    if (!lua_istable(L, -1)) {
        lua_pop(L, 3);
        return false;
    }
    // The stack holds table, metatable, backing at this point. Moving the backing into the table's
    // slot and popping the metatable leaves exactly one new value, which callers rely on when they
    // take lua_gettop as the backing's index.
    lua_replace(L, -3);
    lua_pop(L, 1);
    return true;
}

}  // namespace

void push_self_error_functions(lua_State* L, int self_idx, const std::string& entity_id,
                               const std::string& instance_id) {
    // A relative index such as -1 would point at something else as soon as the first upvalue is
    // pushed, so it is made absolute before the loop.
    self_idx = lua_absindex(L, self_idx);
    const std::string entity = cstring_or_empty_logged(entity_id);
    const std::string instance = cstring_or_empty_logged(instance_id);
    const std::pair<const char*, lua_CFunction> functions[] = {{"reportError", self_report_error},
                                                               {"clearError", self_clear_error},
                                                               {"errors", self_errors}};
    for (auto [name, fn] : functions) {
        // The push order fixes the upvalue numbers: entity id is 1 and instance id is 2, which is
        // what the three functions read through upvalue_text. Swapping these two lines would file
        // errors under the entity id.
        component_instances_proxy_push_text(L, entity);
        component_instances_proxy_push_text(L, instance);
        lua_pushcclosurek(L, fn, nullptr, 2, nullptr);
        lua_setfield(L, self_idx, name);
    }
}

// A field holds one GUID at a time, so a second call for the same instance and field replaces the
// first. An entry stays until forget_tracked_asset_refs drops the whole instance; clearing a
// single field has no call of its own here.
void track_asset_ref(const std::string& instance_id, const std::string& field,
                     const std::string& guid) {
    tracked_asset_refs()[instance_id][field] = guid;
}

// Scans the fields of each tracked instance, so the cost grows with the number of tracked
// references. An instance is listed once per matching field: if two of its fields hold the same
// GUID it appears twice, with different field names.
std::vector<TrackedAssetRef> asset_ref_holders(std::string_view guid) {
    std::vector<TrackedAssetRef> holders;
    for (const auto& [instance_id, fields] : tracked_asset_refs())
        for (const auto& [field, held] : fields)
            if (held == guid) holders.push_back({instance_id, field});
    return holders;
}

void forget_tracked_asset_refs(std::string_view instance_id) {
    tracked_asset_refs().erase(std::string(instance_id));
}

// Returns a copy, so the caller may keep it while scripts go on reporting or clearing errors.
std::vector<std::string> reported_instance_errors(std::string_view instance_id) {
    auto it = instance_errors().find(std::string(instance_id));
    return it == instance_errors().end() ? std::vector<std::string>{} : it->second;
}

void forget_reported_instance_errors(std::string_view instance_id) {
    instance_errors().erase(std::string(instance_id));
}

// nullopt means that no schema for the type has been built on this thread, which a caller should
// keep apart from a type that was built and has few names.
std::optional<std::vector<std::string>> public_names_of_type(std::string_view type) {
    auto it = public_name_sets().find(std::string(type));
    if (it == public_name_sets().end()) return std::nullopt;
    return it->second;
}

// Methods are recorded for each type that is built, even when there are none, so an empty vector
// means "built, no functions" and nullopt means "not built on this thread".
std::optional<std::vector<std::string>> public_methods_of_type(std::string_view type) {
    auto it = public_method_sets().find(std::string(type));
    if (it == public_method_sets().end()) return std::nullopt;
    return it->second;
}

// Turns the environment's public table into a proxy: its string-keyed values move to a backing,
// the backing gets metadata and a schema, and a metatable whose closures hold the backing takes
// over. Finally self is pointed at the same proxy. The steps run in that order because the schema
// is derived from the filled backing and the old self is still read before it is replaced. An
// environment without a public table gives an empty result, not an error.
Result<PublicProxyInstall> setup_public_dirty_tracking(lua_State* L, int env_ref,
                                                       const std::string& instance_id,
                                                       const std::string& type,
                                                       WorldScriptingContext& context) {
    PublicProxyInstall result;
    if (!lua_checkstack(L, 16))
        return make_error("Luau stack exhausted while installing the public proxy");
    StackGuard guard(L);
    lua_getref(L, env_ref);
    const int env_idx = lua_gettop(L);
    lua_getfield(L, env_idx, "public");
    if (!lua_istable(L, -1)) return result;
    const int public_idx = lua_gettop(L);
    // Checked before anything is moved, so a refused component still has its public table as the
    // script left it. Even a value of false counts as present, since only nil passes.
    for (const char* name : kReservedPublicNames) {
        lua_getfield(L, public_idx, name);
        const bool present = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (present)
            return make_error(
                fmt::format("'public.{0}' is a reserved property managed by the engine. Remove it "
                            "from your component script — access "
                            "it via entity(id).component.get(\"Type\").{0} instead.",
                            name));
    }
    move_into_backing(L, public_idx);
    const int backing = lua_gettop(L);
    // Set before the schema is derived, so that the walk over the backing picks up enabled as a
    // declared name like the script's own fields.
    lua_pushboolean(L, 1);
    lua_rawsetfield(L, backing, "enabled");
    set_instance_metadata(L, backing, env_idx, instance_id, type);

    const auto cached = context.type_templates.find(type);
    // A type whose template already holds schema references reuses those tables, so its instances
    // share them; changing one through any instance changes it for the others. On this path
    // result.built stays false and no new references are made.
    if (cached != context.type_templates.end() && cached->second.schema_refs) {
        const auto& refs = *cached->second.schema_refs;
        lua_getref(L, refs.schema_ref);
        lua_rawsetfield(L, backing, "__schema");
        lua_getref(L, refs.asset_fields_ref);
        lua_rawsetfield(L, backing, "__asset_fields");
        lua_getref(L, refs.field_kinds_ref);
        lua_rawsetfield(L, backing, "__field_kinds");
    } else {
        std::set<std::string> names;
        std::set<std::string> methods;
        lua_createtable(L, 0, 16);
        const int schema = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, backing) != 0) {
            if (lua_type(L, -2) == LUA_TSTRING) {
                std::size_t len = 0;
                const char* s = lua_tolstring(L, -2, &len);
                const std::string key(s, len);
                // Names starting with "__" are bookkeeping such as __env and __instance_id,
                // already in the backing by now. Skipping them keeps them out of the schema and so
                // out of what public_field_values reports.
                if (key.rfind("__", 0) != 0) {
                    component_instances_proxy_push_text(L, key);
                    lua_pushboolean(L, 1);
                    lua_rawset(L, schema);
                    if (!bytes_contain_nul(key)) {
                        names.insert(key);
                        // The key and the true flag were consumed by the rawset, so the top of the
                        // stack is again the field's own value, and a function there makes the
                        // name a method as well as a public name.
                        if (lua_isfunction(L, -1)) methods.insert(key);
                    }
                }
            }
            lua_pop(L, 1);
        }
        // Adds names the walk above cannot see. A Lua table has no entry for a field whose value
        // is nil, so a field declared without a starting value is found only through the asset
        // fields, the field specs or the assignments in the source. Marking a name twice does no
        // harm.
        auto mark = [&](const std::string& name) {
            component_instances_proxy_push_text(L, name);
            lua_pushboolean(L, 1);
            lua_rawset(L, schema);
            if (!bytes_contain_nul(name)) names.insert(name);
        };
        // Only a reference is stored, so names marked after this point still end up in __schema.
        lua_pushvalue(L, schema);
        lua_rawsetfield(L, backing, "__schema");
        if (auto assets = asset_fields_from_source(type)) {
            lua_createtable(L, 0, static_cast<int>(assets->size()));
            for (const auto& [name, label] : *assets) {
                component_instances_proxy_push_text(L, label);
                lua_setfield(L, -2, name.c_str());
            }
            lua_rawsetfield(L, backing, "__asset_fields");
            for (const auto& [name, label] : *assets)
                mark(name);
        }
        if (auto specs = component_schema_for(L, type)) {
            lua_createtable(L, 0, static_cast<int>(specs->size()));
            for (const auto& [name, spec] : *specs) {
                component_instances_proxy_push_text(L, name);
                push_kind_descriptor(L, spec);
                lua_rawset(L, -3);
            }
            lua_rawsetfield(L, backing, "__field_kinds");
            for (const auto& [name, spec] : *specs)
                mark(name);
        }
        if (auto source = lookup_component_source(type))
            for (const auto& name : public_assignment_names(*source))
                mark(name);
        if (!names.empty()) public_name_sets()[type] = {names.begin(), names.end()};
        public_method_sets()[type] = {methods.begin(), methods.end()};

        // Tells the caller that the three references below are new. Nothing here releases them, so
        // the caller takes them over; they are what a later instance of the type can use through
        // schema_refs.
        result.built = true;
        // Luau's lua_ref leaves its value on the stack, so the four pops at the end remove the
        // schema table pushed at the start of this branch plus the three values fetched here. A
        // type without asset fields or field kinds puts nil in that place.
        lua_rawgetfield(L, backing, "__schema");
        result.schema_ref = lua_ref(L, -1);
        lua_rawgetfield(L, backing, "__asset_fields");
        result.asset_fields_ref = lua_ref(L, -1);
        lua_rawgetfield(L, backing, "__field_kinds");
        result.field_kinds_ref = lua_ref(L, -1);
        lua_pop(L, 4);
    }

    // The old self is about to be replaced by the proxy, so what must outlive it is carried over
    // first: the three error functions under their own names and the saved data as __data. The
    // walk that derives the schema has already run, so it does not count these functions as
    // methods of the component.
    lua_getfield(L, env_idx, "self");
    if (lua_istable(L, -1)) {
        const int self_idx = lua_gettop(L);
        for (const char* name : {"reportError", "clearError", "errors"}) {
            lua_getfield(L, self_idx, name);
            // rawsetfield pops the value it stores, while the other branch has to pop the nil
            // itself; either way the stack is level for the next name.
            if (lua_isfunction(L, -1))
                lua_rawsetfield(L, backing, name);
            else
                lua_pop(L, 1);
        }
        lua_getfield(L, self_idx, "data");
        if (!lua_isnil(L, -1))
            lua_rawsetfield(L, backing, "__data");
        else
            lua_pop(L, 1);
    }
    lua_pop(L, 1);
    const std::string label = proxy_label(type, instance_id);
    component_instances_proxy_push_text(L, label);
    lua_rawsetfield(L, backing, "__label");

    lua_createtable(L, 0, 5);
    const int meta = lua_gettop(L);
    const std::pair<const char*, lua_CFunction> closures[] = {
        {"__index", component_proxy_index_entry},
        {"__newindex", component_proxy_newindex_entry},
        {"__iter", sealed_proxy_iter},
        {"__tostring", proxy_tostring}};
    for (auto [name, fn] : closures) {
        // Each closure gets the backing as its single upvalue, so it reaches the values without
        // asking the proxy, which would run the metamethods again.
        lua_pushvalue(L, backing);
        lua_pushcclosurek(L, fn, name, 1, nullptr);
        lua_rawsetfield(L, meta, name);
    }
    // With __metatable set, getmetatable in a script returns the label string and setmetatable
    // raises an error, so script code cannot take the proxy apart. The C API ignores this field,
    // so push_backing still sees the real metatable.
    component_instances_proxy_push_text(L, label);
    lua_rawsetfield(L, meta, "__metatable");
    lua_pushliteral(L, "ComponentProxy");
    lua_rawsetfield(L, meta, "__type");
    lua_pushvalue(L, backing);
    lua_rawsetfield(L, meta, "__backing");
    lua_setmetatable(L, public_idx);
    // self and public become the same table, so a script that writes self.speed and one that
    // writes public.speed go through the same closures into the same backing.
    lua_pushvalue(L, public_idx);
    lua_setfield(L, env_idx, "self");
    return result;
}

// The counterpart for the private table, with differences: the schema holds just the fields that
// private_fields_of declares, it is built anew for each instance, and the metatable uses the
// sealed closures. Failures are silent; without a private table nothing is changed.
void setup_private_proxy(lua_State* L, int env_ref, const std::string& instance_id,
                         const std::string& type) {
    if (!lua_checkstack(L, 16)) return;
    StackGuard guard(L);
    lua_getref(L, env_ref);
    const int env_idx = lua_gettop(L);
    lua_getfield(L, env_idx, "private");
    if (!lua_istable(L, -1)) return;
    const int private_idx = lua_gettop(L);
    move_into_backing(L, private_idx);
    const int backing = lua_gettop(L);
    set_instance_metadata(L, backing, env_idx, instance_id, type);

    lua_createtable(L, 0, 8);
    const int schema = lua_gettop(L);
    const auto specs = private_fields_of(L, type);
    if (specs && !specs->empty()) {
        lua_createtable(L, 0, static_cast<int>(specs->size()));
        const int kinds = lua_gettop(L);
        lua_createtable(L, 0, 4);
        const int assets = lua_gettop(L);
        bool any_asset = false;
        for (const auto& [name, spec] : *specs) {
            component_instances_proxy_push_text(L, name);
            push_kind_descriptor(L, spec);
            lua_rawset(L, kinds);
            component_instances_proxy_push_text(L, name);
            lua_pushboolean(L, 1);
            lua_rawset(L, schema);
            // Asset labels are written as text with the category in angle brackets: a field of
            // kind "assetRef" with category "Audio" gets "AssetRef<Audio>", and kind "resource"
            // gets "Resource<Audio>". Without a category there is no label, only the kind
            // descriptor.
            if ((spec.kind == "assetRef" || spec.kind == "resource") && spec.category) {
                component_instances_proxy_push_text(L, name);
                component_instances_proxy_push_text(
                    L, fmt::format("{}<{}>", spec.kind == "resource" ? "Resource" : "AssetRef",
                                   *spec.category));
                lua_rawset(L, assets);
                any_asset = true;
            }
        }
        // The stack holds schema, kinds, assets from bottom to top, and each rawsetfield stores
        // whatever is on top. The three stores must therefore run as assets, kinds, schema, and an
        // unused assets table must be popped or it would be stored as __field_kinds.
        if (any_asset)
            lua_rawsetfield(L, backing, "__asset_fields");
        else
            lua_pop(L, 1);
        lua_rawsetfield(L, backing, "__field_kinds");
    }
    lua_rawsetfield(L, backing, "__schema");
    component_instances_proxy_push_text(L, proxy_label(type, instance_id));
    lua_rawsetfield(L, backing, "__label");

    lua_createtable(L, 0, 4);
    const int meta = lua_gettop(L);
    const std::pair<const char*, lua_CFunction> closures[] = {{"__index", sealed_proxy_index},
                                                              {"__newindex", sealed_proxy_newindex},
                                                              {"__iter", sealed_proxy_iter}};
    for (auto [name, fn] : closures) {
        lua_pushvalue(L, backing);
        lua_pushcclosurek(L, fn, name, 1, nullptr);
        lua_rawsetfield(L, meta, name);
    }
    lua_pushvalue(L, backing);
    lua_rawsetfield(L, meta, "__backing");
    lua_setmetatable(L, private_idx);
}

// ---- Saved data ------------------------------------------------------------------------------

// Pushes the instance environment and its self.data table and answers the data table's index,
// or 0 when either is missing; the caller's stack guard drops what was pushed.
static int push_env_and_saved_data(lua_State* L, int env_ref, int& env_idx) {
    lua_getref(L, env_ref);
    env_idx = lua_gettop(L);
    // Read with metamethods on purpose to fit both stages: before the proxy exists self is a plain
    // table, and afterwards the lookup of data goes through the proxy's __index closure.
    lua_getfield(L, env_idx, "self");
    if (!lua_istable(L, -1)) return 0;
    lua_getfield(L, -1, "data");
    if (!lua_istable(L, -1)) return 0;
    return lua_gettop(L);
}

// Writes the instance's saved data into its public fields, entry by entry. Suppose the data holds
// speed = 5 and oldName = 1, and only speed is declared: speed is stored in the backing, while
// oldName is logged and dropped. A refused entry does not stop the others, and missing data or a
// missing public table is a normal, successful outcome.
Result<void> apply_data_to_public(lua_State* L, int env_ref) {
    if (!lua_checkstack(L, 24)) return {};
    StackGuard guard(L);
    int env_idx = 0;
    const int data = push_env_and_saved_data(L, env_ref, env_idx);
    if (data == 0) return {};
    lua_getfield(L, env_idx, "public");
    if (!lua_istable(L, -1)) return {};
    const int public_idx = lua_gettop(L);
    // Without a metatable there is no backing or schema to check against, so the entries are
    // copied straight into the public table, replacing values of the same key.
    if (!lua_getmetatable(L, public_idx)) {
        lua_pushnil(L);
        while (lua_next(L, data) != 0) {
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, public_idx);
        }
        return {};
    }
    lua_pop(L, 1);
    if (!push_backing(L, env_idx, "public")) return {};
    const int backing = lua_gettop(L);
    lua_rawgetfield(L, backing, "__asset_fields");
    const int assets = lua_gettop(L);
    lua_rawgetfield(L, backing, "__schema");
    const int schema = lua_gettop(L);
    const std::string component =
        component_instances_proxy_raw_string(L, backing, "__label").value_or("Component");
    const std::string entity =
        component_instances_proxy_raw_string(L, backing, "__entity_id").value_or("<unknown>");
    const std::string instance_id =
        component_instances_proxy_raw_string(L, backing, "__instance_id").value_or("");
    // Looked up once for the whole walk. It lets the loop tell an entry that belongs to a private
    // field from one that nobody declares.
    const auto private_specs = [&] {
        auto type = component_instances_proxy_raw_string(L, backing, "__type_name");
        return type ? private_fields_of(L, *type) : std::nullopt;
    }();

    lua_pushnil(L);
    while (lua_next(L, data) != 0) {
        const int key = lua_gettop(L) - 1;
        const int value = lua_gettop(L);
        // Only real strings are read with lua_tolstring. On a number key it would change the key
        // on the stack into a string, and lua_next could then no longer find its place.
        const bool string_key = lua_type(L, key) == LUA_TSTRING;
        std::string name;
        if (string_key) {
            std::size_t len = 0;
            const char* s = lua_tolstring(L, key, &len);
            name.assign(s, len);
        }
        std::optional<std::string> label;
        if (string_key && lua_istable(L, assets)) {
            lua_pushvalue(L, key);
            lua_rawget(L, assets);
            if (lua_type(L, -1) == LUA_TSTRING) label = lua_tostring(L, -1);
            lua_pop(L, 1);
        }
        lua_pushvalue(L, key);
        lua_rawget(L, backing);
        const bool present = !lua_isnil(L, -1);
        lua_pop(L, 1);
        bool declared = false;
        if (lua_istable(L, schema)) {
            lua_pushvalue(L, key);
            lua_rawget(L, schema);
            declared = !lua_isnil(L, -1);
            lua_pop(L, 1);
        }

        std::optional<std::string> reason;
        if (string_key) {
            // The framework test comes first and applies whether or not the field exists. The
            // read-only reason is asked for only when the backing already holds a value under that
            // key.
            if (is_framework_field(name))
                reason = "read-only (framework field)";
            else if (present)
                if (auto why = field_readonly_reason(L, backing, key, name))
                    reason = std::string(*why);
        }
        // An entry is accepted if one of three things knows it: a live value, an asset label or
        // the schema. The schema is what lets a field through whose current value is nil.
        if (!reason && !present && !label && !declared) {
            // Saved data mixes public and private fields in one table. A private name is skipped
            // without a warning because apply_data_to_private deals with it.
            if (string_key && private_specs && private_specs->count(name)) {
                lua_settop(L, key);
                continue;
            }
            reason = "not declared in component schema";
        }
        if (reason) {
            const std::string shown = string_key ? name : std::string("<non-string-key>");
            // Computed fields are expected to turn up in a snapshot, so skipping them is logged at
            // debug level; other refusals point to stale data and are logged as warnings. In both
            // cases the live value stays.
            if (*reason == "computed (read-only)")
                VORN_DEBUG(
                    "[component] '{}.{}' on entity '{}': computed (read-only) — skipping snapshot "
                    "write of {} (live "
                    "value preserved).",
                    component, shown, entity, describe_value(L, value));
            else
                VORN_WARN(
                    "[component] '{}.{}' on entity '{}': {} — refusing to write {} from snapshot "
                    "data; live value "
                    "preserved (the source template has a stale entry).",
                    component, shown, entity, *reason, describe_value(L, value));
            // Dropping everything above the key is what lua_next needs to go on, whatever the
            // checks in between have pushed.
            lua_settop(L, key);
            continue;
        }

        // The checks and normalisers work on a copy in its own slot, so the saved value stays
        // untouched at its index and can be put back if the asset does not resolve.
        lua_pushvalue(L, value);
        const int written = lua_gettop(L);
        if (label) {
            std::optional<std::string> raw;
            // The text is taken before the check because the check may change the slot. Only a
            // string can be noted for a later retry; any other unresolved value is kept but not
            // queued.
            if (lua_type(L, written) == LUA_TSTRING) raw = lua_tostring(L, written);
            if (auto checked = check_asset_type_expr(L, written, *label, name, true); !checked) {
                VORN_WARN(
                    "[component] '{}.{}': asset ref did not resolve ({}) — keeping the raw value "
                    "unresolved so the "
                    "reference survives save/restore; it re-resolves once the asset registers.",
                    component, name, checked.error());
                lua_pushvalue(L, value);
                lua_replace(L, written);
                if (raw) note_pending_asset_ref(instance_id, name, *raw);
            }
        }
        if (string_key) {
            normalize_entity_ref_value(L, backing, name, written);
            normalize_color_string_value(L, backing, name, written);
            normalize_vector_array_value(L, backing, name, written);
        }
        // A raw write into the backing goes past the proxy's __newindex closure, so loading saved
        // data is not treated as an assignment made by a script.
        lua_pushvalue(L, key);
        lua_pushvalue(L, written);
        lua_rawset(L, backing);
        // After a successful check the slot can hold a table whose __ref is the asset's GUID.
        // Recording it lets asset_ref_holders find this field when that asset is looked up. An
        // unresolved reference is still plain text and is left out here.
        if (label && string_key && lua_istable(L, written)) {
            lua_rawgetfield(L, written, "__ref");
            if (lua_type(L, -1) == LUA_TSTRING) {
                std::size_t len = 0;
                const char* guid = lua_tolstring(L, -1, &len);
                track_asset_ref(instance_id, name, std::string(guid, len));
            }
            lua_pop(L, 1);
        }
        lua_settop(L, key);
    }
    return {};
}

// Takes the names from the schema and the values from the backing, so bookkeeping entries are not
// exported. Fields that are nil or functions are left out, which means a declared field without a
// value is simply absent from the result. nullopt stands for an instance with no proxied public
// table or no schema.
std::optional<ScriptValue> public_field_values(lua_State* L, int env_ref) {
    // Large enough for any text a field holds; the pull never raises.
    constexpr std::size_t kFieldTextCap = std::size_t{16} << 20;
    if (!lua_checkstack(L, 10)) return std::nullopt;
    StackGuard guard(L);
    lua_getref(L, env_ref);
    const int env_idx = lua_gettop(L);
    if (!lua_istable(L, env_idx) || !push_backing(L, env_idx, "public")) return std::nullopt;
    const int backing = lua_gettop(L);
    lua_rawgetfield(L, backing, "__schema");
    const int schema = lua_gettop(L);
    if (!lua_istable(L, schema)) return std::nullopt;
    ScriptObject values;
    lua_pushnil(L);
    while (lua_next(L, schema) != 0) {
        lua_pop(L, 1);
        if (lua_type(L, -1) != LUA_TSTRING) continue;
        const std::string name = lua_tostring(L, -1);
        lua_rawgetfield(L, backing, name.c_str());
        if (!lua_isnil(L, -1) && !lua_isfunction(L, -1))
            values.emplace(name, pull_script_value_with_cap(L, lua_gettop(L), kFieldTextCap));
        lua_pop(L, 1);
    }
    return ScriptValue(std::move(values));
}

namespace {

// Whether a module path names the component type `name`: the whole path, or its last segment
// after "::" or ".".
bool module_names(std::string_view module_path, std::string_view name) {
    if (module_path == name) return true;
    // For "components::door" the last separator is at index 11, leaving "door", which matches
    // "Door" because the segment is compared without regard to case. The whole-path test above is
    // exact, so a bare "door" with no separator does not match "Door".
    const auto cut = module_path.find_last_of(".:");
    if (cut == std::string_view::npos) return false;
    std::string_view last = module_path.substr(cut + 1);
    if (last.size() != name.size()) return false;
    // Type names are CamelCase where module files are lower case.
    for (std::size_t i = 0; i < last.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(last[i])) !=
            std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

}  // namespace

// Gives a component's public fields as JSON text. L may be a coroutine: the context lookup and the
// field read both use its main thread. If several instances on the entity match, the first one in
// the list is used. nullopt covers an unknown VM, entity or component and an instance whose fields
// cannot be read.
std::optional<std::string> read_script_component_fields(lua_State* L, std::string_view entity_id,
                                                        std::string_view component) {
    constexpr std::size_t kMaxFields = 256;
    if (L == nullptr) return std::nullopt;
    VmContext* vm = find_vm_context(lua_mainthread(L));
    if (vm == nullptr) return std::nullopt;
    auto entries = vm->entity_instances.find(std::string(entity_id));
    if (entries == vm->entity_instances.end()) return std::nullopt;
    std::optional<std::int32_t> env_ref;
    for (const EntityInstanceEntry& entry : entries->second)
        if (module_names(entry.module_path, component) || entry.instance_name == component) {
            env_ref = entry.env_ref;
            break;
        }
    if (!env_ref) return std::nullopt;
    std::optional<ScriptValue> values = public_field_values(lua_mainthread(L), *env_ref);
    const ScriptObject* fields = values ? values->as_object() : nullptr;
    if (fields == nullptr) return std::nullopt;
    ScriptObject kept;
    for (const auto& [name, value] : *fields) {
        // The limit is tested before each insert, so at most 256 fields are kept and the rest are
        // left out without notice. Skipped names do not count towards it.
        if (kept.size() == kMaxFields) break;
        if (name == "self" || name.starts_with("__")) continue;
        kept.emplace(name, value);
    }
    // Indent -1 gives a single line. By default dump throws on text that is not valid UTF-8; the
    // replace handler puts a replacement character there instead, so a field holding raw bytes
    // cannot make the read fail.
    return script_value_to_json_value(ScriptValue(std::move(kept)))
        .get()
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Tries again the references that apply_data_to_public noted as unresolved and returns those that
// still do not resolve, to be passed in next time. When the stack, the environment or the proxy is
// not available, the list comes back unchanged, so nothing is lost by calling early.
std::vector<PendingAssetRef> retry_pending_asset_fields(
    lua_State* L, int env_ref, const std::string& instance_id,
    const std::vector<PendingAssetRef>& waiting) {
    if (!lua_checkstack(L, 10)) return waiting;
    StackGuard guard(L);
    lua_getref(L, env_ref);
    const int env_idx = lua_gettop(L);
    if (!lua_istable(L, env_idx) || !push_backing(L, env_idx, "public")) return waiting;
    const int backing = lua_gettop(L);
    lua_rawgetfield(L, backing, "__asset_fields");
    const int assets = lua_gettop(L);
    const std::string component =
        component_instances_proxy_raw_string(L, backing, "__label").value_or("Component");
    std::vector<PendingAssetRef> still;
    for (const PendingAssetRef& ref : waiting) {
        const int top = lua_gettop(L);
        std::optional<std::string> label;
        if (lua_istable(L, assets)) {
            lua_rawgetfield(L, assets, ref.field.c_str());
            if (lua_type(L, -1) == LUA_TSTRING) label = lua_tostring(L, -1);
            lua_settop(L, top);
        }
        lua_rawgetfield(L, backing, ref.field.c_str());
        const int value = lua_gettop(L);
        // A field that holds something other than its reference text was set since: it no
        // longer waits.
        if (!label || lua_type(L, value) != LUA_TSTRING) {
            lua_settop(L, top);
            continue;
        }
        if (!check_asset_type_expr(L, value, *label, ref.field, true)) {
            still.push_back(ref);
            lua_settop(L, top);
            continue;
        }
        // The check works on the slot at value, so what is stored now is the resolved form in
        // place of the text. The write is raw, as in the first load, and the GUID is tracked just
        // as it would have been then.
        lua_pushvalue(L, value);
        lua_rawsetfield(L, backing, ref.field.c_str());
        if (lua_istable(L, value)) {
            lua_rawgetfield(L, value, "__ref");
            if (lua_type(L, -1) == LUA_TSTRING)
                track_asset_ref(instance_id, ref.field, lua_tostring(L, -1));
        }
        VORN_INFO("[Component] '{}' field '{}' resolved after late asset registration", component,
                  ref.field);
        lua_settop(L, top);
    }
    return still;
}

// Stricter and quieter than the public side: an entry is written only if the type declares a
// private field of that name marked as serialized and the value fits its kind. Names it does not
// know are passed over without a log line, since apply_data_to_public already warns about those
// that nobody declares.
Result<void> apply_data_to_private(WorldScriptingContext& context, int env_ref,
                                   const std::string& type) {
    lua_State* L = context.main_state();
    const auto specs = private_fields_of(L, type);
    if (!specs || specs->empty()) return {};
    if (!lua_checkstack(L, 16)) return {};
    StackGuard guard(L);
    int env_idx = 0;
    const int data = push_env_and_saved_data(L, env_ref, env_idx);
    if (data == 0) return {};
    if (!push_backing(L, env_idx, "private")) return {};
    const int backing = lua_gettop(L);
    const std::string label =
        component_instances_proxy_raw_string(L, backing, "__label").value_or("Component");
    lua_pushnil(L);
    while (lua_next(L, data) != 0) {
        const int key = lua_gettop(L) - 1;
        if (lua_type(L, key) != LUA_TSTRING) {
            lua_pop(L, 1);
            continue;
        }
        const std::string name = lua_tostring(L, key);
        const auto spec = specs->find(name);
        if (spec == specs->end() || !spec->second.serialized) {
            lua_pop(L, 1);
            continue;
        }
        const int value = lua_gettop(L);
        // The check answers with a reason when it refuses and with nothing when the value fits. A
        // refused value leaves the backing alone, so the default set by the script remains.
        if (auto refused =
                check_value_against_kind(L, value, spec->second.kind, spec->second.category,
                                         spec->second.component_type, name, label)) {
            VORN_WARN(
                "[component] {} — refusing to write private init value; declared default "
                "preserved.",
                *refused);
        } else {
            lua_pushvalue(L, key);
            lua_pushvalue(L, value);
            lua_rawset(L, backing);
        }
        lua_settop(L, key);
    }
    return {};
}

// Queues an entry even for a component with no synced fields or functions; only the debug line
// depends on having some. The field list is built twice because the encoder needs just name and
// kind, while the registration also records whether a field is private.
void queue_sync_registration(const std::string& instance_id, const std::string& entity_id,
                             const std::string& type, const std::vector<SyncedField>& synced_fields,
                             const std::vector<std::string>& synced_functions,
                             const std::optional<ScriptValue>& data) {
    if (!synced_fields.empty() || !synced_functions.empty())
        VORN_DEBUG(
            "[sync] Component '{}' on entity '{}' has sync block: {} properties, {} functions",
            type, entity_id, synced_fields.size(), synced_functions.size());
    std::vector<DeclaredField> fields;
    std::vector<SyncFieldDecl> declared;
    for (const auto& field : synced_fields) {
        fields.push_back({field.name, field.kind});
        declared.push_back({field.name, field.kind, field.is_private});
    }
    queue_pending_sync_entry(PendingSyncRegistration{entity_id, type, instance_id,
                                                     encode_init_data(data, fields),
                                                     std::move(declared), synced_functions});
}

namespace {
constexpr std::uint8_t kResourceFieldKind = 8;

// Recognises a handle by its shape: a table whose raw kind is a string ending in "Handle", so
// "TextureHandle" counts and "Texture" does not. The comparison is done before the pop, while the
// string is still held on the stack.
bool holds_gpu_handle(lua_State* L, int idx) {
    if (!lua_istable(L, idx)) return false;
    lua_rawgetfield(L, idx, "kind");
    std::size_t len = 0;
    const char* kind = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &len) : nullptr;
    const bool handle = kind && std::string_view(kind, len).ends_with("Handle");
    lua_pop(L, 1);
    return handle;
}
}  // namespace

// visibility is the name of the environment table to read, such as "public" or "private". The
// value comes raw from the backing, so no script code runs. The table must be proxied; a plain one
// gives nullopt, as do an unknown instance and a nil field.
std::optional<WireValue> read_synced_field(WorldScriptingContext& context,
                                           std::string_view instance_id,
                                           std::string_view visibility, std::string_view field,
                                           std::uint8_t kind) {
    auto ref = context.instance_refs.find(std::string(instance_id));
    if (ref == context.instance_refs.end()) return std::nullopt;
    lua_State* L = context.main_state();
    if (!L || !lua_checkstack(L, 8)) return std::nullopt;
    StackGuard guard(L);
    lua_getref(L, ref->second);
    if (!lua_istable(L, -1)) return std::nullopt;
    const std::string table(visibility);
    if (!push_backing(L, lua_gettop(L), table.c_str())) return std::nullopt;
    lua_pushlstring(L, field.data(), field.size());
    lua_rawget(L, -2);
    if (lua_isnil(L, -1)) return std::nullopt;
    if (kind == kResourceFieldKind && holds_gpu_handle(L, -1)) {
        VORN_DEBUG(
            "[sync] '{}' {}.{}: live GPU handle value stays local (resource fields replicate "
            "asset values only)",
            instance_id, visibility, field);
        return std::nullopt;
    }
    return lua_value_to_wire_value(L, -1);
}

// Pushes exactly one value whatever the variant holds, with nil standing in for what cannot be
// converted. Callers count on that when they pass fixed argument counts to a protected call.
void push_wire_value(lua_State* L, const WireValue& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                lua_pushboolean(L, v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, double>) {
                lua_pushnumber(L, v);
            } else if constexpr (std::is_same_v<T, multiplayer::WireVec3>) {
                lua_createtable(L, 0, 3);
                lua_pushnumber(L, v.x);
                lua_setfield(L, -2, "x");
                lua_pushnumber(L, v.y);
                lua_setfield(L, -2, "y");
                lua_pushnumber(L, v.z);
                lua_setfield(L, -2, "z");
            } else if constexpr (std::is_same_v<T, std::string>) {
                lua_pushlstring(L, v.data(), v.size());
            } else if constexpr (std::is_same_v<T, multiplayer::WireEntityRef>) {
                // The wire carries the sync id, but scripts know entities by their string id, so
                // the map is searched for the record with that number. An entity not in the map on
                // this side arrives as nil.
                for (const auto& [id, record] : multiplayer::entity_sync_map())
                    if (record.sync_id == v.sync_id) {
                        lua_pushlstring(L, id.data(), id.size());
                        return;
                    }
                lua_pushnil(L);
            } else if constexpr (std::is_same_v<T, multiplayer::WireInstanceRef>) {
                lua_pushnumber(L, static_cast<double>(v.sync_id));
            } else if constexpr (std::is_same_v<T, multiplayer::WireBytes>) {
                // Bytes go from flexbuffer to JSON text to a script value. Parsing runs with
                // exceptions off, so bad text shows up as a discarded result. A conversion that
                // fails midway may leave values behind, so the stack is cut back to top before the
                // single nil is pushed.
                const int top = lua_gettop(L);
                auto text = flexbuffer_to_json_text(v.bytes);
                auto parsed =
                    text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
                if (!text || parsed.is_discarded() ||
                    !push_script_value(L, script_value_from_json_document(parsed)).ok()) {
                    lua_settop(L, top);
                    lua_pushnil(L);
                }
            } else {
                lua_pushnil(L);
            }
        },
        value);
}

// Stores a value raw, behind the proxy, so the __newindex closure does not run; write_script_field
// is the variant that does run it. With notify set, the script's onPropertyChanged gets the field
// name, the new value and the old value. The handler runs after the store, so an error in it is
// logged and the new value stays.
void set_synced_field(WorldScriptingContext& context, std::string_view instance_id,
                      std::string_view table, std::string_view field, const WireValue& value,
                      bool notify) {
    auto ref = context.instance_refs.find(std::string(instance_id));
    if (ref == context.instance_refs.end()) return;
    lua_State* L = context.main_state();
    if (!L || !lua_checkstack(L, 12)) return;
    StackGuard guard(L);
    lua_getref(L, ref->second);
    if (!lua_istable(L, -1)) return;
    const int env = lua_gettop(L);
    const std::string name(table);
    lua_getfield(L, env, name.c_str());
    if (!lua_istable(L, -1)) return;
    // A proxied table keeps its values in the backing table behind it.
    if (lua_getmetatable(L, -1)) {
        // With env at index n the table is at n + 1, its metatable at n + 2 and the backing at n +
        // 3. Replacing -3 puts the backing at n + 1, and the settop drops the rest. If the
        // metatable has no backing, the original table stays there and is written directly.
        if (lua_rawgetfield(L, -1, "__backing") == LUA_TTABLE) lua_replace(L, -3);
        lua_settop(L, env + 1);
    }
    const int fields = lua_gettop(L);
    lua_pushlstring(L, field.data(), field.size());
    lua_rawget(L, fields);
    // The old value has to be fetched before the store, or the handler would be told the new value
    // twice. It stays on the stack so that it is still reachable after the overwrite.
    const int old_value = lua_gettop(L);
    push_wire_value(L, value);
    const int new_value = lua_gettop(L);
    lua_pushlstring(L, field.data(), field.size());
    lua_pushvalue(L, new_value);
    lua_rawset(L, fields);
    if (!notify) return;
    lua_getfield(L, env, "onPropertyChanged");
    if (!lua_isfunction(L, -1)) return;
    lua_pushlstring(L, field.data(), field.size());
    lua_pushvalue(L, new_value);
    lua_pushvalue(L, old_value);
    if (vorn::luau::guarded_pcall(L, 3, 0, 0) != LUA_OK) {
        const char* text = lua_tostring(L, -1);
        VORN_WARN("[onPropertyChanged] error: {}", text ? text : "<unknown error>");
    }
}

namespace {
// (table, key, value): the assignment with its metamethods, for a protected call.
int assign_field(lua_State* L) {
    lua_settable(L, 1);
    return 0;
}

// "components/Door.luau" names the type "Door" as well.
bool names_type(std::string_view declared, std::string_view type) {
    if (declared == type) return true;
    // The folder is cut off before the extension, so a dot in a folder name does no harm:
    // "v1.2/Door" becomes "Door" and not "v1". Unlike module_names, the comparison respects case.
    if (auto slash = declared.find_last_of('/'); slash != std::string_view::npos)
        declared.remove_prefix(slash + 1);
    if (auto dot = declared.rfind('.'); dot != std::string_view::npos)
        declared = declared.substr(0, dot);
    return declared == type;
}
}  // namespace

// Assigns as a script would: lua_settable runs the proxy's __newindex closure, which may raise an
// error. That is why the assignment is made inside a protected call, and a refusal ends as a
// warning with the instance and field named.
void write_script_field(WorldScriptingContext& context, std::string_view instance_id,
                        std::string_view visibility, std::string_view field,
                        const WireValue& value) {
    auto ref = context.instance_refs.find(std::string(instance_id));
    if (ref == context.instance_refs.end()) return;
    lua_State* L = context.main_state();
    if (!L || !lua_checkstack(L, 8)) return;
    StackGuard guard(L);
    lua_getref(L, ref->second);
    if (!lua_istable(L, -1)) return;
    const std::string table(visibility);
    lua_getfield(L, -1, table.c_str());
    if (!lua_istable(L, -1)) return;
    const int fields = lua_gettop(L);
    lua_pushcfunction(L, assign_field, "write_script_field");
    lua_pushvalue(L, fields);
    lua_pushlstring(L, field.data(), field.size());
    push_wire_value(L, value);
    if (vorn::luau::guarded_pcall(L, 3, 0, 0) != LUA_OK) {
        const char* text = lua_tostring(L, -1);
        VORN_WARN("[undo] '{}' {}.{} not written: {}", instance_id, visibility, field,
                  text ? text : "<unknown error>");
    }
}

// Returns the first matching record, so with two components of the same type on one entity the
// order of the records decides. Records without an entity id or an instance id are passed over.
std::optional<std::string> script_instance_for_component(WorldScriptingContext& context,
                                                         std::string_view entity_id,
                                                         std::string_view type) {
    for (const auto& record : context.instances.records)
        if (record.entity_id && *record.entity_id == entity_id && record.instance_id &&
            names_type(record.name, type))
            return record.instance_id;
    return std::nullopt;
}

// Calls each listener this VM has on the channel with the sender first and the message arguments
// after it. The result counts listeners that were called, including those that then failed,
// because the counter moves before the protected call. One failing listener does not keep the next
// from running.
std::size_t deliver_channel_message(lua_State* vm, const std::string& channel,
                                    std::uint64_t from_peer,
                                    const std::vector<WireValue>& arguments) {
    if (!vm) return 0;
    std::size_t called = 0;
    for (const auto& listener : channel_listeners(channel)) {
        // A registry reference means something only in the VM that made it, so listeners from
        // other VMs must be skipped before lua_getref.
        if (listener.vm != vm) continue;
        if (!lua_checkstack(vm, static_cast<int>(arguments.size()) + 4)) break;
        StackGuard guard(vm);
        lua_getref(vm, listener.ref);
        if (!lua_isfunction(vm, -1)) continue;
        lua_pushnumber(vm, static_cast<double>(from_peer));
        // The arguments are built again for each listener, so a table changed by one of them does
        // not reach the next.
        for (const auto& argument : arguments)
            push_wire_value(vm, argument);
        ++called;
        if (vorn::luau::guarded_pcall(vm, static_cast<int>(arguments.size()) + 1, 0, 0) != LUA_OK) {
            const char* text = lua_tostring(vm, -1);
            std::fprintf(stderr, "[sync] custom RPC error on channel '%s': %s\n", channel.c_str(),
                         text ? text : "<unknown error>");
        }
    }
    return called;
}

}  // namespace vorn::scripting
