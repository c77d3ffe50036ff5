/*
 * Backs two sets of Lua functions, one for reading and changing entities and their components, the
 * other for entity locks. Writes that concern the world are queued as mutations, and what was
 * asked for is also put at once into a pending note, a mirror or a shared set, so that later reads
 * in the same frame can take it into account. Checks that can raise a Lua error come before a
 * function notes or queues its change, so a refused call leaves nothing half done. Component
 * access goes through a table built per entity, whose closures carry the entity id and split the
 * work between engine components and script components. The two builder functions near the end
 * pair each C function with its Lua name, signature and description.
 */
#include "vorn_scripting/ffi_callbacks/native_entity_table.hpp"
#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/component_instances.hpp"
#include "vorn_scripting/context_queries.hpp"
#include "vorn_scripting/engine_callbacks/reflect_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/transform_callbacks.hpp"
#include "vorn_scripting/entity_marks.hpp"
#include "vorn_scripting/ffi_callbacks/component_modules.hpp"
#include "vorn_scripting/ffi_callbacks/component_proxy.hpp"
#include "vorn_scripting/ffi_callbacks/component_source.hpp"
#include "vorn_scripting/ffi_callbacks/entity_world.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/ffi_callbacks/require_keys.hpp"
#include "vorn_scripting/ffi_callbacks/sync_capture.hpp"
#include "vorn_scripting/locks.hpp"
#include "vorn_scripting/lua_pull.hpp"
#include "vorn_scripting/lua_push.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/commands/components.hpp"
#include "vorn_scripting/commands/entity.hpp"
#include "vorn_scripting/thread_state.hpp"

#include "vorn_reflect/component_registry.hpp"

#include <luau/api.hpp>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vorn::scripting {

namespace {

// Returned by reference so that install_entity_bounds_service can assign to it. Being
// thread_local, a replacement is seen only by the thread that installs it; other threads keep
// starting from measure_entity_bounds.
EntityBoundsService& bounds_service() {
    thread_local EntityBoundsService service = measure_entity_bounds;
    return service;
}

void native_entity_table_push_text(lua_State* L, std::string_view text) {
    // The length is passed along because a string_view need not end in a zero byte, and text that
    // contains zero bytes arrives whole.
    lua_pushlstring(L, text.data(), text.size());
}

using tables::capped_text_arg;

// An id given as text or as an entity proxy (its `id`, else `__id`).
std::optional<std::string> native_entity_table_entity_ref(lua_State* L, int idx) {
    // The exact type is tested, so a missing or boolean argument falls through to nullopt, and the
    // caller decides on the error.
    if (lua_type(L, idx) == LUA_TSTRING || lua_type(L, idx) == LUA_TNUMBER)
        return pull_string_with_cap(L, idx, DEFAULT_STRING_CAP);
    if (lua_type(L, idx) != LUA_TTABLE) return std::nullopt;
    idx = lua_absindex(L, idx);
    // lua_getfield honours __index, so a proxy may compute its id instead of storing it. Only a
    // string counts: a table whose `id` is absent or a number is asked for `__id` next, and
    // nullopt comes back when neither holds a string.
    for (const char* key : {"id", "__id"}) {
        lua_getfield(L, idx, key);
        auto id = lua_type(L, -1) == LUA_TSTRING ? pull_string_with_cap(L, -1, DEFAULT_STRING_CAP)
                                                 : std::nullopt;
        // Popped before the early return below, so the caller's stack is the same height on both
        // ways out.
        lua_pop(L, 1);
        if (id) return id;
    }
    return std::nullopt;
}

bool bool_arg(lua_State* L, int idx) {
    return lua_toboolean(L, idx) != 0;
}

// keepWorldTransform of an options table; true unless set to false.
bool keep_world_option(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TTABLE) return true;
    lua_getfield(L, idx, "keepWorldTransform");
    // Only the boolean false switches the option off. A missing field, 0 or the string "false" all
    // leave it on.
    bool keep = !(lua_type(L, -1) == LUA_TBOOLEAN && !lua_toboolean(L, -1));
    lua_pop(L, 1);
    return keep;
}

vorn::reflect::JsonValue json(nlohmann::json value) {
    return vorn::reflect::JsonValue(std::move(value));
}

// Notes the component as present before queueing the insert. native_component_present asks that
// note first, so `has` answers true in the same frame although the world has not changed yet.
// Scripted components don't come through here: they are queued as ScriptComponentAdd by sub_add.
void insert_native(lua_State* L, const std::string& id, const std::string& component,
                   nlohmann::json value) {
    note_pending_component(id, component, true);
    queue_script_mutation(L, ScriptMutationCommand(NativeInsert{id, component, std::nullopt,
                                                                json(std::move(value))}));
}

// Counterpart of insert_native: the note says absent, which hides the component from same-frame
// lookups while the world may still list it.
void remove_native(lua_State* L, const std::string& id, const std::string& component) {
    note_pending_component(id, component, false);
    queue_script_mutation(L, ScriptMutationCommand(NativeRemove{id, component}));
}

bool entity_synced(std::string_view id) {
    // Three sources are asked in order: the sync records, the entity's row, then the SyncEntity
    // component. A boolean `synced` field settles the answer even when it is false, so the
    // component is only looked at if the field is missing or is not a boolean.
    if (synced_entity_info(id)) return true;
    if (auto synced = entity_row_field(id, "synced"); synced && synced->as_bool())
        return *synced->as_bool();
    return entity_has_component(id, "SyncEntity");
}

// Returns 0 when no owner is known. The sync record wins over the row field, and a field value of
// zero or less also counts as no owner, which keeps negative numbers out of the cast to an
// unsigned type.
std::uint64_t entity_owner(std::string_view id) {
    if (auto info = synced_entity_info(id)) return info->owner_peer_id;
    if (auto owner = entity_row_field(id, "owner");
        owner && owner->as_number() && *owner->as_number() > 0)
        return static_cast<std::uint64_t>(*owner->as_number());
    return 0;
}

// A synced entity with enforced ownership may only be changed by its owner.
std::optional<std::string> foreign_owner_refusal(std::string_view id, std::string_view what) {
    auto info = synced_entity_info(id);
    // Bit 0 of the flags is the enforcement bit. Without a sync record, without that bit or with
    // owner 0 there is nobody to protect the entity for, and nullopt means the change may go on.
    if (!info || !(info->flags & 1) || info->owner_peer_id == 0) return std::nullopt;
    auto local = local_peer_identity();
    // With owner 7, local peer 7 passes and local peer 3 gets the message. A process with no peer
    // identity is refused as well, and the message then shows its local peer as "none".
    if (local && *local == info->owner_peer_id) return std::nullopt;
    return fmt::format(
        "[sync] {} on '{}' refused — entity is owned by peer {} (local peer {}); only the owner "
        "may "
        "change a synced entity",
        what, id, info->owner_peer_id, local ? fmt::format("{}", *local) : std::string("none"));
}

