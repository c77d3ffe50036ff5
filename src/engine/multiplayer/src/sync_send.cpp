// The outgoing side: this engine's synced entities get their sync ids and are announced to
// the room, their transforms follow every frame they change, their removals and despawns are
// announced, and the outbox goes out at the end of the frame.

#include "vorn_engine/sync_systems.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

#include <ecs/ecs.hpp>
#include <ecs/transform.hpp>
#include <vorn_components/hierarchy.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_components/sync.hpp>
#include <vorn_engine/scene_layers.hpp>
#include <vorn_log/log.hpp>
#include <vorn_multiplayer/entity_sync_map.hpp>
#include <vorn_multiplayer/sync_id.hpp>
#include <vorn_multiplayer/wire.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/context_queries.hpp>
#include <vorn_scripting/ffi_callbacks/component_proxy.hpp>
#include <vorn_scripting/ffi_callbacks/sync_capture.hpp>

namespace vorn::engine {
namespace {

namespace mp = vorn::multiplayer;
using components::hierarchy::Temporary;
using components::identity::EntityId;
using components::identity::Name;
using components::identity::PlayerOwned;
using components::identity::SceneOwner;
using components::rendering::RenderLayer;
using components::sync::SyncEntity;
using components::sync::SyncExclude;

constexpr int kAncestorLimit = 64;
constexpr std::size_t kPlayerSubtreeLimit = 1'000'000;

mp::WireValue vec3_value(const glm::vec3& v) {
    return mp::WireVec3{v.x, v.y, v.z};
}

mp::WireValue rotation_value(const glm::quat& q) {
    const float parts[4] = {q.x, q.y, q.z, q.w};
    mp::WireBytes bytes;
    bytes.bytes.resize(sizeof parts);
    std::memcpy(bytes.bytes.data(), parts, sizeof parts);
    return bytes;
}

// Float inequality as the wire sees it: NaN never equals itself, so it is always sent.
template <std::size_t N>
bool differs(const float* now, const std::array<float, N>& before) {
    for (std::size_t i = 0; i < N; ++i)
        if (!(now[i] == before[i])) return true;
    return false;
}

bool root_player_owned(ecs::World& world, ecs::Entity entity) {
    auto parent = world.parent_of(entity);
    if (!parent) return world.has<PlayerOwned>(entity);
    ecs::Entity at = *parent;
    for (int step = 0; step < kAncestorLimit; ++step) {
        if (!world.contains(at)) return false;
        auto next = world.parent_of(at);
        if (!next) return world.has<PlayerOwned>(at);
        at = *next;
    }
    return false;
}

// The transport's state as of now: the systems of one frame may see the link come up.
bool link_up(SyncInbox& sync) {
    if (sync.session.transport) sync.session.transport_state = sync.session.transport->state();
    return sync.session.connected();
}

}  // namespace

std::string room_key(const SyncInbox& sync, std::string_view scene) {
    return sync.world_guid + "/" + sync.profile + "/" + (sync.session.play_mode ? "play" : "edit") +
           "/" + std::string(scene);
}

void edit_mode_auto_sync(ecs::World& world) {
    const auto* sync = world.resource<SyncInbox>();
    if (!sync || sync->session.play_mode) return;
    std::vector<ecs::Entity> roots;
    world.query<ecs::Entity, ecs::Read<PlayerOwned>>().each(
        [&](ecs::Entity entity, const PlayerOwned&) {
            if (!world.parent_of(entity)) roots.push_back(entity);
        });
    if (roots.empty()) return;
    ecs::Commands commands = world.commands();
    std::unordered_set<ecs::Entity> queued;
    std::vector<ecs::Entity> stack;
    for (const ecs::Entity root : roots) {
        stack.assign(1, root);
        std::size_t visits = 0;
        while (!stack.empty()) {
            const ecs::Entity entity = stack.back();
            stack.pop_back();
            // Only a loop in the children lists makes a player's hierarchy this large.
            if (++visits > kPlayerSubtreeLimit) {
                VORN_WARN(
                    "[edit_mode_auto_sync] player subtree walk exceeded 1M nodes — possible "
                    "hierarchy cycle; aborting");
                break;
            }
            if (world.contains(entity) && !world.has<SyncEntity>(entity) &&
                !world.has<SyncExclude>(entity) && queued.insert(entity).second)
                commands.insert(entity, SyncEntity{});
            if (const auto* children = world.children_of(entity))
                stack.insert(stack.end(), children->begin(), children->end());
        }
    }
}

void sync_scene_rooms(ecs::World& world) {
    auto* sync = world.resource_mut<SyncInbox>();
    const auto* layers = world.resource<SceneLayers>();
    if (!sync || !layers || !link_up(*sync)) return;
    std::unordered_set<std::string> desired;
    for (const auto& [scene, layer] : layers->layers) {
        std::string room = room_key(*sync, scene);
        if (sync->joined_rooms.insert(room).second)
            mp::sync_outbox_push(sync->session.outbox, mp::JoinRoom{room});
        desired.insert(std::move(room));
    }
    for (auto room = sync->joined_rooms.begin(); room != sync->joined_rooms.end();) {
        if (desired.count(*room)) {
            ++room;
            continue;
        }
        mp::sync_outbox_push(sync->session.outbox, mp::LeaveRoom{*room});
        room = sync->joined_rooms.erase(room);
    }
}

void broadcast_entity_spawns(ecs::World& world) {
    auto* sync = world.resource_mut<SyncInbox>();
    if (!sync || !link_up(*sync)) return;
    auto& session = sync->session;
    const auto* layers = world.resource<SceneLayers>();

    struct Examined {
        ecs::Entity entity;
        std::string id;
    };
    std::vector<Examined> examined;
    world
        .query<ecs::Entity, ecs::Read<EntityId>, ecs::Read<SyncEntity>, ecs::Read<Name>,
               ecs::Read<ecs::Transform>, ecs::Without<SyncExclude>>()
        .each([&](ecs::Entity e, const EntityId& id, const SyncEntity&, const Name&,
                  const ecs::Transform&) {
            examined.push_back({e, id.id});
        });

    if (sync->resend_spawns) {
        sync->resend_spawns = false;
        for (auto& item : examined)
            world.get_mut<SyncEntity>(item.entity)->sync_id = 0;
    }
    if (auto previous = std::exchange(sync->previous_peer_id, std::nullopt)) {
        for (auto& item : examined) {
            auto* synced = world.get_mut<SyncEntity>(item.entity);
            if (synced->owner != *previous) continue;
            synced->owner = session.local_peer_id;
            VORN_INFO("[sync] Fixed owner for '{}': {} -> {}", item.id, *previous,
                      session.local_peer_id);
        }
    }

    for (auto& item : examined) {
        const auto* synced = world.get<SyncEntity>(item.entity);
        if (synced->sync_id != 0) continue;
        if (sync->remote_entities.count(item.id)) {
            if (auto known = sync->entity_sync_ids.find(item.id);
                known != sync->entity_sync_ids.end())
                world.get_mut<SyncEntity>(item.entity)->sync_id = known->second;
            continue;
        }
        const auto* owner = world.get<SceneOwner>(item.entity);
        if (!owner || owner->scene.empty()) continue;
        std::uint64_t id = 0;
        if (auto known = sync->entity_sync_ids.find(item.id); known != sync->entity_sync_ids.end())
            id = known->second;
        else
            id = mp::derive_sync_id(session.used_ids, owner->scene, item.id);
        auto* writable = world.get_mut<SyncEntity>(item.entity);
        writable->sync_id = id;
        writable->owner = session.local_peer_id;
        session.owners.try_emplace(id, mp::OwnershipRecord{session.local_peer_id});
        sync->entity_sync_ids[item.id] = id;
        sync->entity_scenes[item.id] = owner->scene;
    }

    for (auto& item : examined) {
        const auto* synced = world.get<SyncEntity>(item.entity);
        const std::uint64_t id = synced->sync_id;
        if (id == 0) continue;
        const auto* layer_component = world.get<RenderLayer>(item.entity);
        const std::uint32_t layer = layer_component ? layer_component->mask : 1;
        if (sync->spawned_entities.count(id)) {
            if (auto it = sync->last_sent_scope.find(id);
                it == sync->last_sent_scope.end() || it->second != synced->session_scoped) {
                mp::sync_outbox_push(session.outbox,
                                     mp::SetSessionScoped{id, synced->session_scoped});
                sync->last_sent_scope[id] = synced->session_scoped;
            }
            if (auto it = sync->last_sent_layer.find(id);
                it == sync->last_sent_layer.end() || it->second != layer) {
                mp::sync_outbox_push(session.outbox, mp::SetRenderLayer{id, layer});
                sync->last_sent_layer[id] = layer;
            }
            continue;
        }
        if (sync->remote_entities.count(item.id)) continue;
        if (!session.play_mode && !root_player_owned(world, item.entity)) continue;
        const auto* owner = world.get<SceneOwner>(item.entity);
        if (!owner || owner->scene.empty()) {
            VORN_WARN("[sync] entity '{}' has no SceneOwner — skipping broadcast", item.id);
            continue;
        }
        if (!layers || !layers->find(owner->scene)) {
            VORN_WARN(
                "[sync] entity '{}' SceneOwner='{}' but layer not loaded — skipping "
                "broadcast",
                item.id, owner->scene);
            continue;
        }
        std::string room = room_key(*sync, owner->scene);
        if (sync->joined_rooms.insert(room).second)
            mp::sync_outbox_push(session.outbox, mp::JoinRoom{room});
        std::uint64_t parent_id = 0;
        if (auto parent = world.parent_of(item.entity)) {
            if (const auto* parent_entity_id = world.get<EntityId>(*parent))
                if (auto it = sync->entity_sync_ids.find(parent_entity_id->id);
                    it != sync->entity_sync_ids.end())
                    parent_id = it->second;
        }
        mp::EntitySpawn spawn;
        spawn.entity_id = item.id;
        spawn.name = world.get<Name>(item.entity)->name;
        spawn.room = room;
        spawn.sync_id = id;
        spawn.owner = session.local_peer_id;
        spawn.parent = parent_id;
        spawn.render_layer = layer;
        spawn.flags = static_cast<std::uint8_t>(
            (synced->session_scoped ? mp::kSpawnSessionScoped : 0) |
            (world.has<Temporary>(item.entity) ? mp::kSpawnTemporary : 0));
        mp::sync_outbox_push(session.outbox, std::move(spawn));
        sync->spawned_entities.insert(id);
        sync->last_sent_scope[id] = synced->session_scoped;
        sync->last_sent_layer[id] = layer;

        const auto& t = *world.get<ecs::Transform>(item.entity);
        mp::PropertyBatch batch;
        batch.tick = session.tick;
        if (t.translation != glm::vec3(0.0f))
            batch.entries.push_back({id, mp::kPositionProperty, vec3_value(t.translation)});
        if (!(t.rotation.x == 0 && t.rotation.y == 0 && t.rotation.z == 0 && t.rotation.w == 1))
            batch.entries.push_back({id, mp::kRotationProperty, rotation_value(t.rotation)});
        if (t.scale != glm::vec3(1.0f))
            batch.entries.push_back({id, mp::kScaleProperty, vec3_value(t.scale)});
        if (!batch.entries.empty()) mp::sync_outbox_push(session.outbox, std::move(batch));
        auto* writable = world.get_mut<SyncEntity>(item.entity);
        writable->prev_position = {t.translation.x, t.translation.y, t.translation.z};
        writable->prev_rotation = {t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w};
        writable->prev_scale = {t.scale.x, t.scale.y, t.scale.z};
    }
}

void broadcast_component_removes(ecs::World& world) {
    auto* sync = world.resource_mut<SyncInbox>();
    if (!sync) return;
    auto removes = std::exchange(sync->outgoing_component_removes, {});
    if (!link_up(*sync)) return;
    for (auto& [entity, component] : removes) {
        if (sync->remote_entities.count(entity)) continue;
        auto it = sync->entity_sync_ids.find(entity);
        if (it == sync->entity_sync_ids.end()) continue;
        VORN_DEBUG("[sync] Broadcasting component remove: {} on {}", component, entity);
        mp::sync_outbox_push(sync->session.outbox, mp::ComponentRemove{it->second, component});
    }
}

void broadcast_entity_despawns(ecs::World& world) {
    auto* sync = world.resource_mut<SyncInbox>();
    if (!sync) return;
    auto despawns = std::exchange(sync->outgoing_despawns, {});
    if (!link_up(*sync)) return;
    for (auto& entity : despawns) {
        auto it = sync->entity_sync_ids.find(entity);
        if (it == sync->entity_sync_ids.end()) continue;
        const std::uint64_t id = it->second;
        if (!sync->spawned_entities.count(id)) continue;
        VORN_DEBUG("[sync] Broadcasting entity despawn: {} ({})", entity, mp::sync_id_text(id));
        mp::sync_outbox_push(sync->session.outbox, mp::EntityDespawn{id});
        sync->entity_sync_ids.erase(it);
        sync->spawned_entities.erase(id);
        sync->last_sent_scope.erase(id);
        sync->last_sent_layer.erase(id);
    }
}

void broadcast_outgoing_rpcs(ecs::World& world) {
    auto* sync = world.resource_mut<SyncInbox>();
    if (!sync) return;
    auto rpcs = std::exchange(sync->outgoing_rpcs, {});
    if (!link_up(*sync)) return;
    for (auto& rpc : rpcs) {
        auto component = scripting::instance_sync_id(rpc.instance_id);
        if (!component) continue;
        VORN_INFO("[sync] Broadcasting RPC: {}.{}({} args)", rpc.instance_id, rpc.method,
                  rpc.arguments.size());
        mp::sync_outbox_push(sync->session.outbox,
                             mp::Rpc{*component, std::move(rpc.method), std::move(rpc.arguments)});
        sync->session.rpcs_sent += 1;
    }
}

void broadcast_outgoing_custom_rpcs(ecs::World& world) {
    auto* sync = world.resource_mut<SyncInbox>();
    if (!sync) return;
    auto messages = std::exchange(sync->outgoing_custom_rpcs, {});
    if (!link_up(*sync)) return;
    for (auto& message : messages) {
        std::vector<std::uint8_t> payload;
        for (const auto& value : message.arguments)
            mp::wire_value_encode(value, payload);
        VORN_INFO("[sync] Broadcasting CustomRpc: channel='{}' ({} args)", message.channel,
                  message.arguments.size());
        mp::sync_outbox_push(sync->session.outbox,
                             mp::CustomRpc{std::move(message.channel), sync->session.local_peer_id,
                                           std::move(payload)});
        sync->session.rpcs_sent += 1;
    }
}

void broadcast_outgoing_events(ecs::World& world) {
    auto* sync = world.resource_mut<SyncInbox>();
    if (!sync) return;
    auto events = std::exchange(sync->outgoing_events, {});
    if (!link_up(*sync)) return;
    for (auto& event : events) {
        auto component = scripting::instance_sync_id(event.instance_id);
        if (!component) {
            VORN_DEBUG(
                "[events] Sync event '{}' on instance '{}' has no component sync id (entity not "
                "synced) — not replicated",
                event.event, event.instance_id);
            continue;
        }
        VORN_INFO(
            "[events] Broadcasting EventFire: '{}' from instance '{}' (sync_id={}, {} members)",
            event.event, event.instance_id, *component, event.members.size());
        std::vector<mp::NamedValue> members;
        members.reserve(event.members.size());
        for (auto& [name, value] : event.members)
            members.push_back({std::move(name), std::move(value)});
        mp::sync_outbox_push(sync->session.outbox,
                             mp::EventFire{*component, std::move(event.event), std::move(members)});
        sync->session.rpcs_sent += 1;
    }
}

void sync_transforms(ecs::World& world) {
    auto* sync = world.resource_mut<SyncInbox>();
    if (!sync || !link_up(*sync)) return;
    auto& session = sync->session;
    mp::PropertyBatch batch;
    batch.tick = session.tick;
    // The last values sent are written only for entities that moved: a writing query would mark
    // every synced entity changed each frame, and the runtime views would project them all anew.
    std::vector<ecs::Entity> moved;
    world
        .query<ecs::Entity, ecs::Read<EntityId>, ecs::Read<ecs::Transform>, ecs::Read<SyncEntity>>()
        .each([&](ecs::Entity entity, const EntityId& id, const ecs::Transform& t,
                  const SyncEntity& synced) {
            if (synced.sync_id == 0 || sync->remote_entities.count(id.id)) return;
            const float position[3] = {t.translation.x, t.translation.y, t.translation.z};
            const float rotation[4] = {t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w};
            const float scale[3] = {t.scale.x, t.scale.y, t.scale.z};
            const std::size_t before = batch.entries.size();
            if (differs(position, synced.prev_position))
                batch.entries.push_back(
                    {synced.sync_id, mp::kPositionProperty, vec3_value(t.translation)});
            if (differs(rotation, synced.prev_rotation))
                batch.entries.push_back(
                    {synced.sync_id, mp::kRotationProperty, rotation_value(t.rotation)});
            if (differs(scale, synced.prev_scale))
                batch.entries.push_back({synced.sync_id, mp::kScaleProperty, vec3_value(t.scale)});
            if (batch.entries.size() != before) moved.push_back(entity);
        });
    for (ecs::Entity entity : moved) {
        const ecs::Transform& t = *world.get<ecs::Transform>(entity);
        auto* synced = world.get_mut<SyncEntity>(entity);
        synced->prev_position = {t.translation.x, t.translation.y, t.translation.z};
        synced->prev_rotation = {t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w};
        synced->prev_scale = {t.scale.x, t.scale.y, t.scale.z};
    }
    if (batch.entries.empty()) return;
    auto bytes = mp::wire_encode(batch);
    session.bytes_sent += bytes.size();
    session.messages_sent += 1;
    if (session.loopback)
        session.loopback_unreliable.push_back(std::move(bytes));
    else if (session.transport)
        session.transport->send_unreliable(bytes);
}

void gather_and_send_deltas(ecs::World& world, double dt) {
    auto* sync = world.resource_mut<SyncInbox>();
    if (!sync) return;
    // Writes made while the link is down are lost: peers get the whole component again when
    // it is announced.
    auto writes = scripting::take_synced_field_writes();
    if (!link_up(*sync)) return;
    auto& session = sync->session;
    auto& registry = sync->registry;
    for (const auto& [instance_id, field] : writes) {
        auto component = registry.instance_index.find(mp::instance_key(instance_id));
        if (component == registry.instance_index.end()) continue;
        auto record = registry.records.find(component->second);
        if (record == registry.records.end()) continue;
        const auto& fields = record->second.fields;
        auto declared = std::find_if(fields.begin(), fields.end(),
                                     [&](const SyncField& f) { return f.name == field; });
        const auto index = static_cast<std::size_t>(declared - fields.begin());
        // The mask holds 64 fields; later ones travel only with the whole component.
        if (declared == fields.end() || index >= 64) continue;
        session.pending_changes[component->second] |= std::uint64_t{1} << index;
    }
    if (!mp::session_advance_tick(session, dt)) return;
    auto masks = std::exchange(session.pending_changes, {});
    if (masks.empty()) return;

    const auto* scripting = world.resource<scripting::ScriptingResource>();
    auto* context = scripting ? scripting->context() : nullptr;
    mp::PropertyBatch batch;
    batch.tick = session.tick;
    for (const auto& [component, mask] : masks) {
        auto record = registry.records.find(component);
        auto entity = registry.component_entities.find(component);
        if (record == registry.records.end() || entity == registry.component_entities.end())
            continue;
        auto owned = session.owners.find(entity->second);
        if (owned == session.owners.end() || owned->second.owner != session.local_peer_id) continue;
        if (!context) continue;
        const auto& fields = record->second.fields;
        for (std::size_t j = 0; j < fields.size() && j < 64; ++j) {
            if (!(mask & (std::uint64_t{1} << j))) continue;
            auto value = scripting::read_synced_field(
                *context, record->second.instance_id, fields[j].is_private ? "private" : "public",
                fields[j].name, static_cast<std::uint8_t>(fields[j].kind));
            if (!value) continue;
            auto& last = sync->last_sent_values[component];
            const auto index = static_cast<std::uint8_t>(j);
            if (auto sent = last.find(index); sent != last.end() && sent->second == *value)
                continue;
            last[index] = *value;
            // A changed text goes out again with the whole component in the next frame.
            if (std::holds_alternative<std::string>(*value)) {
                sync->announced_components.erase(component);
                auto& adds = sync->outgoing_component_adds;
                if (std::find(adds.begin(), adds.end(), component) == adds.end())
                    adds.push_back(component);
            }
            batch.entries.push_back({component, index, std::move(*value)});
        }
    }
    if (!batch.entries.empty()) mp::sync_outbox_push(session.outbox, std::move(batch));
}

namespace {

// What scripts read of the link, refreshed every frame whether or not it is up.
void publish_link(SyncInbox& sync) {
    auto& session = sync.session;
    auto& link = scripting::sync_session_tls();
    link.local_peer_id = session.local_peer_id;
    link.peers.clear();
    for (const auto& [id, peer] : session.peers)
        link.peers.push_back({peer.name, id, static_cast<float>(peer.latency)});
    link.tick_rate = session.tick_rate;
    link.connected = session.connected();
    if (!session.transport) return;
    if (auto error = session.transport->take_last_error())
        link.last_error = std::move(*error);
    else if (session.transport->state() == mp::TransportState::Connected)
        link.last_error.reset();
    link.rtt_ms = session.transport->rtt_ms();
    link.packet_loss = session.transport->packet_loss();
}

// The synced-entity table scripts read, rebuilt whole: our synced entities with the owner the
// ownership table records, then the peers' entities that have no entity here (yet).
void publish_synced_entities(ecs::World& world, const SyncInbox& sync) {
    auto& table = mp::entity_sync_map();
    std::unordered_map<std::string, mp::EntitySyncRecord> next;
    next.reserve(table.size());
    const auto& owners = sync.session.owners;
    world.query<ecs::Read<EntityId>, ecs::Read<SyncEntity>>().each([&](const EntityId& id,
                                                                       const SyncEntity& synced) {
        auto owned = owners.find(synced.sync_id);
        const std::uint64_t owner = owned != owners.end() ? owned->second.owner : synced.owner;
        next[id.id] = {
            owner, synced.sync_id,
            static_cast<std::uint8_t>(mp::kEntitySyncOwned |
                                      (synced.session_scoped ? mp::kEntitySyncSessionScoped : 0))};
    });
    for (const auto& [sync_id, entity_id] : sync.remote_by_sync_id) {
        if (next.count(entity_id)) continue;
        auto owned = owners.find(sync_id);
        std::uint8_t flags = mp::kEntitySyncOwned;
        if (auto before = table.find(entity_id); before != table.end())
            flags |= before->second.flags & mp::kEntitySyncSessionScoped;
        next[entity_id] = {owned != owners.end() ? owned->second.owner : 0, sync_id, flags};
    }
    table = std::move(next);
}

}  // namespace

void flush_and_tick_diagnostics(ecs::World& world, double dt) {
    auto* sync = world.resource_mut<SyncInbox>();
    if (!sync) return;
    auto& session = sync->session;
    if (session.transport) session.transport_state = session.transport->state();
    publish_link(*sync);
    publish_synced_entities(world, *sync);
    auto diagnostics = mp::session_flush(session, dt);
    if (!diagnostics) return;
    auto& link = scripting::sync_session_tls();
    link.bytes_sent_per_sec = diagnostics->bytes_sent_per_sec;
    link.bytes_received_per_sec = diagnostics->bytes_received_per_sec;
    link.datagrams_sent = diagnostics->datagrams_sent;
    link.datagrams_received = diagnostics->datagrams_received;
    link.rpcs_sent = diagnostics->rpcs_sent;
    link.rpcs_received = diagnostics->rpcs_received;
    link.ownership_changes = diagnostics->ownership_changes;
}

}  // namespace vorn::engine
