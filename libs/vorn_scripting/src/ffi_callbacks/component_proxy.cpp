/*
 * Handles reads and writes on component proxies from Luau, and builds the entity proxies that
 * scripts receive. A component's fields and its `__` metadata share one backing table, carried as
 * upvalue 1 of the closures here. A write runs through its refusals, is stored raw in the backing
 * table, then marks records and notifies the script; a read tries the built-in names before the
 * fields. The bodies report failure through their return value with the error on top of the stack,
 * and thin entry functions raise it once the body's locals are gone. Entity proxies come from the
 * prelude's Luau builder, or from a copied template once one has been learned for that builder.
 */
#include "vorn_scripting/script_host.hpp"
#include "vorn_scripting/ffi_callbacks/component_proxy.hpp"
#include "vorn_luau/luau_vm.hpp"

#include "vorn_scripting/context_queries.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/engine_callbacks/component_callbacks.hpp"
#include "vorn_scripting/ffi/asset_lookup.hpp"
#include "vorn_scripting/ffi_callbacks/asset_ref.hpp"
#include "vorn_scripting/ffi_callbacks/entity_cache.hpp"
#include "vorn_scripting/ffi_callbacks/field_kinds.hpp"
#include "vorn_scripting/ffi_callbacks/field_schema.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/ffi_callbacks/save_marks.hpp"
#include "vorn_scripting/ffi_callbacks/schema_tables.hpp"
#include "vorn_scripting/locks.hpp"
#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/commands/components.hpp"
#include "vorn_scripting/spawn_context.hpp"

#include "vorn_log/log.hpp"

#include <luau/api.hpp>
#include <luau/api_many.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace vorn::scripting {

namespace {

// The asset a field now holds: the envelope's "guid", else its "__ref"; empty for anything else.
std::string asset_reference_id(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TTABLE) return {};
    for (const char* field : {"guid", "__ref"}) {
        std::optional<std::string> text;
        // A "guid" that is not a string is passed over and "__ref" is tried next.
        if (lua_getfield(L, idx, field) == LUA_TSTRING) text = luau_read_string(L, -1);
        lua_pop(L, 1);
        if (text) return *text;
    }
    return {};
}

// Argument slots of the metamethods: a read receives the first two, a write all three.
constexpr int kProxy = 1, kKey = 2, kValue = 3;

// Reads without metamethods and leaves the stack as it was. A number is not converted: it gives
// nullopt, like a missing key.
std::optional<std::string> raw_string(lua_State* L, int table, const char* key) {
    std::optional<std::string> value;
    if (lua_rawgetfield(L, table, key) == LUA_TSTRING) value = luau_read_string(L, -1);
    lua_pop(L, 1);
    return value;
}

// Leftovers below the message are not cleaned up, since the entry function raises whatever is on
// top.
int refuse(lua_State* L, const std::string& message) {
    lua_pushlstring(L, message.data(), message.size());
    return 1;
}

// Leaves the value on the stack for the caller to pop. The type test comes first because
// lua_tolstring gives a null pointer for anything but strings and numbers.
std::string error_value_text(lua_State* L) {
    int type = lua_type(L, -1);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return "<unknown error>";
    size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    return utf8_lossy(std::string_view(s, len));
}