// ---- __native_entity ----

int ne_name(lua_State* L) {
    native_entity_table_push_text(L, entity_display_name(capped_text_arg(L, 1)));
    return 1;
}

// Looks at the entity's own mark only; ne_temporary_in_hierarchy also considers the ancestors. The
// set it reads is the one ne_set_temporary updates directly, so a change shows at once.
int ne_temporary(lua_State* L) {
    lua_pushboolean(L, temporary_entities().contains(capped_text_arg(L, 1)));
    return 1;
}

int ne_current_entity(lua_State* L) {
    const auto& current = current_instance(L);
    // An instance with an empty entity id is treated like no instance at all, so Lua gets nil and
    // never an empty string.
    if (current && !current->entity_id.empty())
        native_entity_table_push_text(L, current->entity_id);
    else
        lua_pushnil(L);
    return 1;
}

int ne_current_instance(lua_State* L) {
    const auto& current = current_instance(L);
    if (current && !current->instance_id.empty())
        native_entity_table_push_text(L, current->instance_id);
    else
        lua_pushnil(L);
    return 1;
}

int ne_mark_destroy_observed(lua_State*) {
    mark_destroy_signals_observed();
    return 0;
}

// Ids without an entry yield the fallback. The fallback must be the same name as the first allowed
// value in the matching set_record call, because that function stores a default by erasing the
// entry.
template <class Map>
std::string record_or(const Map& map, const std::string& id, const char* fallback) {
    auto found = map.find(id);
    return found == map.end() ? fallback : found->second;
}

int ne_origin(lua_State* L) {
    native_entity_table_push_text(L, entity_origin(capped_text_arg(L, 1)).value_or("unknown"));
    return 1;
}

int ne_participation(lua_State* L) {
    native_entity_table_push_text(
        L, record_or(entity_participation(), capped_text_arg(L, 1), "WorldEntity"));
    return 1;
}

int ne_network_scope(lua_State* L) {
    native_entity_table_push_text(
        L, record_or(entity_network_scopes(), capped_text_arg(L, 1), "Replicated"));
    return 1;
}

// Walks the entity and its ancestors; a parent cycle in bad data ends the walk.
template <class Pred>
bool any_in_chain(const std::string& id, Pred pred) {
    std::set<std::string> seen;
    std::optional<std::string> current = id;
    // With parents A to B and B to A, the walk tests A, then B, then fails to insert A a second
    // time and stops with false. The entity itself is tested before its ancestors, and a match
    // ends the walk early.
    while (current && seen.insert(*current).second) {
        if (pred(*current)) return true;
        current = scripted_parent_id(*current);
    }
    return false;
}

int ne_temporary_in_hierarchy(lua_State* L) {
    const auto& temporary = temporary_entities();
    lua_pushboolean(L, any_in_chain(capped_text_arg(L, 1),
                                    [&](const std::string& id) { return temporary.contains(id); }));
    return 1;
}

int ne_active(lua_State* L) {
    lua_pushboolean(L, entity_active(capped_text_arg(L, 1)));
    return 1;
}

int ne_active_in_hierarchy(lua_State* L) {
    // Searches for one inactive link and negates the result, so a single disabled ancestor is
    // enough to make the answer false.
    lua_pushboolean(L, !any_in_chain(capped_text_arg(L, 1),
                                     [](const std::string& id) { return !entity_active(id); }));
    return 1;
}

int ne_synced(lua_State* L) {
    lua_pushboolean(L, entity_synced(capped_text_arg(L, 1)));
    return 1;
}

int ne_is_local(lua_State* L) {
    const std::string id = capped_text_arg(L, 1);
    // An unsynced entity is local to everyone, and so is a synced one without a known owner. If an
    // owner is known but this process has no peer identity, the answer is false.
    bool local = true;
    if (entity_synced(id)) {
        const std::uint64_t owner = entity_owner(id);
        auto me = local_peer_identity();
        local = owner == 0 || (me && *me == owner);
    }
    lua_pushboolean(L, local);
    return 1;
}

int ne_owner(lua_State* L) {
    const std::string id = capped_text_arg(L, 1);
    // Lua numbers are doubles, so peer ids are exact up to 2^53. An unsynced entity reports 0 even
    // if its row still names an owner.
    lua_pushnumber(L, entity_synced(id) ? static_cast<double>(entity_owner(id)) : 0.0);
    return 1;
}

// SyncEntity and SyncExclude are opposite marks, so each switch inserts one and removes the other.
// Changing only one of them could leave an entity carrying both.
int ne_set_synced(lua_State* L) {
    const std::string id = capped_text_arg(L, 1);
    if (bool_arg(L, 2)) {
        insert_native(L, id, "SyncEntity", nlohmann::json::object());
        remove_native(L, id, "SyncExclude");
    } else {
        remove_native(L, id, "SyncEntity");
        insert_native(L, id, "SyncExclude", nlohmann::json::object());
    }
    return 0;
}

// Only the shared set is changed here; no mutation is queued. Setting a mark twice or clearing one
// that is absent has no further effect.
int ne_set_session_scoped(lua_State* L) {
    const std::string id = capped_text_arg(L, 1);
    if (bool_arg(L, 2))
        session_scoped_entities().insert(id);
    else
        session_scoped_entities().erase(id);
    return 0;
}

// The mark lives in two places that must move together: the set, which the temporary queries read,
// and the Temporary component, which reaches the world through the queue.
int ne_set_temporary(lua_State* L) {
    const std::string id = capped_text_arg(L, 1);
    if (bool_arg(L, 2)) {
        temporary_entities().insert(id);
        insert_native(L, id, "Temporary", nlohmann::json::object());
    } else {
        temporary_entities().erase(id);
        remove_native(L, id, "Temporary");
    }
    return 0;
}

