// Synced script components: each instance the script runtime reports gets a component sync id
// derived from its entity's sync id and type (the same on every peer), a registry record, and
// an announcement to the room once its entity has been announced.

#include "vorn_engine/sync_systems.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <luau/api.hpp>
#include <vorn_engine/scene_layers.hpp>
#include <vorn_log/log.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_multiplayer/sync_id.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/ffi_callbacks/component_proxy.hpp>
#include <vorn_scripting/ffi_callbacks/sync_capture.hpp>
#include <vorn_scripting/world_context.hpp>

namespace vorn::engine {
namespace {

namespace mp = vorn::multiplayer;
namespace sc = vorn::scripting;

// In edit mode an entity gets its sync id only while the relay is connected; a registration
// waits this many frames for it, then is dropped.
constexpr std::uint8_t kRegistrationRetries = 3;

void forget_registration(SyncInbox& sync, std::uint64_t component) {
    auto& registry = sync.registry;
    if (auto it = registry.records.find(component); it != registry.records.end()) {
        registry.instance_index.erase(it->second.instance_key);
        registry.records.erase(it);
    }
    for (auto& [entity, components] : registry.entity_components)
        std::erase(components, component);
    registry.component_entities.erase(component);
    sync.last_sent_values.erase(component);
}

// A component of an entity another peer owns starts from the peer's state: the instance hears
// of it through its onSyncReceived(self). A failing hook is reported and the next one follows.
void call_on_sync_received(ecs::World& world, const std::string& instance_id) {
    const auto* scripting = world.resource<sc::ScriptingResource>();
    auto* context = scripting ? scripting->context() : nullptr;
    if (!context) return;
    auto ref = context->instance_refs.find(instance_id);
    if (ref == context->instance_refs.end()) return;
    lua_State* L = context->vm.main_state();
    if (!L || !lua_checkstack(L, 4)) return;
    const int top = lua_gettop(L);
    lua_getref(L, ref->second);
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        return;
    }
    lua_getfield(L, -1, "onSyncReceived");
    if (!lua_isfunction(L, -1)) {
        lua_settop(L, top);
        return;
    }
    lua_getfield(L, -2, "self");
    if (luau::guarded_pcall(L, 1, 0, 0) != LUA_OK) {
        const char* text = lua_tostring(L, -1);
        std::fprintf(stderr, "[sync] Error in %s: %s\n", "onSyncReceived",
                     text ? text : "<unknown error>");
    }
    lua_settop(L, top);
}

std::vector<SyncField> registered_fields(const std::vector<sc::SyncFieldDecl>& declared) {
    std::vector<SyncField> fields;
    fields.reserve(declared.size());
    for (const auto& field : declared)
        fields.push_back({field.name, field.is_private, sync_field_kind(field.kind)});
    return fields;
}

}  // namespace

SyncFieldKind sync_field_kind(std::string_view text) {
    if (text == "number" || text == "float" || text == "f64") return SyncFieldKind::Number;
    if (text == "integer" || text == "int" || text == "i32") return SyncFieldKind::Integer;
    if (text == "bool" || text == "boolean") return SyncFieldKind::Boolean;
    if (text == "string") return SyncFieldKind::String;
    if (text == "vec3" || text == "vector3") return SyncFieldKind::Vector3;
    if (text == "entity" || text == "entityref") return SyncFieldKind::EntityRef;
    if (text == "table" || text == "struct" || text == "list") return SyncFieldKind::Table;
    if (text == "resource") return SyncFieldKind::Resource;
    return SyncFieldKind::Value;
}