// The assignment body: 0 when complete, 1 with the refusal message on top.
int newindex_body(lua_State* L) {
    lua_checkstack(L, 20);
    const int backing = lua_upvalueindex(1);
    std::string label = component_label(L, backing);
    auto type_name = raw_string(L, backing, "__type_name");
    auto entity_id = raw_string(L, backing, "__entity_id");
    auto instance_id = raw_string(L, backing, "__instance_id");
    bool string_key = lua_type(L, kKey) == LUA_TSTRING;
    std::string key = string_key ? luau_read_string(L, kKey).value_or("") : std::string();

    // These checks cover string keys. Any other key goes straight to the raw store below, though
    // it can still trigger onPropertyChanged.
    if (string_key) {
        if (key == "events")
            return refuse(L, fmt::format("{}.events is read-only (component events)", label));
        if (auto reason = field_readonly_reason(L, backing, kKey, key))
            return refuse(L, fmt::format("{}.{} is {}", label, key, *reason));
        // The backing table keeps `__schema`, `__env`, `__entity_id` and the like beside the
        // fields, so a script write to such a key would change how later accesses behave.
        if (key.rfind("__", 0) == 0)
            return refuse(L, fmt::format("{}.{} is reserved (internal metadata key)", label, key));
        // The proxy is sealed only when `__schema` is a table; without one, undeclared names are
        // accepted.
        if (lua_rawgetfield(L, backing, "__schema") == LUA_TTABLE) {
            lua_pushvalue(L, kKey);
            bool declared = lua_rawget(L, -2) != LUA_TNIL;
            lua_pop(L, 2);
            if (!declared)
                return refuse(L, undeclared_field_error(
                                     L, backing, key, "declared field",
                                     " (sealed proxy — declare it in `public = { ... }` first)"));
        } else {
            lua_pop(L, 1);
        }

        if (entity_id && type_name) {
            // An owner of 0 lets the write through. With a nonzero owner, a local peer whose
            // identity is unknown is refused just like a different peer.
            if (auto sync = synced_entity_info(*entity_id);
                sync && (sync->flags & 1) && sync->owner_peer_id != 0) {
                auto local = local_peer_identity();
                if (!local || *local != sync->owner_peer_id) {
                    // Refused loudly: a write the script believes succeeded would silently diverge
                    // from every peer.
                    return refuse(
                        L,
                        fmt::format(
                            "[sync] write to {}.{} refused — entity '{}' is owned by peer {} "
                            "(local peer {}); only the owner may mutate a synced entity. Claim it "
                            "first via multiplayer.claimOwnership.",
                            *type_name, key, *entity_id, sync->owner_peer_id,
                            local ? fmt::format("Some({})", *local) : std::string("None")));
                }
            }
            lock_target::ComponentWrite target{*entity_id, *type_name};
            if (lock_is_set(target)) return refuse(L, lock_refusal_message(target));
        }

        if (key == "enabled") {
            // Luau truthiness applies: 0 and an empty string enable the component, nil and false
            // disable it.
            bool enabled = lua_toboolean(L, kValue) != 0;
            if (entity_id && type_name) {
                auto command =
                    ScriptComponentSetEnabled{*entity_id, *type_name, std::nullopt, enabled};
                // Outside a queue scope, and with callbacks present, the engine is asked at once
                // and its failure refuses the assignment. Otherwise the change is queued and the
                // assignment goes on.
                if (!in_queue_scope(L) && component_callbacks(L)) {
                    // Stored only when the engine took it, so the proxy never reports a state
                    // the component does not have.
                    if (auto done = vtable_component_set_enabled(L, *entity_id, *type_name,
                                                                 std::nullopt, enabled);
                        !done)
                        return refuse(
                            L, fmt::format(
                                   "[component.enabled] set_enabled failed for '{}' on '{}': {}",
                                   *type_name, *entity_id, done.error()));
                } else {
                    queue_script_mutation(L, ScriptMutationCommand(std::move(command)));
                }
            }
        } else {
            // The value is checked as the script wrote it, before the three normalizers run.
            // Whatever slot kValue holds after them is what gets constrained and stored.
            if (auto message = check_field_value(L, backing, key, kValue, label))
                return refuse(L, *message);
            normalize_entity_ref_value(L, backing, key, kValue);
            normalize_color_string_value(L, backing, key, kValue);
            normalize_vector_array_value(L, backing, key, kValue);
            // For an assetRef field listed in `__asset_fields`, the constraint runs in the branch
            // below, after the type expression has passed.
            if (field_kind_from_schema(L, backing, key) != "assetRef") {
                if (auto reason = check_declared_field_constraint(L, key))
                    return refuse(L, fmt::format("Component '{}': public.{}: {}",
                                                 type_name.value_or(""), key, *reason));
            }
        }

        // `__asset_fields` maps a field name to its asset type expression; a name without a string
        // entry skips this step.
        if (lua_rawgetfield(L, backing, "__asset_fields") == LUA_TTABLE) {
            lua_pushvalue(L, kKey);
            lua_rawget(L, -2);
            std::optional<std::string> expression;
            if (lua_type(L, -1) == LUA_TSTRING) expression = luau_read_string(L, -1);
            lua_pop(L, 2);
            if (expression) {
                if (auto checked = check_asset_type_expr(L, kValue, *expression, key, true);
                    !checked)
                    return refuse(L, checked.error());
                if (auto reason = check_declared_field_constraint(L, key))
                    return refuse(L, fmt::format("Component '{}': public.{}: {}",
                                                 type_name.value_or(""), key, *reason));
                // The new reference is bound before the wait is released, so an instance noted as
                // ready already has it. A value that is not a table binds an empty id.
                if (instance_id) {
                    bind_asset_field(scene_vfs(L).get(), *instance_id, key,
                                     asset_reference_id(L, kValue));
                    if (release_asset_field_wait(*instance_id, key))
                        note_asset_ready_instance(*instance_id);
                }
            }
        } else {
            lua_pop(L, 1);
        }

        // Struct and list fields can hold asset references deeper in the table. They are resolved
        // before the store, with a label such as "Door.panels" passed along as the path.
        if (lua_type(L, kValue) == LUA_TTABLE && !key.empty() && type_name && !type_name->empty()) {
            if (auto schema = component_schema_for(L, *type_name)) {
                auto field = schema->find(key);
                if (field != schema->end() &&
                    (field->second.kind == "struct" || field->second.kind == "list"))
                    resolve_nested_asset_refs(L, kValue, field->second,
                                              fmt::format("{}.{}", label, key));
            }
        }
    }

    // Drops everything the checks left behind, so that the old value pushed next lands exactly in
    // slot 4, the index the rest of this function relies on.
    lua_settop(L, kValue);
    lua_pushvalue(L, kKey);
    lua_rawget(L, backing);
    const int old_value = 4;
    lua_pushvalue(L, kKey);
    lua_pushvalue(L, kValue);
    lua_rawset(L, backing);

    // The write is recorded before the equality test below, so assigning an unchanged value still
    // counts as a field write and still marks the entity dirty.
    if (string_key) {
        if (instance_id) {
            record_synced_field_write(*instance_id, key);
            record_instance_field_write(*instance_id, key);
        }
        if (entity_id && !entity_id->empty()) {
            if (lua_rawgetfield(L, backing, "__env") == LUA_TTABLE &&
                lua_getfield(L, -1, "__scene_owner") == LUA_TSTRING) {
                auto owner = luau_read_string(L, -1).value_or("");
                if (!owner.empty()) mark_entity_dirty(owner, *entity_id);
            }
            // The short-circuited condition above may have pushed one value or two; setting the
            // top covers both cases.
            lua_settop(L, old_value);
        }
    }

    // Set while onPropertyChanged runs. A handler that assigns to its own component gets the value
    // stored but does not call itself again.
    lua_rawgetfield(L, backing, "__notifying");
    bool notifying = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
    lua_pop(L, 1);
    if (notifying) return 0;
    // Tables compare by identity, so assigning the same table back after editing its contents
    // stops here. A nil old value never counts as unchanged, so nil over nil goes on to notify.
    if (!lua_isnil(L, old_value) && lua_rawequal(L, old_value, kValue)) return 0;

    if (string_key && entity_id && (execute_depth(L) > 0 || is_game_mode_edit())) {
        // Edit mode wins over an execute call: the entity's layer is marked dirty. Outside edit
        // mode, the entity is noted only when the script origin is labelled "execute".
        if (is_game_mode_edit()) {
            if (auto layer = entity_scene_layer(*entity_id)) mark_entity_dirty(*layer, *entity_id);
        } else if (current_script_origin(L).label == "execute" && !entity_id->empty()) {
            note_play_authored_entity(*entity_id);
        }
    }

    if (lua_rawgetfield(L, backing, "__env") == LUA_TTABLE &&
        lua_getfield(L, -1, "onPropertyChanged") == LUA_TFUNCTION) {
        lua_pushboolean(L, 1);
        lua_rawsetfield(L, backing, "__notifying");
        lua_pushvalue(L, kKey);
        lua_pushvalue(L, kValue);
        lua_pushvalue(L, old_value);
        // The value is already stored, so an error in the handler is logged and the assignment
        // still succeeds.
        if (vorn::luau::guarded_pcall(L, 3, 0, 0) != LUA_OK) {
            VORN_WARN("[onPropertyChanged] error: {}", error_value_text(L));
            lua_pop(L, 1);
        }
        // Cleared on the error path as well; otherwise one failing handler would silence
        // notifications for this component from then on.
        lua_pushboolean(L, 0);
        lua_rawsetfield(L, backing, "__notifying");
    }
    lua_settop(L, old_value);
    return 0;
}