// Empty or the default value clears the record.
void set_record(lua_State* L, std::map<std::string, std::string>& map, const char* what,
                std::initializer_list<const char*> allowed) {
    // The first name in `allowed` is the default, so the order of the list matters. For the
    // network scope, "" and "Replicated" erase the entry, "OwnerOnly" is stored, and "Foo" raises
    // an error that lists the three names.
    const std::string id = capped_text_arg(L, 1);
    const std::string value = capped_text_arg(L, 2);
    bool known = value.empty();
    for (const char* name : allowed)
        known = known || value == name;
    if (!known) {
        std::string names;
        for (const char* name : allowed)
            names += fmt::format("{}'{}'", names.empty() ? "" : ", ", name);
        // raise_lua_message does not return, so an unknown value never reaches the map below.
        raise_lua_message(L, fmt::format("__native_entity.{}: unknown value '{}' (expected {})",
                                         what, value, names));
    }
    if (value.empty() || value == *allowed.begin())
        map.erase(id);
    else
        map[id] = value;
}

int ne_set_participation(lua_State* L) {
    set_record(L, entity_participation(), "setParticipation",
               {"WorldEntity", "PrototypeOnly", "EditorOnly", "RuntimeOnly"});
    return 0;
}

int ne_set_network_scope(lua_State* L) {
    set_record(L, entity_network_scopes(), "setNetworkScope",
               {"Replicated", "OwnerOnly", "AuthorityOnly"});
    return 0;
}

int ne_set_active(lua_State* L) {
    const std::string id = capped_text_arg(L, 1);
    // The new state goes to three places: the pending note, the flag that gates instance updates,
    // and the Active component queued for the world. Leaving one out would let them disagree about
    // the entity.
    const bool active = bool_arg(L, 2);
    note_pending_active(id, active);
    // The component runtime gates instance updates on this flag.
    set_entity_self_active(id, active);
    // Disabling keeps the Active component and writes enabled = false into it; the component is
    // not removed in either direction.
    insert_native(L, id, "Active", nlohmann::json{{"enabled", active}});
    return 0;
}

int ne_render_layer(lua_State* L) {
    const std::string id = capped_text_arg(L, 1);
    // Starts from the default mask, so an entity without a numeric renderLayer field reports 1.
    // This must agree with ne_set_render_layer, which stores a mask of 1 by removing the
    // component.
    double mask = 1;
    if (auto value = entity_row_field(id, "renderLayer"); value && value->as_number())
        mask = *value->as_number();
    lua_pushnumber(L, mask);
    return 1;
}

int ne_set_render_layer(lua_State* L) {
    const std::string id = capped_text_arg(L, 1);
    const double mask = lua_tonumber(L, 2);
    // The checks make the later cast to uint32_t exact. 4294967295 passes, while 2.5, -1,
    // 4294967296, NaN and infinity are refused. Converting a double outside the target range would
    // be undefined behaviour in C++.
    if (!std::isfinite(mask) || mask < 0 || mask > 4294967295.0 || std::trunc(mask) != mask)
        raise_lua_message(L, fmt::format("__native_entity.setRenderLayer: mask must be a whole "
                                         "number from 0 to 2^32-1, got {}",
                                         mask));
    // The default layer is expressed by having no RenderLayer component, so that going back to 1
    // leaves no trace of an override.
    if (mask == 1)
        remove_native(L, id, "RenderLayer");
    else
        insert_native(L, id, "RenderLayer",
                      nlohmann::json{{"mask", static_cast<std::uint32_t>(mask)}});
    return 0;
}

// Writes the flag to the entity and to each descendant, so an entity with three descendants queues
// four inserts. The flag is written outright and nothing remembers the earlier one: showing a
// parent also shows a child that had been hidden on its own.
void set_visible_subtree(lua_State* L, const std::string& id, bool visible) {
    insert_native(L, id, "Visible", nlohmann::json(visible));
    for (const auto& child : entity_descendant_ids(id))
        insert_native(L, child, "Visible", nlohmann::json(visible));
}

int ne_hide(lua_State* L) {
    set_visible_subtree(L, capped_text_arg(L, 1), false);
    return 0;
}

int ne_show(lua_State* L) {
    set_visible_subtree(L, capped_text_arg(L, 1), true);
    return 0;
}

int ne_rename(lua_State* L) {
    const std::string id = capped_text_arg(L, 1);
    std::string name = capped_text_arg(L, 2);
    // The note must come before the queue call, because std::move below gives the name away and
    // leaves the local string in an unspecified state.
    note_pending_rename(id, name);
    queue_script_mutation(L, ScriptMutationCommand(EntityRename{id, std::move(name)}));
    return 0;
}

// Checks that both arguments can be read, that both entities are live, that they differ, and that
// the move makes no cycle. Only when all of these hold is the change queued and noted.
int ne_set_parent(lua_State* L) {
    auto id = native_entity_table_entity_ref(L, 1);
    auto parent = native_entity_table_entity_ref(L, 2);
    if (!id || !parent)
        raise_lua_message(
            L, "__native_entity.setParent: expects an entity id or proxy and a parent id or proxy");
    if (!entity_is_live(*id))
        raise_lua_message(
            L, fmt::format("__native_entity.setParent: entity '{}' does not exist", *id));
    if (!entity_is_live(*parent))
        raise_lua_message(
            L, fmt::format("__native_entity.setParent: parent '{}' does not exist", *parent));
    if (*id == *parent)
        raise_lua_message(
            L, fmt::format("__native_entity.setParent: '{}' cannot be its own parent", *id));
    // With A above B and B above C, setParent(A, C) is refused because C is among A's descendants;
    // setParent(C, A) passes. A's own id is compared separately above, which gives that case a
    // clearer message.
    for (const auto& descendant : entity_descendant_ids(*id))
        if (descendant == *parent)
            raise_lua_message(L, fmt::format("__native_entity.setParent: '{}' is a descendant of "
                                             "'{}'; parenting would make a "
                                             "cycle",
                                             *parent, *id));
    const bool keep_world = keep_world_option(L, 3);
    queue_script_mutation(L, ScriptMutationCommand(EntitySetParent{*id, *parent, keep_world}));
    // The note lets same-frame code learn the new parent before the queued change is applied.
    note_pending_parent(*id, *parent);
    return 0;
}

// Notes an explicit "no parent" with nullopt, which is different from having no note. The options
// table is the second argument here, while in ne_set_parent it is the third.
int ne_unparent(lua_State* L) {
    const std::string id = capped_text_arg(L, 1);
    queue_script_mutation(L, ScriptMutationCommand(EntityUnparent{id, keep_world_option(L, 2)}));
    note_pending_parent(id, std::nullopt);
    return 0;
}

// Leaves one new table { x, y, z } on top of the stack. Callers rely on that when they store it
// with lua_setfield at index -2.
void push_vec3(lua_State* L, float x, float y, float z) {
    lua_createtable(L, 0, 3);
    lua_pushnumber(L, x);
    lua_setfield(L, -2, "x");
    lua_pushnumber(L, y);
    lua_setfield(L, -2, "y");
    lua_pushnumber(L, z);
    lua_setfield(L, -2, "z");
}

