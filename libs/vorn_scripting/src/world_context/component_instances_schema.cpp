// Field and event declarations of a component module, and the binding of an instance's events.

#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/component_instances_setup.hpp"

#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/ffi_callbacks/asset_ref.hpp"
#include "vorn_scripting/ffi_callbacks/entity_cache.hpp"
#include "vorn_scripting/ffi_callbacks/event_registry.hpp"
#include "vorn_scripting/ffi_callbacks/field_kinds.hpp"
#include "vorn_scripting/ffi_callbacks/schema_tables.hpp"

#include "luau/api.hpp"
#include "stack_guard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>

namespace vorn::scripting {

namespace {

// Turns the field and event tables of a component's script environment into typed records, and
// connects one instance to the events its type declares. Field parsing checks each descriptor,
// then swaps it in the script's table for its default value, so the script goes on with plain
// values while the records carry kind, sync and constraint. Event parsing yields a schema that
// must be stored under the type name before an instance is bound, because binding looks it up by
// that name. Binding calls script-side setup functions, keeps a registry reference per instance,
// and updates the shared publisher and subscription records. The schemas and references are kept
// per thread, so storing, binding and releasing must happen on the same thread.
constexpr std::string_view kComputedSentinel = "__vorn_computed__";

// The string keys of the table at idx, in iteration order; keys beginning with "__" are left
// out when skip_reserved is set.
std::vector<std::string> string_keys(lua_State* L, int idx, bool skip_reserved) {
    // The keys are copied out before a caller works on them, so parse_one_field can replace or
    // remove entries without disturbing a running lua_next.
    std::vector<std::string> keys;
    // A relative index would point at another slot as soon as the nil below is pushed.
    idx = lua_absindex(L, idx);
    lua_pushnil(L);
    while (lua_next(L, idx) != 0) {
        // The type is tested before lua_tolstring because that call converts a number key in
        // place, which would confuse the next lua_next. Non-string keys, such as those of array
        // entries, are dropped.
        if (lua_type(L, -2) == LUA_TSTRING) {
            std::size_t len = 0;
            const char* s = lua_tolstring(L, -2, &len);
            std::string key(s, len);
            if (!skip_reserved || key.rfind("__", 0) != 0) keys.push_back(std::move(key));
        }
        // Pops only the value; the key has to stay on top for the next lua_next.
        lua_pop(L, 1);
    }
    return keys;
}

// Gives nothing when the key is absent or holds a non-string; a number is not converted. The text
// is copied before the pop, since the Lua string may be collected once it is off the stack.
std::optional<std::string> string_at(lua_State* L, int table, const char* key) {
    std::optional<std::string> value;
    lua_getfield(L, table, key);
    if (lua_type(L, -1) == LUA_TSTRING) {
        std::size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        value.emplace(s, len);
    }
    lua_pop(L, 1);
    return value;
}

// An absent key reads as nil and so as false. By Lua's rules only nil and false fail the test: 0
// and "" both count as true.
bool truthy_at(lua_State* L, int table, const char* key) {
    lua_getfield(L, table, key);
    const bool value = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return value;
}

void component_instances_schema_push_text(lua_State* L, std::string_view text) {
    lua_pushlstring(L, text.data(), text.size());
}

// Frees the constraint references of fields already accepted into the declarations. The caller
// runs it when a later field fails, because the result that owned those references is then thrown
// away.
void release_declaration_refs(lua_State* L, const ComponentFieldDeclarations& declarations) {
    std::vector<int> refs;
    for (const auto& [name, spec] : declarations.field_specs)
        collect_constraint_refs(spec, refs);
    for (int ref : refs)
        lua_unref(L, ref);
}

// For example, kind "resource" with category "mesh" gives "Resource<mesh>"; any other kind gives
// "AssetRef<mesh>". The same label is used to check the default and is what asset_fields stores.
std::string asset_label(const std::string& kind, const std::string& category) {
    return fmt::format("{}<{}>", kind == "resource" ? "Resource" : "AssetRef", category);
}

// Handles one entry of the table: functions and computed fields stay as they are without a record,
// aliases are removed from the table, and other fields are replaced by their default. It returns
// with values still on the stack, on success as well as on error, so the caller must reset the top
// after each call.
Result<void> parse_one_field(lua_State* L, int table_idx, const std::string& type,
                             const char* table, bool is_private, const std::string& name,
                             ComponentFieldDeclarations& out) {
    const std::string table_name = table;
    // This test comes before the value is looked at, so a function or computed field with one of
    // these names is refused as well.
    if (name == "fields" || name == "getField" || name == "setField")
        return make_error(
            fmt::format("Component '{}': '{}' is a reserved component-ref method name (declared in "
                        "`{}`). `fields`, `getField`, and "
                        "`setField` are served on every component ref before the backing lookup — "
                        "rename this field or method.",
                        type, name, table_name));
    // A C string ends at its first NUL, so two names that differ only after one would become the
    // same name.
    if (bytes_contain_nul(name))
        return make_error(fmt::format("Component '{}': field name not C-string clean: {}", type,
                                      cstring_strip_nuls(name)));

    component_instances_schema_push_text(L, name);
    lua_rawget(L, table_idx);
    const int value_idx = lua_gettop(L);
    switch (lua_type(L, value_idx)) {
        case LUA_TSTRING: {
            std::size_t len = 0;
            const char* s = lua_tolstring(L, value_idx, &len);
            // Only the start of the string is compared, so text may follow the sentinel. The entry
            // stays in the table and nothing is added to the output.
            if (std::string_view(s, len).rfind(kComputedSentinel, 0) == 0) {
                if (is_private)
                    return make_error(fmt::format(
                        "Component '{}': '{}': computed fields are public-only", type, name));
                return {};
            }
            break;
        }
        // Methods share the table with fields and are left untouched, in public and private tables
        // alike.
        case LUA_TFUNCTION:
            return {};
        case LUA_TTABLE:
            break;
        default:
            break;
    }
    // Numbers, booleans and strings without the sentinel end up here.
    if (!lua_istable(L, value_idx))
        return make_error(
            fmt::format("Component '{}': field '{}.{}' is a bare value, not a Field descriptor. "
                        "Every field must be declared via a "
                        "Field constructor — e.g. Field.number(0, Sync), Field.string(\"\", "
                        "NoSync), Field.assetRef(\"material\", "
                        "nil, Sync), Field.entityRef(nil, Sync), Field.componentRef(\"Camera\", "
                        "nil, NoSync), Field.table<Shape>({{}}, "
                        "NoSync). Bare assignments are no longer accepted: the framework cannot "
                        "infer the field's type, default, or "
                        "replication mode. See `man field` for the full constructor list.",
                        type, table_name, name));
    if (!truthy_at(L, value_idx, "__vorn_field"))
        return make_error(
            fmt::format("Component '{}': field '{}.{}' is a raw table, not a Field descriptor. "
                        "Wrap it in Field.table<T>(default, "
                        "mode) — e.g. `Field.table<{{ [string]: string }}>({{}}, NoSync)` — so the "
                        "framework knows the field's kind, "
                        "default, and replication mode.",
                        type, table_name, name));
    // A `kind` that is present but not a string also counts as missing, since string_at does not
    // convert.
    const auto kind = string_at(L, value_idx, "kind");
    if (!kind)
        return make_error(
            fmt::format("Component '{}': field '{}.{}' descriptor is missing its `kind` "
                        "discriminator — was the Field module loaded?",
                        type, table_name, name));
    const bool sync = truthy_at(L, value_idx, "sync");
    bool serialized = truthy_at(L, value_idx, "serialized");
    // After this block, serialized is true for each public field, while a private field keeps what
    // its descriptor says.
    if (!is_private) {
        if (serialized)
            return make_error(
                fmt::format("Component '{}': field '{}': `Serialized` is private-only — public "
                            "fields always serialize",
                            type, name));
        serialized = true;
    }

    // An alias has no value of its own: it gets no field spec and no synced entry, only its list
    // of targets.
    if (*kind == "alias") {
        if (is_private)
            return make_error(
                fmt::format("Component '{}': '{}': Field.alias is public-only", type, name));
        std::vector<std::string> targets;
        lua_getfield(L, value_idx, "aliasTargets");
        if (lua_istable(L, -1)) {
            const int n = lua_objlen(L, -1);
            for (int i = 1; i <= n; ++i) {
                lua_rawgeti(L, -1, i);
                // Entries that are not strings are skipped and the rest keep their order: {"a", 3,
                // "b"} yields the targets a and b.
                if (lua_type(L, -1) == LUA_TSTRING) {
                    std::size_t len = 0;
                    const char* s = lua_tolstring(L, -1, &len);
                    targets.emplace_back(s, len);
                }
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
        // Covers both a missing target list and one that holds no strings.
        if (targets.empty())
            return make_error(fmt::format(
                "Component '{}': field '{}.{}' is a Field.alias with no target field names.", type,
                table_name, name));
        // Assigning nil deletes the key, so the descriptor table does not stay behind as if it
        // were the field's value.
        component_instances_schema_push_text(L, name);
        lua_pushnil(L);
        lua_rawset(L, table_idx);
        out.aliases[name] = std::move(targets);
        return {};
    }

    if (*kind == "struct" || *kind == "list") {
        // On success the parser leaves the field's value on top of the stack, which the three
        // stack calls below rely on.
        auto spec = parse_nested_field_descriptor(
            L, value_idx, fmt::format("{}.{}", table_name, name), serialized);
        if (!spec.ok()) return make_error(fmt::format("Component '{}': {}", type, spec.error()));
        // The parser was handed only the serialized flag, so the sync mode is set on the outer
        // spec here.
        spec->sync = sync;
        component_instances_schema_push_text(L, name);
        // lua_rawset wants the key below the value. The stack goes from value, name to name,
        // value, and the store then consumes both.
        lua_insert(L, -2);
        lua_rawset(L, table_idx);
        if (sync) out.synced_fields.push_back({name, *kind, is_private});
        out.field_specs.emplace(name, std::move(*spec));
        return {};
    }

    FieldSpec spec;
    spec.kind = *kind;
    spec.category = string_at(L, value_idx, "category");
    spec.component_type = string_at(L, value_idx, "componentType");
    spec.sync = sync;
    spec.serialized = serialized;
    lua_getfield(L, value_idx, "constraint");
    if (!lua_isnil(L, -1)) {
        // lua_ref leaves the value on the stack, hence the pop that follows for both cases. From
        // here until the spec is moved into the output, this function owns the reference, and each
        // error return has to release it.
        spec.constraint = lua_ref(L, -1);
        spec.constrained = true;
    }
    lua_pop(L, 1);
    auto release_constraint = [&] {
        if (spec.constraint) lua_unref(L, *spec.constraint);
    };
    // A descriptor without a default pushes nil, which is still a valid declaration.
    lua_getfield(L, value_idx, "default");
    const int default_idx = lua_gettop(L);

    const bool asset_kind = spec.kind == "assetRef" || spec.kind == "resource";
    // Asset kinds need a category, because the label that the default is checked against is built
    // from it.
    if (asset_kind) {
        if (!spec.category) {
            release_constraint();
            return make_error(
                fmt::format("Component '{}': Field.{} on '{}.{}' is missing its category — pass "
                            "the category as the first argument, "
                            "e.g. Field.{}(\"mesh\", nil, Sync).",
                            type, spec.kind, table_name, name, spec.kind));
        }
        const auto label = asset_label(spec.kind, *spec.category);
        if (auto checked = check_asset_type_expr(
                L, default_idx, label, fmt::format("default of {}.{}", table_name, name), true);
            !checked) {
            release_constraint();
            return make_error(fmt::format("Component '{}': {}", type, checked.error()));
        }
    }
    // A nil default is accepted without running the constraint; any other default must pass it
    // before it is stored.
    if (spec.constraint && !lua_isnil(L, default_idx)) {
        lua_getref(L, *spec.constraint);
        auto rejected = run_field_constraint_hook(L, default_idx, lua_gettop(L));
        // Drops the constraint and whatever the hook left above the default, so default_idx is the
        // top again.
        lua_settop(L, default_idx);
        if (rejected) {
            release_constraint();
            return make_error(
                fmt::format("Component '{}': {}.{}: {}", type, table_name, name, *rejected));
        }
    }
    // Replaces the descriptor with its default. When the default is nil this deletes the key, and
    // the field is then known only through its entry in field_specs.
    component_instances_schema_push_text(L, name);
    lua_pushvalue(L, default_idx);
    lua_rawset(L, table_idx);
    // The asset label and the synced entry read from spec, so both must be recorded before it is
    // moved into field_specs. After that move, release_declaration_refs is what frees the
    // constraint if a later field fails.
    if (asset_kind) out.asset_fields[name] = asset_label(spec.kind, *spec.category);
    if (sync) out.synced_fields.push_back({name, spec.kind, is_private});
    out.field_specs.emplace(name, std::move(spec));
    return {};
}

// ---- Events --------------------------------------------------------------------------------

constexpr std::array<std::string_view, 13> kSerialisableKinds = {
    "number",    "string",   "bool",         "vec2",  "vec3",   "quat", "color",
    "entityRef", "assetRef", "componentRef", "table", "struct", "list"};

// Keyed by component type. Each thread has its own table, so a schema stored on one thread is not
// found from another.
std::unordered_map<std::string, EventSchema>& event_schemas() {
    thread_local std::unordered_map<std::string, EventSchema> table;
    return table;
}

// Maps an instance id to the registry reference of its signals. An entry owns its reference, and
// its presence is what tells bind_component_events that it is dealing with a reload.
std::unordered_map<std::string, int>& signals_by_instance() {
    thread_local std::unordered_map<std::string, int> table;
    return table;
}

}  // namespace

// An environment that is not a table, or that lacks the named section, gives an empty result
// rather than an error. The first bad field ends the parse, and nothing gathered so far is
// returned.
Result<ComponentFieldDeclarations> parse_field_declarations(lua_State* L, int env_ref,
                                                            const std::string& type,
                                                            const char* table, bool is_private) {
    ComponentFieldDeclarations out;
    if (!lua_checkstack(L, 16))
        return make_error(fmt::format("Component '{}': Luau stack exhausted", type));
    StackGuard guard(L);
    lua_getref(L, env_ref);
    if (!lua_istable(L, -1)) return out;
    lua_getfield(L, -1, table);
    if (!lua_istable(L, -1)) return out;
    const int table_idx = lua_gettop(L);
    for (const auto& name : string_keys(L, table_idx, true)) {
        auto parsed = parse_one_field(L, table_idx, type, table, is_private, name, out);
        // Runs before the error test and before the next field, since parse_one_field leaves its
        // working values above the table.
        lua_settop(L, table_idx);
        if (!parsed.ok()) {
            release_declaration_refs(L, out);
            return make_error(parsed.error());
        }
    }
    return out;
}

// With is_private false, aliases and computed fields are allowed and an explicit `Serialized` is
// refused.
Result<ComponentFieldDeclarations> parse_public_declarations(lua_State* L, int env_ref,
                                                             const std::string& type) {
    return parse_field_declarations(L, env_ref, type, "public", false);
}

// Unlike field parsing, this only reads the script's table and leaves the descriptors in place. A
// missing `events` table means an empty schema, not an error.
Result<EventSchema> parse_event_declarations(lua_State* L, int env_ref, const std::string& type) {
    EventSchema schema;
    if (!lua_checkstack(L, 16))
        return make_error(fmt::format("Component '{}': Luau stack exhausted", type));
    StackGuard guard(L);
    auto fail = [&](std::string message) -> Result<EventSchema> {
        for (const auto& [event, spec] : schema) {
            std::vector<int> refs;
            for (const auto& [member, field] : spec.payload)
                collect_constraint_refs(field, refs);
            for (int ref : refs)
                lua_unref(L, ref);
        }
        return make_error(std::move(message));
    };
    lua_getref(L, env_ref);
    if (!lua_istable(L, -1)) return schema;
    lua_getfield(L, -1, "events");
    if (!lua_istable(L, -1)) return schema;
    const int events_idx = lua_gettop(L);
    for (const auto& name : string_keys(L, events_idx, true)) {
        // Clears what the previous event left, so that each round starts with the events table on
        // top.
        lua_settop(L, events_idx);
        if (bytes_contain_nul(name))
            return fail(fmt::format("Component '{}': event name not C-string clean: {}", type,
                                    cstring_strip_nuls(name)));
        component_instances_schema_push_text(L, name);
        lua_rawget(L, events_idx);
        const int event_idx = lua_gettop(L);
        if (!lua_istable(L, event_idx))
            return fail(
                fmt::format("Component '{}': event 'events.{}' must be an Event(payload?, "
                            "syncMode?) descriptor.",
                            type, name));
        if (!truthy_at(L, event_idx, "__vorn_event"))
            return fail(fmt::format(
                "Component '{}': event 'events.{}' is not an Event(...) descriptor (missing "
                "__vorn_event) — declare it with Event(payload?, syncMode?).",
                type, name));
        EventSpec spec;
        spec.sync = truthy_at(L, event_idx, "sync");
        lua_getfield(L, event_idx, "payload");
        // The payload is optional: when it is not a table, the event is recorded with no members.
        if (lua_istable(L, -1)) {
            const int payload_idx = lua_gettop(L);
            // Reserved names are not skipped here, so a payload member beginning with "__" is
            // parsed like any other.
            for (const auto& member : string_keys(L, payload_idx, false)) {
                lua_settop(L, payload_idx);
                if (bytes_contain_nul(member))
                    return fail(
                        fmt::format("Component '{}': event 'events.{}' payload member name not "
                                    "C-string clean: {}",
                                    type, name, cstring_strip_nuls(member)));
                component_instances_schema_push_text(L, member);
                lua_rawget(L, payload_idx);
                if (!lua_istable(L, -1))
                    return fail(
                        fmt::format("Component '{}': event 'events.{}' payload member '{}' must be "
                                    "a Field.<kind>() descriptor.",
                                    type, name, member));
                // Payload members are parsed as not serialized. What the parser leaves on the
                // stack goes with the lua_settop of the next round.
                auto field = parse_nested_field_descriptor(
                    L, -1, fmt::format("events.{}.{}", name, member), false);
                if (!field.ok())
                    return fail(fmt::format("Component '{}': {}", type, field.error()));
                spec.payload.emplace(member, std::move(*field));
            }
        }
        // Only replicated events are limited in what they carry: a "resource" member is refused on
        // a Sync event but accepted on a local one.
        if (spec.sync)
            for (const auto& [member, field] : spec.payload)
                if (std::find(kSerialisableKinds.begin(), kSerialisableKinds.end(), field.kind) ==
                    kSerialisableKinds.end())
                    return fail(
                        fmt::format("component '{}' event '{}' is Sync but payload member '{}' has "
                                    "non-serialisable kind '{}' — replicated "
                                    "events can only carry serialisable payloads",
                                    type, name, member, field.kind));
        schema.emplace(name, std::move(spec));
    }
    return schema;
}

// Replaces whatever was stored for the type. An empty schema removes the entry, so
// component_events_for then returns nothing, while the declaration list is still overwritten with
// an empty one.
void store_event_schema(const std::string& type, const EventSchema& schema) {
    // The inspection and binding side reads the declaration list; keep both in step.
    std::vector<EventDeclaration> declarations;
    for (const auto& [name, spec] : schema) {
        EventDeclaration declaration{name, spec.sync, {}};
        for (const auto& [member, field] : spec.payload)
            declaration.payload.emplace_back(
                member, FieldKindRecord{field.kind, field.category, field.component_type, {}});
        declarations.push_back(std::move(declaration));
    }
    store_event_declarations(type, std::move(declarations));
    if (schema.empty())
        event_schemas().erase(type);
    else
        event_schemas()[type] = schema;
}

// Returns a copy, so a caller's schema does not change when the type is stored again.
std::optional<EventSchema> component_events_for(std::string_view type) {
    auto it = event_schemas().find(std::string(type));
    if (it == event_schemas().end()) return std::nullopt;
    return it->second;
}

// Hands the reference over to the caller, who must release it. With the entry gone, the next bind
// of this instance is treated as a first setup.
std::optional<int> take_component_event_signals(const std::string& instance_id) {
    auto it = signals_by_instance().find(instance_id);
    if (it == signals_by_instance().end()) return std::nullopt;
    const int ref = it->second;
    signals_by_instance().erase(it);
    return ref;
}

// Releases the reference itself, in contrast to take_component_event_signals. With a null state
// the entry is still dropped, but the VM is not touched.
void forget_component_event_signals(lua_State* L, const std::string& instance_id) {
    auto it = signals_by_instance().find(instance_id);
    if (it == signals_by_instance().end()) return;
    if (L) lua_unref(L, it->second);
    signals_by_instance().erase(it);
}

// Needs the type's schema to have been stored on this thread. It runs the script's setup or reload
// function, installs the emitter and facade it returns, and only then updates the publisher
// records, so a failed setup leaves those records as they were.
Result<void> bind_component_events(lua_State* L, int env_ref, const std::string& instance_id,
                                   const std::string& type) {
    const auto schema = component_events_for(type);
    // A type that declares no events, perhaps since a reload, must not keep signals from an
    // earlier bind.
    if (!schema || schema->empty()) {
        forget_component_event_signals(L, instance_id);
        forget_instance_events(instance_id);
        return {};
    }
    std::optional<int> previous;
    if (auto it = signals_by_instance().find(instance_id); it != signals_by_instance().end())
        previous = it->second;
    // A kept reference means the instance was bound before, so its existing signals are passed to
    // the reload function instead of being created anew.
    const bool reload = previous.has_value();

    if (!lua_checkstack(L, 20)) return make_error("component events: Luau stack exhausted");
    StackGuard guard(L);
    lua_getref(L, env_ref);
    const int env_idx = lua_gettop(L);
    std::string entity_id;
    lua_getfield(L, env_idx, "self");
    if (lua_istable(L, -1)) {
        // Without a `self` table or a string entityId, binding goes on with an empty entity id.
        if (auto id = string_at(L, lua_gettop(L), "entityId")) entity_id = *id;
    }
    lua_settop(L, env_idx);

    lua_getglobal(L, "__component_events");
    if (!lua_istable(L, -1))
        return make_error("component events: `__component_events` global unavailable");
    const char* function = reload ? "setupReload" : "setup";
    lua_getfield(L, -1, function);
    if (!lua_isfunction(L, -1))
        return make_error(
            fmt::format("component events: `__component_events.{}` is not a function", function));
    // On a reload the old signals come first, then schema, instance id and entity id. That makes
    // four arguments against three for a first setup, and the count given to the call below must
    // match.
    if (reload) lua_getref(L, *previous);
    push_event_schema(L, type);
    // The setup functions are given an empty table rather than nil when there is no schema to
    // push.
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
    }
    component_instances_schema_push_text(L, cstring_strip_nuls(instance_id));
    component_instances_schema_push_text(L, cstring_strip_nuls(entity_id));
    if (vorn::luau::guarded_pcall(L, reload ? 4 : 3, 1, 0) != LUA_OK) {
        std::string message = "<no message>";
        // An error value that is not a string keeps the placeholder text.
        if (lua_type(L, -1) == LUA_TSTRING) {
            std::size_t len = 0;
            const char* s = lua_tolstring(L, -1, &len);
            message.assign(s, len);
        }
        return make_error(
            fmt::format("component events: {}() failed for '{}': {}", function, type, message));
    }
    if (!lua_istable(L, -1))
        return make_error(fmt::format("component events: {}() did not return a table", function));
    const int result_idx = lua_gettop(L);
    std::optional<int> fresh;
    // Only a first setup takes the signals from the result; a reload keeps the reference it
    // already has.
    if (!reload) {
        lua_getfield(L, result_idx, "signals");
        fresh = lua_ref(L, -1);
        lua_pop(L, 1);
    }
    // This overwrites `events`, the same key that parse_event_declarations reads, so an
    // environment's declarations must be parsed before it is bound.
    lua_getfield(L, result_idx, "emitter");
    lua_setfield(L, env_idx, "events");

    lua_getfield(L, env_idx, "public");
    bool bound = false;
    // The facade goes into the `__backing` table held by the metatable of `public`.
    // lua_getmetatable pushes nothing when there is no metatable, and bound then stays false.
    if (lua_istable(L, -1) && lua_getmetatable(L, -1)) {
        lua_rawgetfield(L, -1, "__backing");
        if (lua_istable(L, -1)) {
            lua_getfield(L, result_idx, "facade");
            lua_rawsetfield(L, -2, "__events_facade");
            bound = true;
        }
    }
    if (!bound) {
        // The new reference is not in the map yet, so it has to be freed here. A reload's older
        // reference stays with its entry.
        if (fresh) lua_unref(L, *fresh);
        return make_error(fmt::format(
            "component events: proxy backing unavailable to bind facade for '{}'", type));
    }
    // Recorded only once the facade is in place, so after a failed first setup the next attempt is
    // again a first setup.
    if (fresh) signals_by_instance()[instance_id] = *fresh;

    // What inspection requests show of this publisher: its declared events now; subscriptions
    // to events it no longer declares go.
    std::vector<std::string> names;
    for (const auto& [name, spec] : *schema)
        names.push_back(name);
    const auto entity_name = entity_cache_name_of(entity_id).value_or(std::string());
    std::vector<std::string> dropped;
    {
        // The inner scope ends this lock before the registry lock is taken, so the two are not
        // held together here.
        auto publishers = lock_event_publishers();
        auto& record = publishers.value[instance_id];
        // Counters of events still declared survive a reload; new events start cleared.
        std::map<std::string, EventStatistics> events;
        // If the record has hit and died and the schema now declares hit and spawn, hit keeps its
        // counters, spawn starts cleared, and died ends up in dropped.
        for (const auto& [name, spec] : *schema) {
            auto kept = record.events.find(name);
            events[name] = kept != record.events.end() ? kept->second : EventStatistics{};
            // The sync flag is always taken from the new schema, even when the counters are kept.
            events[name].sync = spec.sync;
        }
        // Has to read the old events before they are replaced by the move below.
        for (const auto& [name, statistics] : record.events)
            if (!events.count(name)) dropped.push_back(name);
        record.instance_id = instance_id;
        record.event_names = names;
        record.entity_id = entity_id;
        // A cached name stands until the cache has one again.
        if (!entity_name.empty() || record.entity_name.empty()) record.entity_name = entity_name;
        record.component_type = type;
        record.events = std::move(events);
    }
    if (!dropped.empty()) {
        auto registry = lock_event_registry();
        // Both the publisher and the event name must match, so subscriptions to an event of the
        // same name on another instance remain.
        std::erase_if(registry.value, [&](const auto& entry) {
            return entry.second.publisher_instance == instance_id &&
                   std::find(dropped.begin(), dropped.end(), entry.second.event_name) !=
                       dropped.end();
        });
    }
    return {};
}

}  // namespace vorn::scripting