// ---- Member access ----

bool string_has_prefix(lua_State* L, int idx, std::string_view prefix) {
    size_t len = 0;
    const char* s = lua_tolstring(L, idx, &len);
    // substr clamps to the string's length, so text shorter than the prefix simply compares
    // unequal.
    return std::string_view(s, len).substr(0, prefix.size()) == prefix;
}

// Pushes the first result; -1 with the message (or error value) on top when it fails.
int index_body(lua_State* L);

// Returns 0 when slot 1 is the proxy this closure was made for, else 1 with a message on top.
// Identity is tested through `__backing` in the metatable. It matters because the methods take the
// type from the upvalue but read and write through slot 1: `a.getField(b, "hp")` would otherwise
// mix two components.
int check_instance_method_self(lua_State* L, const char* method) {
    lua_checkstack(L, 6);
    bool ok = false;
    if (lua_gettop(L) >= 1 && lua_type(L, 1) == LUA_TTABLE && lua_getmetatable(L, 1)) {
        lua_getfield(L, -1, "__backing");
        ok = lua_rawequal(L, -1, lua_upvalueindex(1)) != 0;
        lua_pop(L, 2);
    }
    if (ok) return 0;
    lua_pushstring(
        L, fmt::format("{0}: call as ref:{0}(...) — instance methods take ':'", method).c_str());
    return 1;
}