int push_bounds(lua_State* L, BoundsScope scope) {
    const std::string id = capped_text_arg(L, 1);
    std::optional<EntityBounds> box;
    // The service is tested before use because an empty one may have been installed. An empty
    // service, an entity that is not live and a box that could not be measured all give nil to
    // Lua.
    if (bounds_service() && entity_is_live(id)) box = bounds_service()(L, id, scope);
    if (!box) {
        lua_pushnil(L);
        return 1;
    }
    const float* lo = box->min;
    const float* hi = box->max;
    lua_createtable(L, 0, 4);
    push_vec3(L, lo[0], lo[1], lo[2]);
    lua_setfield(L, -2, "min");
    push_vec3(L, hi[0], hi[1], hi[2]);
    lua_setfield(L, -2, "max");
    // Center and size are worked out from the two corners. A box from (0, 0, 0) to (2, 4, 6) gets
    // center (1, 2, 3) and size (2, 4, 6).
    push_vec3(L, (lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2);
    lua_setfield(L, -2, "center");
    push_vec3(L, hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
    lua_setfield(L, -2, "size");
    return 1;
}

int ne_bounds(lua_State* L) {
    return push_bounds(L, BoundsScope::Own);
}
int ne_hierarchy_bounds(lua_State* L) {
    return push_bounds(L, BoundsScope::Hierarchy);
}
int ne_oriented_bounds(lua_State* L) {
    return push_bounds(L, BoundsScope::Oriented);
}

int ne_attribute_get(lua_State* L) {
    auto value = entity_attribute(capped_text_arg(L, 1), capped_text_arg(L, 2));
    // A missing attribute and a value that cannot be pushed both end as nil. Exactly one value is
    // returned in either case, the one on top of the stack.
    if (!value || !push_script_value(L, *value)) lua_pushnil(L);
    return 1;
}

int ne_attribute_set(lua_State* L) {
    const std::string id = capped_text_arg(L, 1);
    const std::string key = capped_text_arg(L, 2);
    if (key.empty())
        raise_lua_message(L, "__native_entity.attribute_set: key must be a non-empty string");
    ScriptValue value = pull_script_value_with_cap(L, 3, LARGE_STRING_CAP);
    // The Lua type is tested before the null test below, so that a function, thread or userdata is
    // refused by name and cannot be taken for nil, which would remove the attribute.
    if (lua_type(L, 3) == LUA_TFUNCTION || lua_type(L, 3) == LUA_TTHREAD ||
        lua_type(L, 3) == LUA_TUSERDATA)
        raise_lua_message(L, fmt::format("__native_entity.attribute_set: attribute '{}' must hold "
                                         "data (a {} cannot be stored)",
                                         key, luaL_typename(L, 3)));
    if (value.is_null()) {
        // nil removes, as a table field would.
        note_attribute_removed(id, key);
        queue_script_mutation(L, ScriptMutationCommand(EntityAttributeRemove{id, key}));
        return 0;
    }
    // The JSON copy is made here first, because the note below moves the value away. Swapping the
    // two statements would queue a moved-from value.
    queue_script_mutation(
        L, ScriptMutationCommand(EntityAttributeSet{id, key, script_value_to_json_value(value)}));
    note_attribute_set(id, key, std::move(value));
    return 0;
}

// Does the same as attribute_set with nil: the removal is noted for reads in this frame and queued
// for the world.
int ne_attribute_remove(lua_State* L) {
    const std::string id = capped_text_arg(L, 1);
    const std::string key = capped_text_arg(L, 2);
    note_attribute_removed(id, key);
    queue_script_mutation(L, ScriptMutationCommand(EntityAttributeRemove{id, key}));
    return 0;
}

int ne_attribute_list(lua_State* L) {
    auto names = entity_attribute_names(capped_text_arg(L, 1));
    lua_createtable(L, static_cast<int>(names.size()), 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        native_entity_table_push_text(L, names[i]);
        // Vector positions start at 0 and Lua arrays at 1, so names[0] goes to slot 1.
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// ---- The component sub-proxy ----

struct ClearReport {
    // Counts removals that were queued, not ones the world has already carried out.
    int removed = 0;
    int skipped = 0;
    // One name for each skipped component, so its length equals `skipped`.
    std::vector<std::string> skipped_names;
};

// Queues a removal for each component without a remove lock. With three components of which one is
// locked, the report says removed 2, skipped 1 and names the locked one. Unlike sub_remove, a lock
// raises no error here, so the remaining components are still handled.
ClearReport clear_components(lua_State* L, const std::string& id) {
    ClearReport report;
    for (const auto& type : entity_component_names(id)) {
        if (lock_is_set(lock_target::ComponentRemove{id, type})) {
            ++report.skipped;
            report.skipped_names.push_back(type);
            continue;
        }
        // Engine components and script components use different mutations, but both are noted as
        // absent first, so lookups in this frame agree with the queue.
        if (vorn::reflect::is_native_component_name(type)) {
            remove_native(L, id, type);
        } else {
            note_pending_component(id, type, false);
            queue_script_mutation(L, ScriptComponentRemove{{id}, type, std::nullopt, std::nullopt});
        }
        ++report.removed;
    }
    return report;
}

// Leaves the report as one table on the stack. The Lua field is called skipped_locked although the
// struct member is `skipped`; scripts depend on the Lua names.
void push_clear_report(lua_State* L, const ClearReport& report) {
    lua_createtable(L, 0, 3);
    lua_pushnumber(L, report.removed);
    lua_setfield(L, -2, "removed");
    lua_pushnumber(L, report.skipped);
    lua_setfield(L, -2, "skipped_locked");
    lua_createtable(L, static_cast<int>(report.skipped_names.size()), 0);
    for (std::size_t i = 0; i < report.skipped_names.size(); ++i) {
        native_entity_table_push_text(L, report.skipped_names[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_setfield(L, -2, "skipped_names");
}

// Engine flags travel as components without a script source.
bool is_engine_flag_component(std::string_view type) {
    for (std::string_view flag : {"DebugBoxesEnabled", "DebugBonesEnabled", "DebugCollidersEnabled",
                                  "MeshRenderingEnabled", "ShadowsEnabled", "TexturesEnabled"})
        if (type == flag) return true;
    return false;
}

// Sub-proxy methods: upvalue 1 is the entity id; the receiver (the sub-proxy) comes first.
std::string subproxy_entity(lua_State* L) {
    // Works only in closures that were pushed with the id as their upvalue, as
    // ne_component_subproxy does for the six methods and for __call.
    return lua_tostring(L, lua_upvalueindex(1));
}

// Where the type argument stands: the methods are called both as `component.add(T, data)` and
// as `component:add(T, data)`, whose receiver (the sub-proxy table) comes first.
int type_index(lua_State* L) {
    // A type name is never a table, so a table in slot 1 can only be the receiver.
    // `component.get("X")` reads slot 1 and `component:get("X")` slot 2; data for `add` follows in
    // the next slot, 2 or 3.
    return lua_type(L, 1) == LUA_TTABLE ? 2 : 1;
}

// The type argument of a sub-proxy method, resolved to the identity the type is registered
// under, so that a type defined in a library or a world is reached by its short name as well.
std::string component_type_arg(lua_State* L, int idx, const char* method) {
    // Missing and empty names are refused here, so resolving always starts from text with content.
    auto type = pull_string_with_cap(L, idx, DEFAULT_STRING_CAP);
    if (!type || type->empty())
        raise_lua_message(L, fmt::format("component:{}: expects a component type name", method));
    return resolve_component_type_arg(L, *type, fmt::format("component.{}", method));
}

int sub_add(lua_State* L) {
    const std::string id = subproxy_entity(L);
    const int at = type_index(L);
    const std::string type = component_type_arg(L, at, "add");
    std::optional<ScriptValue> data;
    // Data is taken only from a table. Anything else in that slot leaves `data` empty: an engine
    // component then gets an empty object, and a script component is added with its data unset.
    if (lua_type(L, at + 1) == LUA_TTABLE)
        data = pull_script_value_with_cap(L, at + 1, LARGE_STRING_CAP);
    if (vorn::reflect::is_native_component_name(type)) {
        // Being an engine component is not enough, as some of them may not be inserted by scripts.
        // This branch has no duplicate test; that belongs to the script components below.
        if (!vorn::reflect::is_native_insertable(type))
            raise_lua_message(L,
                              fmt::format("component:add: '{}' cannot be added by scripts", type));
        insert_native(L, id, type,
                      data ? script_value_to_json_value(*data).get() : nlohmann::json::object());
    } else {
        if (!is_attachable_component_type(type))
            raise_lua_message(L, fmt::format("component.add('{0}'): '{0}' is not a registered "
                                             "component type. List available components with "
                                             "asset.list(\"component\").",
                                             type));
        // A string `name` in the options asks for a secondary instance and so lifts the duplicate
        // test. Without it, a second add of the same type raises an error instead of replacing the
        // first.
        bool named = false;
        if (lua_type(L, at + 1) == LUA_TTABLE) {
            lua_getfield(L, at + 1, "name");
            named = lua_type(L, -1) == LUA_TSTRING;
            lua_pop(L, 1);
        }
        if (!named && entity_has_component(id, type))
            raise_lua_message(
                L, fmt::format("component.add('{0}'): entity '{1}' already has a '{0}' component. "
                               "Remove it first with component.remove('{0}'), or pass a distinct "
                               "`name` in the options table to add a named secondary instance.",
                               type, id));
        // Noted only after all checks, because an error raised after the note would leave a
        // component marked as present that was never queued.
        note_pending_component(id, type, true);
        ScriptComponentAdd add;
        add.entity = id;
        add.type = type;
        if (data) add.data = script_value_to_json_value(*data);
        queue_script_mutation(L, ScriptMutationCommand(std::move(add)));
    }
    return 0;
}

// The rows of the entity cache hold script components only: an engine component is looked up
// in the world through the reflect table, after this frame's own adds and removes.
bool native_component_present(lua_State* L, const std::string& id, const std::string& type) {
    // A note of this frame settles the question in both directions: true before the world has the
    // component, false while the world still lists it. Only without a note is the world asked.
    if (auto pending = pending_component(id, type)) return *pending;
    const auto* table = reflect_callbacks(L);
    // Without a usable reflect table the entity cache is the remaining source, and its answer is
    // used as it stands. If the table is there but returns no list of names, the component counts
    // as absent.
    if (!table || !table->context || !table->entity_components)
        return entity_has_component(id, type);
    const auto names = table->entity_components(table->context, id);
    return names && std::find(names->begin(), names->end(), type) != names->end();
}

// Chooses the lookup by kind, since the cache alone cannot answer for engine components. sub_get
// and sub_has share it, so `get` returns nil exactly where `has` is false.
bool component_present(lua_State* L, const std::string& id, const std::string& type) {
    if (vorn::reflect::is_native_component_name(type)) return native_component_present(L, id, type);
    return entity_has_component(id, type);
}

// An engine component's fields as the reflection bridge writes them; an empty table while an
// add of this frame has not reached the world yet.
int push_native_component(lua_State* L, const std::string& id, const std::string& type) {
    const auto* table = reflect_callbacks(L);
    if (table && table->context && table->snapshot) {
        // The snapshot holds the entity's components keyed by name, and only the entry for this
        // type is pushed. A missing snapshot, a missing entry or a failed push all lead to the
        // empty table at the end.
        if (auto snapshot = table->snapshot(table->context, id)) {
            const nlohmann::json& object = snapshot->get();
            if (auto found = object.find(type); found != object.end()) {
                if (push_script_value(L, script_value_from_json(vorn::reflect::JsonValue(*found))))
                    return 1;
            }
        }
    }
    lua_createtable(L, 0, 0);
    return 1;
}

int sub_get(lua_State* L) {
    const std::string id = subproxy_entity(L);
    const std::string type = component_type_arg(L, type_index(L), "get");
    // Keeps two cases apart for scripts: nil means the entity lacks the component, and an empty
    // table means the component is there but has no readable data yet.
    if (!component_present(L, id, type)) {
        lua_pushnil(L);
        return 1;
    }
    if (vorn::reflect::is_native_component_name(type)) return push_native_component(L, id, type);
    // Script component data comes from the `components` object in the entity's row, under the
    // resolved type name.
    if (auto components = entity_row_field(id, "components");
        components && components->as_object()) {
        auto found = components->as_object()->find(type);
        if (found != components->as_object()->end() && push_script_value(L, found->second))
            return 1;
    }
    lua_createtable(L, 0, 0);
    return 1;
}

int sub_has(lua_State* L) {
    lua_pushboolean(
        L, component_present(L, subproxy_entity(L), component_type_arg(L, type_index(L), "has")));
    return 1;
}

int sub_remove(lua_State* L) {
    const std::string id = subproxy_entity(L);
    const std::string type = component_type_arg(L, type_index(L), "remove");
    lock_target::ComponentRemove target{id, type};
    // A locked component raises an error here, before anything is noted or queued. sub_clear goes
    // through clear_components, which skips locked ones instead.
    if (lock_is_set(target)) raise_lua_message(L, lock_refusal_message(target));
    if (vorn::reflect::is_native_component_name(type)) {
        remove_native(L, id, type);
    } else {
        note_pending_component(id, type, false);
        queue_script_mutation(L, ScriptComponentRemove{{id}, type, std::nullopt, std::nullopt});
    }
    return 0;
}

int sub_list(lua_State* L) {
    auto names = entity_component_names(subproxy_entity(L));
    lua_createtable(L, static_cast<int>(names.size()), 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        native_entity_table_push_text(L, names[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int sub_clear(lua_State* L) {
    push_clear_report(L, clear_components(L, subproxy_entity(L)));
    return 1;
}

// Lua passes the called table as the first argument of __call, so type_index finds the type in
// slot 2, just as in a method call with a colon.
int sub_call(lua_State* L) {
    return sub_get(L);
}

// Lua runs __newindex only for keys the table does not hold, and the key is argument 2, after the
// table. No return statement is needed because raise_lua_message does not come back.
int sub_newindex(lua_State* L) {
    raise_lua_message(L,
                      fmt::format("entity.component is sealed; cannot set '{}' (use component:add)",
                                  capped_text_arg(L, 2)));
}

// Also runs only for absent keys, so the six methods and entityId are found without it, and a
// misspelt method name gives a clear message instead of a call on nil.
int sub_index(lua_State* L) {
    raise_lua_message(
        L, fmt::format("entity.component has no method '{}' (add, get, has, remove, list, clear)",
                       capped_text_arg(L, 2)));
}

int ne_component_subproxy(lua_State* L) {
    const std::string id = capped_text_arg(L, 1);
    lua_createtable(L, 0, 6);
    const std::pair<const char*, lua_CFunction> methods[] = {
        {"add", sub_add},       {"get", sub_get},   {"has", sub_has},
        {"remove", sub_remove}, {"list", sub_list}, {"clear", sub_clear}};
    // Each closure receives its own copy of the id as upvalue 1, and lua_pushcclosure pops it from
    // the stack. A method therefore still knows its entity when it is stored in a variable and
    // called without the table.
    for (const auto& [name, function] : methods) {
        native_entity_table_push_text(L, id);
        lua_pushcclosure(L, function, name, 1);
        lua_setfield(L, -2, name);
    }
    native_entity_table_push_text(L, id);
    lua_setfield(L, -2, "entityId");
    lua_createtable(L, 0, 4);
    native_entity_table_push_text(L, id);
    lua_pushcclosure(L, sub_call, "component", 1);
    lua_setfield(L, -2, "__call");
    // Pushed without an upvalue, unlike the methods and __call, so this handler and the __index
    // one must not call subproxy_entity.
    lua_pushcfunction(L, sub_newindex, "component.__newindex");
    lua_setfield(L, -2, "__newindex");
    lua_pushcfunction(L, sub_index, "component.__index");
    lua_setfield(L, -2, "__index");
    native_entity_table_push_text(L, "ComponentSubProxy");
    lua_setfield(L, -2, "__type");
    lua_setmetatable(L, -2);
    return 1;
}

// ---- __locks ----

void push_lock_state(lua_State* L, const std::string& id) {
    const auto& table = lock_table();
    // Looked up with find, so asking about an unlocked entity adds no entry to the mirror. Such an
    // entity yields destroy = false and an empty components table.
    auto found = table.find(id);
    lua_createtable(L, 0, 2);
    lua_pushboolean(L, found != table.end() && found->second.destroy);
    lua_setfield(L, -2, "destroy");
    lua_createtable(L, 0, 0);
    if (found != table.end()) {
        for (const auto& [type, flags] : found->second.components) {
            lua_createtable(L, 0, 2);
            lua_pushboolean(L, flags.remove);
            lua_setfield(L, -2, "remove");
            lua_pushboolean(L, flags.write);
            lua_setfield(L, -2, "write");
            // Moves the flags table into the components table under its type name; the value below
            // the top is that components table, one step down.
            lua_setfield(L, -2, type.c_str());
        }
    }
    lua_setfield(L, -2, "components");
}

int locks_state(lua_State* L) {
    push_lock_state(L, capped_text_arg(L, 1));
    return 1;
}

int locks_is_destroy(lua_State* L) {
    lua_pushboolean(L, lock_is_set(lock_target::EntityDestroy{capped_text_arg(L, 1)}));
    return 1;
}

int locks_is_remove(lua_State* L) {
    lua_pushboolean(
        L, lock_is_set(lock_target::ComponentRemove{capped_text_arg(L, 1), capped_text_arg(L, 2)}));
    return 1;
}

int locks_is_write(lua_State* L) {
    lua_pushboolean(
        L, lock_is_set(lock_target::ComponentWrite{capped_text_arg(L, 1), capped_text_arg(L, 2)}));
    return 1;
}

// Must run before the mirror is touched: the raise leaves the calling function, so a refused
// change alters neither the mirror nor the queue.
void refuse_foreign(lua_State* L, const std::string& id, const char* what) {
    if (auto refusal = foreign_owner_refusal(id, what)) raise_lua_message(L, *refusal);
}

// An entry with nothing locked is dropped, so the mirror holds only real locks.
void prune(const std::string& id) {
    auto& table = lock_table();
    auto found = table.find(id);
    // Only an empty component map is tested, not the flags inside it. That works because
    // locks_set_component erases an entry whose two flags are both false.
    if (found != table.end() && !found->second.destroy && found->second.components.empty())
        table.erase(found);
}

int locks_set_destroy(lua_State* L) {
    const std::string id = capped_text_arg(L, 1);
    const bool locked = bool_arg(L, 2);
    refuse_foreign(L, id, "destroy lock change");
    // operator[] creates a missing entry. Unlocking an entity that had no locks would thus leave
    // an empty record behind, which prune removes again.
    lock_table()[id].destroy = locked;
    prune(id);
    queue_script_mutation(L, ScriptMutationCommand(EntitySetDestroyLock{id, locked}));
    return 0;
}

int locks_set_component(lua_State* L) {
    const std::string id = capped_text_arg(L, 1);
    const std::string component = capped_text_arg(L, 2);
    const bool remove = bool_arg(L, 3);
    const bool write = bool_arg(L, 4);
    if (component.empty())
        raise_lua_message(L, "__locks.set_component_lock: component must be a non-empty type name");
    refuse_foreign(L, id, "component lock change");
    // This reference points into the table entry, and prune may erase that entry, so it must not
    // be used after the call to prune.
    auto& components = lock_table()[id].components;
    // Both flags are replaced together: setting (false, true) on a component locked with (true,
    // true) drops its remove lock. With both false the component's entry goes, since a stored pair
    // of false values would stop prune from dropping the record.
    if (!remove && !write)
        components.erase(component);
    else
        components[component] = ComponentLockFlags{remove, write};
    prune(id);
    queue_script_mutation(
        L, ScriptMutationCommand(EntitySetComponentLock{id, component, remove, write}));
    return 0;
}

int locks_clear(lua_State* L) {
    const std::string id = capped_text_arg(L, 1);
    refuse_foreign(L, id, "lock clear");
    // The whole record goes at once, destroy lock included, so there is nothing left to prune.
    // Clearing an entity without locks is harmless to the mirror, but the mutation is still
    // queued.
    lock_table().erase(id);
    queue_script_mutation(L, ScriptMutationCommand(EntityClearLocks{id}));
    return 0;
}

// Despite its place among the lock functions, this removes components and changes no lock. It
// gives the same result as `clear` on the component table, but takes the id as an argument.
int locks_component_clear(lua_State* L) {
    push_clear_report(L, clear_components(L, capped_text_arg(L, 1)));
    return 1;
}

// Describes the leading id and returns the builder, so further parameters can be chained. It wraps
// the fn call so that `id` is declared before the others, matching slot 1, where the C functions
// read it.
ApiFunctionBuilder& id_param(ApiFunctionBuilder& b) {
    return b.param("id", "string", "entity id");
}

}  // namespace

std::vector<ApiFunctionBuilder> native_entity_functions() {
    // The rows gather in this object as fn is called, and take() hands over the finished list at
    // the end. A new function needs its row here, or scripts cannot reach it through this table.
    tables::BindingRows rows("native_entity", {.internal = true, .internal_signatures = true});
    id_param(rows.fn("name", ne_name, "(id) -> string",
                     "Display name: a rename pending this frame, the snapshot's name, its Name "
                     "component, else \"\"."))
        .returns("string", "display name");
    id_param(rows.fn("temporary", ne_temporary, "(id) -> boolean",
                     "Whether the entity is left out of scene and world saves."))
        .returns("boolean", "temporary flag");
    // This row and the next two are not wrapped in id_param because their functions take no
    // arguments.
    rows.fn("currentScriptEntity", ne_current_entity, "() -> string?",
            "Entity id of the script component whose callback is running; nil in code "
            "mode and outside "
            "component callbacks.")
        .returns("string", "entity id or nil");
    rows.fn("currentScriptInstance", ne_current_instance, "() -> string?",
            "Instance id of the running script component, or nil.")
        .returns("string", "instance id or nil");
    rows.fn("markDestroyObserved", ne_mark_destroy_observed, "()",
            "Records that destroy signals are observed, so the despawn pipeline fires them; "
            "idempotent.");
    id_param(rows.fn("origin", ne_origin, "(id) -> string",
                     "How the entity came to exist: \"component\", \"entrypoint\", \"execute\", "
                     "\"relay\", "
                     "\"player\" or \"unknown\"."))
        .returns("string", "origin");
    id_param(rows.fn("participation", ne_participation, "(id) -> string",
                     "\"WorldEntity\", \"PrototypeOnly\", \"EditorOnly\" or \"RuntimeOnly\"; "
                     "\"WorldEntity\" when "
                     "unset."))
        .returns("string", "participation");
    id_param(
        rows.fn("networkScope", ne_network_scope, "(id) -> string",
                "\"Replicated\", \"OwnerOnly\" or \"AuthorityOnly\"; \"Replicated\" when unset."))
        .returns("string", "replication scope");
    id_param(rows.fn("temporaryInHierarchy", ne_temporary_in_hierarchy, "(id) -> boolean",
                     "True when the entity or any ancestor is temporary."))
        .returns("boolean", "temporary in hierarchy");
    id_param(rows.fn("active", ne_active, "(id) -> boolean",
                     "The entity's own enabled flag, not inherited."))
        .returns("boolean", "active");
    id_param(rows.fn("activeInHierarchy", ne_active_in_hierarchy, "(id) -> boolean",
                     "True when the entity and every ancestor are active."))
        .returns("boolean", "active in hierarchy");
    id_param(rows.fn("synced", ne_synced, "(id) -> boolean",
                     "Whether the entity takes part in multiplayer sync."))
        .returns("boolean", "synced");
    id_param(rows.fn("isLocal", ne_is_local, "(id) -> boolean",
                     "Whether the local peer owns the entity."))
        .returns("boolean", "owned locally");
    id_param(rows.fn("owner", ne_owner, "(id) -> number",
                     "The owner's peer id; 0 for an unsynced entity."))
        .returns("number", "peer id");
    id_param(rows.fn("setSynced", ne_set_synced, "(id, enabled)",
                     "Turns multiplayer sync on or off (SyncEntity / SyncExclude)."))
        .param("enabled", "boolean", "sync on");
    id_param(rows.fn("setSessionScoped", ne_set_session_scoped, "(id, scoped)",
                     "Marks the entity session-scoped: it dies on every peer when its "
                     "owner disconnects."))
        .param("scoped", "boolean", "session-scoped");
    id_param(rows.fn("setTemporary", ne_set_temporary, "(id, temporary)",
                     "Marks the entity temporary or not."))
        .param("temporary", "boolean", "temporary");
    id_param(
        rows.fn("setParticipation", ne_set_participation, "(id, mode)",
                "Sets the participation; \"\" or \"WorldEntity\" clears it back to the default."))
        .param("mode", "string", "participation");
    id_param(
        rows.fn(
            "setNetworkScope", ne_set_network_scope, "(id, scope)",
            "Sets the replication scope; \"\" or \"Replicated\" clears it back to the default."))
        .param("scope", "string", "replication scope");
    id_param(
        rows.fn("setActive", ne_set_active, "(id, active)",
                "Enables or disables the entity; disabling turns activeInHierarchy off for the "
                "subtree."))
        .param("active", "boolean", "active");
    id_param(rows.fn("renderLayer", ne_render_layer, "(id) -> number",
                     "The render-layer bitmask; 1 (the default layer) without an explicit layer."))
        .returns("number", "layer mask");
    id_param(rows.fn("setRenderLayer", ne_set_render_layer, "(id, mask)",
                     "Sets the render-layer bitmask; 1 reverts to the default."))
        .param("mask", "number", "layer mask");
    id_param(rows.fn("hide", ne_hide, "(id)",
                     "Hides the meshes of the entity and all its descendants."));
    id_param(rows.fn("show", ne_show, "(id)",
                     "Shows the meshes of the entity and all its descendants again."));
    id_param(rows.fn("rename", ne_rename, "(id, name)",
                     "Renames the entity; searches by name see the new name in the same frame."))
        .param("name", "string", "new name");
    // Describes its own id, since unlike its neighbours it accepts an entity proxy as well as text
    // for both entities.
    rows.fn("setParent", ne_set_parent, "(id, parentId, opts?)",
            "Sets the parent; both must exist. Keeps the world transform unless "
            "opts.keepWorldTransform is false.")
        .param("id", "string | entityProxy", "entity")
        .param("parentId", "string | entityProxy", "new parent")
        .optional_param("opts", "table", "{ keepWorldTransform? }");
    id_param(rows.fn("unparent", ne_unparent, "(id, opts?)",
                     "Detaches the entity from its parent, keeping its world transform unless "
                     "opts.keepWorldTransform is false."))
        .optional_param("opts", "table", "{ keepWorldTransform? }");
    id_param(
        rows.fn("bounds", ne_bounds, "(id) -> table | nil",
                "World-space box of the entity's own mesh geometry as { min, max, center, size "
                "}, or nil."))
        .returns("table | nil", "bounds");
    id_param(rows.fn("hierarchyBounds", ne_hierarchy_bounds, "(id) -> table | nil",
                     "The same box over the entity and all its descendants."))
        .returns("table | nil", "bounds");
    id_param(rows.fn("orientedBounds", ne_oriented_bounds, "(id) -> table | nil",
                     "The box of the entity and its descendants along the entity's own axes (scale "
                     "kept); nil "
                     "without geometry."))
        .returns("table | nil", "bounds");
    id_param(rows.fn("attribute_get", ne_attribute_get, "(id, key) -> any | nil",
                     "Reads an attribute, honouring this frame's writes and removals."))
        .param("key", "string", "attribute name")
        .returns("any | nil", "value");
    id_param(rows.fn("attribute_set", ne_attribute_set, "(id, key, value)",
                     "Writes an attribute; reads see it in the same frame."))
        .param("key", "string", "attribute name")
        .param("value", "any", "data value");
    id_param(rows.fn("attribute_remove", ne_attribute_remove, "(id, key)",
                     "Removes an attribute; reads in the same frame already honour it."))
        .param("key", "string", "attribute name");
    id_param(rows.fn("attribute_list", ne_attribute_list, "(id) -> {string}",
                     "Sorted attribute names, merged with this frame's writes and removals."))
        .returns("{string}", "names");
    id_param(rows.fn("component_subproxy", ne_component_subproxy, "(id) -> table",
                     "Builds the sealed component sub-proxy of an entity (add, get, has, remove, "
                     "list, clear; "
                     "calling it is get)."))
        .returns("table", "component sub-proxy");
    return rows.take();
}

std::vector<ApiFunctionBuilder> locks_functions() {
    // The descriptions rely on the mirror being changed in the same call as the queue, so the
    // queries in this table reflect a new lock straight away.
    tables::BindingRows rows("locks", {.internal = true, .internal_signatures = true});
    id_param(rows.fn("state", locks_state,
                     "(id) -> { destroy: boolean, components: { [string]: { remove: "
                     "boolean, write: "
                     "boolean } } }",
                     "The entity's whole lock state from the lock mirror."))
        .returns("table", "lock state");
    id_param(rows.fn("is_destroy_locked", locks_is_destroy, "(id) -> boolean",
                     "True when destroying the entity would be refused."))
        .returns("boolean", "destroy locked");
    id_param(rows.fn("is_remove_locked", locks_is_remove, "(id, component) -> boolean",
                     "True when removing the component would be refused."))
        .param("component", "string", "component type")
        .returns("boolean", "remove locked");
    id_param(rows.fn("is_write_locked", locks_is_write, "(id, component) -> boolean",
                     "True when a property setter on the component would be refused."))
        .param("component", "string", "component type")
        .returns("boolean", "write locked");
    id_param(rows.fn("set_destroy", locks_set_destroy, "(id, locked)",
                     "Sets or clears the destroy lock; the mirror changes at once, the "
                     "world a frame later. "
                     "Refused on a synced entity another peer owns."))
        .param("locked", "boolean", "locked");
    id_param(rows.fn("set_component_lock", locks_set_component, "(id, component, remove, write)",
                     "Replaces one component's lock flags; both false drop the entry."))
        .param("component", "string", "component type")
        .param("remove", "boolean", "remove lock")
        .param("write", "boolean", "write lock");
    id_param(rows.fn("clear", locks_clear, "(id)", "Drops every lock entry of the entity."));
    id_param(rows.fn("component_clear", locks_component_clear,
                     "(id) -> { removed: number, skipped_locked: number, "
                     "skipped_names: { "
                     "string } }",
                     "Removes every component except those under a remove lock; reports the counts "
                     "and skipped "
                     "names."))
        .returns("table", "report");
    return rows.take();
}

// Affects only the calling thread, so it has to be called on the thread whose scripts ask for
// bounds. Installing an empty service makes the three bounds functions return nil.
void install_entity_bounds_service(EntityBoundsService service) {
    bounds_service() = std::move(service);
}

std::string resolve_component_type_arg(lua_State* L, const std::string& text,
                                       std::string_view label) {
    // The calling file's own reference rules win, but only when they lead to a type that
    // exists: a name they merely spell out must still find the type registered under it.
    if (auto identity = resolve_through_caller(L, text, "component"))
        if (auto resolved = resolve_component_module_cached(*identity);
            resolved.ok() && is_attachable_component_type(*resolved.module_path))
            return *resolved.module_path;
    // Second try, with the text exactly as given. It is reached when the caller's rules yield
    // nothing, fail to resolve, or lead to a module that is not an attachable component. The
    // result is not tested for being attachable here, which is why sub_add does that itself.
    auto resolved = resolve_component_module_cached(text);
    // The raise does not return, so module_path is read only after a successful lookup.
    if (!resolved.ok()) raise_lua_message(L, fmt::format("{}: {}", label, resolved.error));
    return *resolved.module_path;
}

// Engine flags and engine components have no script source, so they must be accepted by name
// first; a source lookup alone would turn them away.
bool is_attachable_component_type(std::string_view type) {
    return is_engine_flag_component(type) || vorn::reflect::is_native_component_name(type) ||
           lookup_component_source(type).has_value();
}

}  // namespace vorn::scripting