void process_sync_registrations(ecs::World& world) {
    auto* sync = world.resource_mut<SyncInbox>();
    if (!sync) return;
    auto& session = sync->session;
    const auto* layers = world.resource<SceneLayers>();
    for (auto& entry : sc::take_pending_sync_registrations()) {
        std::string scene;
        if (auto it = sync->entity_scenes.find(entry.entity_id); it != sync->entity_scenes.end())
            scene = it->second;
        else if (layers && layers->root_layer_guid)
            scene = *layers->root_layer_guid;
        else {
            VORN_WARN(
                "[sync] skipping registration for entity '{}' — no scene context (no root "
                "scene loaded)",
                entry.entity_id);
            continue;
        }

        std::uint64_t entity = 0;
        if (auto it = sync->entity_sync_ids.find(entry.entity_id);
            it != sync->entity_sync_ids.end()) {
            entity = it->second;
        } else if (!session.play_mode) {
            if (entry.retries < kRegistrationRetries) {
                ++entry.retries;
                sc::queue_pending_sync_entry(std::move(entry));
            }
            continue;
        } else {
            entity = mp::derive_sync_id(session.used_ids, scene, entry.entity_id);
            sync->entity_sync_ids[entry.entity_id] = entity;
        }

        auto& registry = sync->registry;
        const std::uint64_t key = mp::instance_key(entry.instance_id);
        std::uint64_t component = 0;
        if (auto it = registry.instance_index.find(key); it != registry.instance_index.end()) {
            component = it->second;
        } else {
            const std::uint64_t candidate =
                mp::component_sync_candidate(entity, entry.component_type);
            if (registry.records.count(candidate)) {
                // The same type on the same entity under a new instance: the newer one holds
                // the id, the older one is gone.
                forget_registration(*sync, candidate);
                component = candidate;
            } else {
                component = mp::collision_resolve(session.used_ids, candidate);
            }
        }

        SyncComponentRecord record;
        record.entity_id = entry.entity_id;
        record.component = entry.component_type;
        record.scene = scene;
        record.entity_path = "/" + entry.entity_id;
        record.fields = registered_fields(entry.fields);
        record.functions = entry.synced_functions;
        // The same instance registered again without its declarations keeps the earlier ones.
        if (auto earlier = registry.records.find(component); earlier != registry.records.end()) {
            if (record.fields.empty()) record.fields = earlier->second.fields;
            if (record.functions.empty()) record.functions = earlier->second.functions;
        }
        record.instance_id = entry.instance_id;
        record.initial_values = std::move(entry.init_data);
        record.instance_key = key;
        registry.records[component] = std::move(record);
        registry.instance_index[key] = component;
        auto& listed = registry.entity_components[entity];
        if (std::find(listed.begin(), listed.end(), component) == listed.end())
            listed.push_back(component);
        registry.component_entities[component] = entity;
        sync->outgoing_component_adds.push_back(component);
        sc::set_instance_sync_id(entry.instance_id, component);

        const auto info = sc::synced_entity_info(entry.entity_id);
        const bool owned = info && info->owner_peer_id == session.local_peer_id;
        if (!owned) call_on_sync_received(world, entry.instance_id);
        VORN_DEBUG(
            "[sync] Registered synced component: {} on entity {} (comp_sync_id={}, {} "
            "properties, {} functions{})",
            entry.component_type, entry.entity_id, mp::sync_id_text(component), entry.fields.size(),
            entry.synced_functions.size(), owned ? "" : ", not owned → onSyncReceived");
    }
}

void broadcast_component_adds(ecs::World& world) {
    auto* sync = world.resource_mut<SyncInbox>();
    if (!sync || sync->outgoing_component_adds.empty()) return;
    auto& session = sync->session;
    if (session.transport) session.transport_state = session.transport->state();
    if (!session.connected()) return;
    std::vector<std::uint64_t> retry;
    for (std::uint64_t component : std::exchange(sync->outgoing_component_adds, {})) {
        if (sync->announced_components.count(component)) continue;
        auto owner_it = sync->registry.component_entities.find(component);
        auto record_it = sync->registry.records.find(component);
        if (owner_it == sync->registry.component_entities.end() ||
            record_it == sync->registry.records.end())
            continue;
        const std::uint64_t entity = owner_it->second;
        auto owned = session.owners.find(entity);
        if (owned == session.owners.end() || owned->second.owner != session.local_peer_id) {
            sync->announced_components.insert(component);
            continue;
        }
        if (!sync->spawned_entities.count(entity)) {
            retry.push_back(component);
            continue;
        }
        const auto& record = record_it->second;
        std::vector<mp::NamedValue> fields;
        for (const auto& [name, value] : record.initial_values)
            fields.push_back({name, value});
        VORN_INFO(
            "[sync] Broadcasting component add: {} on entity_sync_id={} ({} property "
            "pairs)",
            record.component, mp::sync_id_text(entity), fields.size());
        mp::sync_outbox_push(session.outbox,
                             mp::ComponentAdd{entity, record.component, std::move(fields)});
        sync->announced_components.insert(component);
    }
    sync->outgoing_component_adds = std::move(retry);
}

}  // namespace vorn::engine
