/*
 * Turns Field descriptors held in Luau tables into FieldSpec trees, and keeps each VM's public and
 * private component schemas by component type. Parsing recurses through structs and lists,
 * returning the spec while leaving the matching default value on the Luau stack. Constraints are
 * held as registry reference numbers: replacing or forgetting a schema only queues its numbers on
 * the VM context, and a later drain unrefs them. Values are checked against a constraint by a
 * global Luau hook run under a protected call, where no message means the value is accepted.
 */
#include "vorn_scripting/ffi_callbacks/field_schema.hpp"
#include "vorn_luau/luau_vm.hpp"

#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/ffi_callbacks/asset_ref.hpp"
#include "vorn_scripting/vm_context.hpp"

#include "vorn_log/log.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

#include <unordered_map>

namespace vorn::scripting {

namespace {

// A coroutine is mapped to its main thread first, so all threads of one VM reach the same context.
VmContext& vm_of(lua_State* L) {
    return vm_context(lua_mainthread(L));
}
// The pointer form lets read-only lookups answer "nothing" when the VM has no context.
const VmContext* find_vm_of(lua_State* L) {
    return find_vm_context(lua_mainthread(L));
}

using SchemaTable = std::unordered_map<std::string, ComponentSchema>;

void store_schema(lua_State* L, SchemaTable& table, const std::string& type,
                  ComponentSchema schema) {
    // An empty schema is ignored, so an earlier entry for the type stays in place.
    if (schema.empty()) return;
    // The old refs are queued before the assignment overwrites the entry that lists them;
    // afterwards their numbers could no longer be found here and the registry slots would stay
    // occupied.
    if (auto old = table.find(type); old != table.end())
        release_schema_constraint_refs(L, old->second);
    table[type] = std::move(schema);
}

// Returns a copy, which outlives a later store or forget. Its constraint numbers do not keep the
// registry values alive, though, so they are good only until the stored schema's refs are drained.
std::optional<ComponentSchema> schema_in(const SchemaTable* table, std::string_view type) {
    if (table == nullptr) return std::nullopt;
    auto found = table->find(std::string(type));
    if (found == table->end()) return std::nullopt;
    return found->second;
}

// Only a real string counts: a number or other type reads as absent, with no conversion. The stack
// is left as it was.
std::optional<std::string> field_schema_string_field(lua_State* L, int idx, const char* key) {
    std::optional<std::string> value;
    if (lua_getfield(L, idx, key) == LUA_TSTRING) value = luau_read_string(L, -1);
    lua_pop(L, 1);
    return value;
}

// The error value at the top as text (numbers convert), or none.
std::optional<std::string> top_text(lua_State* L) {
    int type = lua_type(L, -1);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::nullopt;
    size_t len = 0;
    // lua_tolstring rewrites a number in its stack slot as a string, which does no harm here
    // because the callers pop that slot next.
    const char* s = lua_tolstring(L, -1, &len);
    return utf8_lossy(std::string_view(s, len));
}

}  // namespace

// On success exactly one extra value is on the stack, the field's default, and the spec is
// returned. Recursion relies on this, since a struct collects its members' defaults from the top
// of the stack. The path grows with the nesting for error messages: a list at "Door.panels" parses
// its element as "Door.panels[]", and a struct member "name" below that is "Door.panels[].name".
Result<FieldSpec> parse_nested_field_descriptor(lua_State* L, int idx, const std::string& path,
                                                bool serialized) {
    // Each nesting level reserves its own slots, so a very deep descriptor ends in an error
    // instead of overrunning the stack.
    if (!lua_checkstack(L, 8))
        return make_error(fmt::format("{}: Luau stack exhausted while reading field schema", path));
    // Relative indexes such as -1 would point elsewhere after the first push, so the index is
    // fixed now.
    idx = lua_absindex(L, idx);
    FieldSpec spec;
    auto kind = field_schema_string_field(L, idx, "kind");
    if (!kind || kind->empty())
        return make_error(fmt::format(
            "{}: descriptor is missing its `kind` discriminator — was the Field module loaded?",
            path));
    spec.kind = *kind;
    spec.category = field_schema_string_field(L, idx, "category");
    spec.component_type = field_schema_string_field(L, idx, "componentType");
    spec.serialized = serialized;
    // Anything other than nil counts as a constraint, even false.
    bool constrained = lua_getfield(L, idx, "constraint") != LUA_TNIL;
    lua_pop(L, 1);
    if (constrained)
        return make_error(
            fmt::format("{}: constrained fields are not supported inside Field.struct/Field.list — "
                        "declare the field at the top level",
                        path));

    if (spec.kind == "struct") {
        if (lua_getfield(L, idx, "fields") != LUA_TTABLE) {
            lua_pop(L, 1);
            return make_error(
                fmt::format("{}: Field.struct schema is missing its `fields` table", path));
        }
        int fields_idx = lua_gettop(L);
        // Gathers the members' defaults into one table, which becomes the struct's own default.
        lua_newtable(L);
        int default_idx = lua_gettop(L);
        std::map<std::string, FieldSpec> members;
        lua_pushnil(L);
        while (lua_next(L, fields_idx)) {
            // The type is tested before the key is read, so a numeric key is refused rather than
            // converted; converting a key in place would confuse lua_next.
            if (lua_type(L, -2) != LUA_TSTRING)
                return make_error(
                    fmt::format("{}: Field.struct subfield names must be strings", path));
            auto name = luau_read_string(L, -2);
            if (!name)
                return make_error(
                    fmt::format("{}: Field.struct subfield name is not readable", path));
            std::string member_path = fmt::format("{}.{}", path, *name);
            if (lua_type(L, -1) != LUA_TTABLE)
                return make_error(
                    fmt::format("{}: subfield must be a Field descriptor", member_path));
            auto member = parse_nested_field_descriptor(L, -1, member_path, serialized);
            if (!member) return make_error(member.error());
            // stack: ... key, descriptor, member default
            lua_pushvalue(L, -3);
            // A copy of the key goes under the default, giving key, descriptor, key, default. The
            // rawset consumes the last two and the pop below removes the descriptor, leaving the
            // key that lua_next needs. A nil default simply adds no entry.
            lua_insert(L, -2);
            lua_rawset(L, default_idx);
            members.emplace(*name, std::move(*member));
            lua_pop(L, 1);
        }
        // Removing the `fields` table from beneath leaves the defaults table as the single result.
        lua_remove(L, fields_idx);
        spec.fields = std::move(members);
        return spec;
    }
    if (spec.kind == "list") {
        if (lua_getfield(L, idx, "element") != LUA_TTABLE) {
            lua_pop(L, 1);
            return make_error(
                fmt::format("{}: Field.list is missing its `element` descriptor", path));
        }
        auto element = parse_nested_field_descriptor(L, -1, path + "[]", serialized);
        if (!element) return make_error(element.error());
        // Drops the element's default along with its descriptor: a list starts as an empty table,
        // whatever its element would default to.
        lua_pop(L, 2);
        lua_newtable(L);
        spec.element = std::make_shared<FieldSpec>(std::move(*element));
        return spec;
    }
    if (spec.kind == "assetRef" || spec.kind == "resource") {
        if (!spec.category || spec.category->empty())
            return make_error(
                fmt::format("{}: Field.{} is missing its category — pass the category as the first "
                            "argument, e.g. Field.{}(\"mesh\", nil, Sync).",
                            path, spec.kind, spec.kind));
        lua_getfield(L, idx, "default");
        // Category "mesh" gives "AssetRef<mesh>" or "Resource<mesh>", the type expression the
        // default is checked against.
        std::string type = fmt::format("{}<{}>", spec.kind == "assetRef" ? "AssetRef" : "Resource",
                                       *spec.category);
        if (auto checked = check_asset_type_expr(L, -1, type, path, true); !checked)
            return make_error(checked.error());
        return spec;
    }
    lua_getfield(L, idx, "default");
    return spec;
}

// Walks a value alongside its spec and checks each asset reference string in it. A failed check is
// only logged with its path, and the walk goes on to the remaining members.
void resolve_nested_asset_refs(lua_State* L, int idx, const FieldSpec& spec,
                               const std::string& path) {
    if (!lua_checkstack(L, 6)) return;
    idx = lua_absindex(L, idx);
    if (spec.kind == "assetRef" || spec.kind == "resource") {
        if (lua_type(L, idx) != LUA_TSTRING || !spec.category || spec.category->empty()) return;
        std::string type = fmt::format("{}<{}>", spec.kind == "resource" ? "Resource" : "AssetRef",
                                       *spec.category);
        if (auto checked = check_asset_type_expr(L, idx, type, path, true); !checked)
            VORN_WARN(
                "{}: unresolved asset reference — left as written; the publish gate refuses "
                "unresolved deps "
                "until it is fixed. {}",
                path, checked.error());
        return;
    }
    if (spec.kind == "struct" && spec.fields && lua_type(L, idx) == LUA_TTABLE) {
        for (const auto& [name, member] : *spec.fields) {
            lua_getfield(L, idx, name.c_str());
            // Absent members are skipped, so nothing is written for them.
            if (lua_isnil(L, -1)) {
                lua_pop(L, 1);
                continue;
            }
            resolve_nested_asset_refs(L, -1, member, fmt::format("{}.{}", path, name));
            // Stores whatever the call left in the slot back into the table, and pops it. A string
            // cannot be changed in place, so a replaced reference would otherwise be lost with the
            // stack slot.
            lua_setfield(L, idx, name.c_str());
        }
        return;
    }
    if (spec.kind == "list" && spec.element && lua_type(L, idx) == LUA_TTABLE) {
        // Stops at the first nil, so in {a, nil, b} only index 1 is visited.
        for (int i = 1;; ++i) {
            if (lua_rawgeti(L, idx, i) == LUA_TNIL) {
                lua_pop(L, 1);
                break;
            }
            resolve_nested_asset_refs(L, -1, *spec.element, fmt::format("{}[{}]", path, i));
            lua_rawseti(L, idx, i);
        }
    }
}

// A plain copy would share the element through its shared_ptr, so changing one spec would change
// the other; elements and members are therefore cloned at every depth. Constraint numbers are
// copied without taking new registry references, so only one of the two specs may release them.
FieldSpec clone_field_spec(const FieldSpec& spec) {
    FieldSpec copy = spec;
    if (spec.element) copy.element = std::make_shared<FieldSpec>(clone_field_spec(*spec.element));
    if (spec.fields) {
        copy.fields.emplace();
        for (const auto& [name, member] : *spec.fields)
            copy.fields->emplace(name, clone_field_spec(member));
    }
    return copy;
}

void collect_constraint_refs(const FieldSpec& spec, std::vector<int>& refs) {
    // Follows the chain of list elements in a loop and recurses only for struct members, so a list
    // of lists of structs is covered too.
    for (const FieldSpec* record = &spec; record; record = record->element.get()) {
        if (record->constraint) refs.push_back(*record->constraint);
        if (record->fields)
            for (const auto& [name, member] : *record->fields)
                collect_constraint_refs(member, refs);
    }
}

// Only queues the numbers; the registry entries live on until drain_registry_release_list runs.
void release_schema_constraint_refs(lua_State* L, const ComponentSchema& schema) {
    std::vector<int> refs;
    for (const auto& [name, spec] : schema)
        collect_constraint_refs(spec, refs);
    if (refs.empty()) return;
    auto& list = vm_of(L).schema_refs_to_release;
    list.insert(list.end(), refs.begin(), refs.end());
}

std::vector<int> take_registry_refs_to_release(lua_State* L) {
    auto* vm = find_vm_context(lua_mainthread(L));
    // The exchange empties the queue as it is read, so no number is handed out twice.
    return vm ? std::exchange(vm->schema_refs_to_release, {}) : std::vector<int>{};
}

void drain_registry_release_list(lua_State* L) {
    for (int ref : take_registry_refs_to_release(L))
        lua_unref(L, ref);
}

void store_public_schema(lua_State* L, const std::string& type, ComponentSchema schema) {
    store_schema(L, vm_of(L).public_schemas, type, std::move(schema));
}
void store_private_schema(lua_State* L, const std::string& type, ComponentSchema schema) {
    store_schema(L, vm_of(L).private_schemas, type, std::move(schema));
}

std::optional<ComponentSchema> component_schema_for(lua_State* L, std::string_view type) {
    const auto* vm = find_vm_of(L);
    return schema_in(vm ? &vm->public_schemas : nullptr, type);
}

std::optional<ComponentSchema> private_fields_of(lua_State* L, std::string_view type) {
    const auto* vm = find_vm_of(L);
    return schema_in(vm ? &vm->private_schemas : nullptr, type);
}

// Looks in the stored table directly, which avoids the schema copy that private_fields_of makes.
bool is_private_field(lua_State* L, std::string_view type, std::string_view field) {
    const auto* vm = find_vm_of(L);
    if (vm == nullptr) return false;
    auto found = vm->private_schemas.find(std::string(type));
    return found != vm->private_schemas.end() && found->second.count(std::string(field)) > 0;
}

// The pointer leads into the caller's map and is valid only while that map lives and keeps the
// entry.
const FieldSpec* private_field_get(const ComponentSchema& fields, std::string_view field) {
    auto found = fields.find(std::string(field));
    return found == fields.end() ? nullptr : &found->second;
}

void forget_component_schemas(lua_State* L, std::string_view type) {
    auto* vm = find_vm_context(lua_mainthread(L));
    if (vm == nullptr) return;
    for (auto* table : {&vm->public_schemas, &vm->private_schemas}) {
        auto found = table->find(std::string(type));
        if (found == table->end()) continue;
        // Must come before the erase, which destroys the specs holding the numbers.
        release_schema_constraint_refs(L, found->second);
        table->erase(found);
    }
}

// Returns no value when the constraint accepts and a message when it refuses. Nil is accepted
// without calling the hook, while a missing hook is reported as a failure, so a declared
// constraint is not silently skipped.
std::optional<std::string> run_field_constraint_hook(lua_State* L, int value_idx,
                                                     int constraint_idx) {
    value_idx = lua_absindex(L, value_idx);
    constraint_idx = lua_absindex(L, constraint_idx);
    if (lua_isnil(L, value_idx)) return std::nullopt;
    if (!lua_checkstack(L, 6)) return "Luau stack exhausted while checking field constraint";
    if (lua_getglobal(L, "__vorn_check_field_constraint") != LUA_TFUNCTION) {
        lua_pop(L, 1);
        return "field constraint declared but no validator hook installed";
    }
    lua_pushvalue(L, value_idx);
    lua_pushvalue(L, constraint_idx);
    if (vorn::luau::guarded_pcall(L, 2, 2, 0) != LUA_OK) {
        auto message = top_text(L).value_or("field constraint hook raised a non-string error");
        // A failed call leaves just the error value, not the two results of a successful one.
        lua_pop(L, 1);
        return message;
    }
    // The hook's results are an accepted flag at -2 and a message at -1.
    if (lua_toboolean(L, -2)) {
        lua_pop(L, 2);
        return std::nullopt;
    }
    auto message = top_text(L).value_or("field constraint rejected the value");
    lua_pop(L, 2);
    return message;
}

// Has to run inside a C closure whose first upvalue is the table holding `__field_kinds`, with the
// assigned value as argument 3, where __newindex passes it.
std::optional<std::string> check_declared_field_constraint(lua_State* L, std::string_view name) {
    int top = lua_gettop(L);
    std::optional<std::string> message;
    if (lua_rawgetfield(L, lua_upvalueindex(1), "__field_kinds") == LUA_TTABLE) {
        lua_pushlstring(L, name.data(), name.size());
        if (lua_rawget(L, -2) == LUA_TTABLE && lua_getfield(L, -1, "constraint") != LUA_TNIL)
            message = run_field_constraint_hook(L, 3, -1);
    }
    // One reset covers each way out of the nested lookups, however many values they pushed.
    lua_settop(L, top);
    return message;
}

}  // namespace vorn::scripting