enum class FieldAccess { Public, Private, Undeclared };
// The public schema is asked first, so a name present in both sets counts as public.
FieldAccess classify_field(lua_State* L, const std::string& type, const std::string& name) {
    if (auto schema = component_schema_for(L, type); schema && schema->count(name))
        return FieldAccess::Public;
    if (is_private_field(L, type, name)) return FieldAccess::Private;
    return FieldAccess::Undeclared;
}

// Builds a fresh array of descriptions, one per field. An unknown type gives an empty array rather
// than an error.
int fields_body(lua_State* L) {
    if (check_instance_method_self(L, "fields")) return -1;
    std::string type = raw_string(L, lua_upvalueindex(1), "__type_name").value_or("");
    struct Row {
        std::string name;
        bool is_public;
        // Points into the two schema copies below, which therefore have to stay alive and
        // unmodified until the rows are written out.
        const FieldSpec* spec;
    };
    auto public_fields = component_schema_for(L, type).value_or(ComponentSchema{});
    auto private_fields = private_fields_of(L, type).value_or(ComponentSchema{});
    std::vector<Row> rows;
    for (const auto& [name, spec] : public_fields)
        rows.push_back({name, true, &spec});
    for (const auto& [name, spec] : private_fields)
        rows.push_back({name, false, &spec});
    // Public fields come first, each group by name: public `speed` and `armor` with private `ammo`
    // list as armor, speed, ammo.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.is_public != b.is_public) return a.is_public;
        return a.name < b.name;
    });
    lua_createtable(L, static_cast<int>(rows.size()), 0);
    int i = 0;
    for (const auto& row : rows) {
        lua_createtable(L, 0, 5);
        lua_pushlstring(L, row.name.data(), row.name.size());
        lua_setfield(L, -2, "name");
        lua_pushstring(L, row.is_public ? "public" : "private");
        lua_setfield(L, -2, "access");
        lua_pushlstring(L, row.spec->kind.data(), row.spec->kind.size());
        lua_setfield(L, -2, "kind");
        lua_pushboolean(L, row.spec->sync);
        lua_setfield(L, -2, "sync");
        lua_pushboolean(L, row.spec->serialized);
        lua_setfield(L, -2, "serialized");
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

// getField and setField share everything but the final read or write.
int field_method_body(lua_State* L, bool write) {
    const char* method = write ? "setField" : "getField";
    if (check_instance_method_self(L, method)) return -1;
    if (lua_type(L, 2) != LUA_TSTRING) {
        lua_pushstring(L, fmt::format("{}: name must be a string, got {}",
                                      write ? "setField(name, value)" : "getField(name)",
                                      lua_type_display_name(lua_type(L, 2)))
                              .c_str());
        return -1;
    }
    // Fixes the argument count: extra arguments are dropped and a missing value becomes nil, so
    // `setField("hp")` assigns nil.
    lua_settop(L, write ? 3 : 2);
    const int backing = lua_upvalueindex(1);
    std::string type = raw_string(L, backing, "__type_name").value_or("");
    std::string name = luau_read_string(L, 2).value_or("");
    auto undeclared = [&] {
        lua_pushstring(L, fmt::format("{}('{}'): '{}' declares no such field", method, name,
                                      component_name_owned(type))
                              .c_str());
        return -1;
    };
    switch (classify_field(L, type, name)) {
        case FieldAccess::Public:
            // Uses lua_settable and lua_gettable rather than raw access, so the proxy's
            // metamethods run and setField is refused wherever a plain assignment would be.
            if (write) {
                lua_pushvalue(L, 2);
                lua_pushvalue(L, 3);
                lua_settable(L, 1);
                return 0;
            }
            lua_pushvalue(L, 2);
            lua_gettable(L, 1);
            return 1;
        case FieldAccess::Private:
            // Private values live in the `private` table of the script's environment, not in the
            // backing table, so the write checks of newindex_body do not apply to them. Without
            // that table the field is reported as undeclared.
            if (lua_rawgetfield(L, backing, "__env") == LUA_TTABLE &&
                lua_getfield(L, -1, "private") == LUA_TTABLE) {
                lua_pushvalue(L, 2);
                if (write) {
                    lua_pushvalue(L, 3);
                    lua_settable(L, -3);
                    return 0;
                }
                lua_gettable(L, -2);
                return 1;
            }
            return undeclared();
        case FieldAccess::Undeclared:
            return undeclared();
    }
    return undeclared();
}

int fields_entry(lua_State* L) {
    int n = fields_body(L);
    if (n < 0) raise_lua_error(L);
    return n;
}
int get_field_entry(lua_State* L) {
    int n = field_method_body(L, false);
    if (n < 0) raise_lua_error(L);
    return n;
}
int set_field_entry(lua_State* L) {
    int n = field_method_body(L, true);
    if (n < 0) raise_lua_error(L);
    return 0;
}

// Upvalue indices refer to the C function now running, so this works only beneath a closure whose
// upvalue 1 is the backing table.
void push_raw(lua_State* L, const char* key) {
    lua_rawgetfield(L, lua_upvalueindex(1), key);
}

// Precedence is fixed by the order of the tests: shortcuts, methods, `entity`, `__` names, then
// fields. A field sharing a name with one of the earlier groups is not reached by a plain read.
int index_body(lua_State* L) {
    lua_checkstack(L, 12);
    const int backing = lua_upvalueindex(1);
    // A missing non-string key reads as nil, unlike an undeclared string key, which is an error.
    if (lua_type(L, kKey) != LUA_TSTRING) {
        lua_pushvalue(L, kKey);
        lua_rawget(L, backing);
        return 1;
    }
    std::string key = luau_read_string(L, kKey).value_or("");
    // Searched before the `__` branch because `__type` is an alias too: it reads `__label`, while
    // `type` reads `__type_name`.
    static const std::pair<std::string_view, const char*> shortcuts[] = {
        {"data", "__data"},
        {"type", "__type_name"},
        {"__type", "__label"},
        {"enabled", "enabled"},
        {"events", "__events_facade"},
        {"entityId", "__entity_id"},
        {"instanceId", "__instance_id"}};
    for (const auto& [name, backing_key] : shortcuts) {
        if (key == name) {
            push_raw(L, backing_key);
            return 1;
        }
    }
    if (key == "fields" || key == "getField" || key == "setField") {
        // A new closure is made on every read, with the backing table as its upvalue so
        // check_instance_method_self can recognise the proxy.
        lua_pushvalue(L, backing);
        if (key == "fields")
            lua_pushcclosurek(L, fields_entry, "fields", 1, nullptr);
        else if (key == "getField")
            lua_pushcclosurek(L, get_field_entry, "getField", 1, nullptr);
        else
            lua_pushcclosurek(L, set_field_entry, "setField", 1, nullptr);
        return 1;
    }
    // The proxy is cached in `__entity_proxy` after the first successful call. A missing `entity`
    // global or a failed call reads as nil and is not cached, so the next read tries again.
    if (key == "entity") {
        push_raw(L, "__entity_proxy");
        if (!lua_isnil(L, -1)) return 1;
        lua_pop(L, 1);
        if (lua_getglobal(L, "entity") == LUA_TNIL) return 1;
        push_raw(L, "__entity_id");
        if (vorn::luau::guarded_pcall(L, 1, 1, 0) != LUA_OK) {
            lua_pop(L, 1);
            lua_pushnil(L);
            return 1;
        }
        lua_pushvalue(L, -1);
        lua_rawsetfield(L, backing, "__entity_proxy");
        return 1;
    }
    if (key.rfind("__", 0) == 0) {
        lua_pushvalue(L, kKey);
        lua_rawget(L, backing);
        return 1;
    }

    lua_pushvalue(L, kKey);
    int type = lua_rawget(L, backing);
    int value = lua_gettop(L);
    // Three outcomes for an absent value: a declared field is nil, a function of that name in the
    // script environment is returned as a method, and anything else is an error.
    if (type == LUA_TNIL) {
        if (lua_rawgetfield(L, backing, "__schema") == LUA_TTABLE) {
            lua_pushvalue(L, kKey);
            bool declared = lua_rawget(L, -2) != LUA_TNIL;
            lua_pop(L, 2);
            if (declared) {
                lua_pushnil(L);
                return 1;
            }
        } else {
            lua_pop(L, 1);
        }
        if (lua_rawgetfield(L, backing, "__env") == LUA_TTABLE) {
            lua_pushvalue(L, kKey);
            if (lua_rawget(L, -2) == LUA_TFUNCTION) return 1;
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        auto message = undeclared_field_error(L, backing, key, "field", "");
        lua_pushlstring(L, message.data(), message.size());
        return -1;
    }
    if (type == LUA_TSTRING) {
        // A computed field stores a marker string, and the whole string is the key of its function
        // in the registry table. The function receives the proxy and its error becomes the read's
        // error. With no function registered, the marker itself is returned.
        if (string_has_prefix(L, value, kComputedMarkerPrefix)) {
            if (lua_rawgetfield(L, LUA_REGISTRYINDEX, "__vorn_computed_registry__") != LUA_TTABLE) {
                lua_settop(L, value);
                return 1;
            }
            lua_pushvalue(L, value);
            if (lua_rawget(L, -2) != LUA_TFUNCTION) {
                lua_settop(L, value);
                return 1;
            }
            lua_pushvalue(L, kProxy);
            if (vorn::luau::guarded_pcall(L, 1, 1, 0) != LUA_OK) return -1;
            return 1;
        }
        // An entity reference is stored as id text. An empty id reads as nil, and if no proxy can
        // be built the script gets the id text instead.
        if (field_kind_from_schema(L, backing, key) == "entityRef") {
            auto id = luau_read_string(L, value).value_or("");
            if (id.empty()) {
                lua_pushnil(L);
                return 1;
            }
            if (push_entity_proxy(L, id)) return 1;
            auto text = cstring_or_empty_logged(id);
            lua_pushlstring(L, text.data(), text.size());
            return 1;
        }
        return 1;
    }
    if (type == LUA_TTABLE) {
        // A table that already has a metatable is returned as is, which also spares asset
        // references the kind lookup after their first read.
        if (lua_getmetatable(L, value)) {
            lua_pop(L, 1);
            return 1;
        }
        bool asset_kind = false;
        if (lua_rawgetfield(L, backing, "__field_kinds") == LUA_TTABLE) {
            lua_pushvalue(L, kKey);
            if (lua_rawget(L, -2) == LUA_TTABLE && lua_getfield(L, -1, "kind") == LUA_TSTRING) {
                auto kind = luau_read_string(L, -1);
                asset_kind = kind == "assetRef" || kind == "resource";
            }
        }
        lua_settop(L, value);
        // Whatever the attach call leaves on top is stored back raw, so no write check or
        // notification runs for this read.
        if (asset_kind) {
            attach_asset_ref_metatable(L);
            lua_pushvalue(L, kKey);
            lua_pushvalue(L, -2);
            lua_rawset(L, backing);
        }
        return 1;
    }
    return 1;
}

}  // namespace

// By the time the error is raised, newindex_body has returned and its strings have been destroyed.
int component_proxy_newindex_entry(lua_State* L) {
    if (newindex_body(L)) raise_lua_error(L);
    return 0;
}

int component_proxy_index_entry(lua_State* L) {
    int n = index_body(L);
    if (n < 0) raise_lua_error(L);
    return 1;
}

namespace {

// The builtin prelude's builder makes every proxy alike: a table holding the id under `id` and
// `__id` under the prelude's one proxy metatable. Once that builder has made one, its proxies are
// made here as copies of that one with the id put in, so table, keys, layout and metatable are
// the builder's own, sparing a protected Luau call per entity. Any other builder, and every id
// the prelude's builder would refuse (the empty one), still goes through the call.
constexpr std::string_view kPreludeChunk = "@builtin::modules.prelude";
// The first four slots are the record lua_clonetablewhen reads.
enum ProxyShapeSlot {
    kShapeBuilder = 1,
    kShapeTemplate,
    kShapeTemplateId,  // the id the template holds, for the copies to put theirs in its place
    kShapeBuilderName,
    kShapeIdKey,
    kShapeAliasKey
};

// Pushes this VM's record of the prelude builder's proxies, made empty on first use. It keeps the
// names it reads as strings of this VM: a read by C name hashes and looks the name up among the
// VM's strings again, on every proxy.
const char kProxyShapeTag = 0;

// The tag's address is the key and its value is never read. The address is shared by the process,
// but each VM has its own registry and so its own record.
void* proxy_shape_key() {
    return const_cast<char*>(&kProxyShapeTag);
}

// Leaves the record on top in both cases. The builder and template slots stay nil until
// learn_proxy_shape fills them.
void push_proxy_shape(lua_State* L) {
    void* key = proxy_shape_key();
    lua_pushlightuserdata(L, key);
    if (lua_rawget(L, LUA_REGISTRYINDEX) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_createtable(L, 6, 0);
    lua_pushliteral(L, "__build_entity_proxy");
    lua_rawseti(L, -2, kShapeBuilderName);
    lua_pushliteral(L, "id");
    lua_rawseti(L, -2, kShapeIdKey);
    lua_pushliteral(L, "__id");
    lua_rawseti(L, -2, kShapeAliasKey);
    lua_pushlightuserdata(L, key);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

bool from_prelude_chunk(lua_State* L, int function) {
    lua_Debug ar{};
    lua_pushvalue(L, function);
    // With a negative level, Luau's lua_getinfo inspects the function at that stack index instead
    // of a call frame, hence the copy pushed on top.
    const bool found = lua_getinfo(L, -1, "s", &ar) != 0;
    lua_pop(L, 1);
    return found && ar.source != nullptr && std::string_view(ar.source) == kPreludeChunk;
}

// Keeps a copy of the proxy at `proxy` as the template of the builder's proxies when it has the
// prelude's shape for the id at `id`: exactly the keys `id` and `__id`, both the id, and a
// metatable.
void learn_proxy_shape(lua_State* L, int shape, int builder, int proxy, int id) {
    const int top = lua_gettop(L);
    if (lua_type(L, proxy) != LUA_TTABLE || !lua_getmetatable(L, proxy)) return;
    lua_pop(L, 1);
    int keys = 0;
    bool alike = true;
    lua_pushnil(L);
    while (lua_next(L, proxy) != 0) {
        // With both names pushed, the entry's key is at -4 and its value at -3. Popping three
        // leaves the key in place for lua_next.
        lua_rawgeti(L, shape, kShapeIdKey);
        lua_rawgeti(L, shape, kShapeAliasKey);
        alike = (lua_rawequal(L, -4, -2) || lua_rawequal(L, -4, -1)) && lua_rawequal(L, -3, id);
        lua_pop(L, 3);  // both keys and the value
        ++keys;
        if (!alike) break;
    }
    lua_settop(L, top);
    // The count catches a missing key: a table with just `id` matches on its one entry but stops
    // at 1. A third key already fails the comparison in the loop.
    if (!alike || keys != 2) return;
    lua_pushvalue(L, builder);
    lua_rawseti(L, shape, kShapeBuilder);
    lua_pushvalue(L, id);
    lua_rawseti(L, shape, kShapeTemplateId);
    // The template is a separate clone, so a script that later changes the first proxy does not
    // alter the copies made after it.
    lua_clonetable(L, proxy);
    lua_rawseti(L, shape, kShapeTemplate);
}

// `given_id` is the stack index of the id as a Luau string, or 0 to push `entity_id`.
Result<void> build_entity_proxy(lua_State* L, std::string_view entity_id, int given_id) {
    lua_checkstack(L, 8);
    push_proxy_shape(L);
    const int shape = lua_gettop(L);
    // While the global builder is the one the template came from, the copy takes one call.
    // Everything else (an id the builder would refuse, another builder, none) goes the long way.
    if (!entity_id.empty() && entity_id.find('\0') == std::string_view::npos) {
        // An id passed as a view is pushed just above the record, since the copy call needs it as
        // a stack value.
        int id = given_id;
        if (id == 0) {
            lua_pushlstring(L, entity_id.data(), entity_id.size());
            id = shape + 1;
        }
        if (lua_clonetablewhen(L, shape, id) != 0) {
            // Moves the copy into the record's slot and drops the rest, leaving one new value for
            // the caller.
            lua_replace(L, shape);
            lua_settop(L, shape);
            return {};
        }
        lua_settop(L, shape);
    }
    lua_rawgeti(L, shape, kShapeBuilderName);
    if (lua_gettable(L, LUA_GLOBALSINDEX) != LUA_TFUNCTION) {
        lua_pop(L, 2);
        return make_error(
            "push_entity_proxy: _G.__build_entity_proxy not installed. The prelude "
            "(src/lua/lib/modules/prelude.luau) must be required before any entity proxy is built. "
            "Check "
            "engine.log for prelude require errors.");
    }
    // Checked in place: every spawn builds a proxy, and the id needs no copy to be pushed.
    if (entity_id.find('\0') != std::string_view::npos) {
        lua_pop(L, 2);
        return make_error("entity_id CString failed");
    }
    const int builder = shape + 1;
    // The slot is nil before anything has been learned, and nil never equals the builder function,
    // so `known` is then false.
    lua_rawgeti(L, shape, kShapeBuilder);
    const bool known = lua_rawequal(L, -1, builder) != 0;
    lua_pop(L, 1);
    if (given_id != 0)
        lua_pushvalue(L, given_id);
    else
        lua_pushlstring(L, entity_id.data(), entity_id.size());
    const int id = builder + 1;
    if (known && !entity_id.empty()) {
        lua_rawgeti(L, shape, kShapeTemplate);
        lua_rawgeti(L, shape, kShapeTemplateId);
        lua_clonetablewith(L, -2, -1, id);
        lua_replace(L, shape);
        lua_settop(L, shape);
        return {};
    }
    // Only a builder from the prelude chunk can supply a template. A replacement installed by
    // other code is called for each proxy, whatever its results look like.
    const bool learn = !known && from_prelude_chunk(L, builder);
    // The call consumes its function and argument, so copies are passed and the originals stay in
    // their slots for learn_proxy_shape.
    lua_pushvalue(L, builder);
    lua_pushvalue(L, id);
    if (vorn::luau::guarded_pcall(L, 1, 1, 0) != LUA_OK) {
        std::string message = lua_type(L, -1) == LUA_TSTRING ? luau_read_string(L, -1).value_or("")
                                                             : "__build_entity_proxy failed";
        lua_settop(L, shape - 1);
        return make_error(std::move(message));
    }
    // Runs before the proxy is moved down, while the record, builder and id still occupy the slots
    // it is given.
    if (learn) learn_proxy_shape(L, shape, builder, lua_gettop(L), id);
    lua_replace(L, shape);
    lua_settop(L, shape);
    return {};
}

}  // namespace

Result<void> push_entity_proxy(lua_State* L, std::string_view entity_id) {
    return build_entity_proxy(L, entity_id, 0);
}

Result<void> push_entity_proxy_at(lua_State* L, int id_index) {
    // Every spawn comes here: once the record exists, the copy takes this one call (pushing
    // nothing otherwise, so the index still names the id below).
    if (lua_clonetablewhenkeyed(L, proxy_shape_key(), id_index) != 0) return {};
    // build_entity_proxy pushes values before it uses the index, so a relative one would end up
    // naming another slot.
    id_index = lua_absindex(L, id_index);
    // Numbers are refused here because lua_tolstring would convert one in place and change the
    // caller's stack value.
    if (lua_type(L, id_index) != LUA_TSTRING) return make_error("entity_id is not a string");
    std::size_t length = 0;
    const char* text = lua_tolstring(L, id_index, &length);
    // The view borrows the Luau string's memory, which stays valid because the string remains at
    // id_index during the call.
    return build_entity_proxy(L, std::string_view(text, length), id_index);
}

}  // namespace vorn::scripting
