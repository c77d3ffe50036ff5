// The receive side: the relay's frames become world mutations for the router, direct writes of
// the session flag and of peers' transforms, and queued work for the systems that follow.

#include "vorn_engine/multiplayer_session.hpp"
#include "vorn_engine/sync_systems.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include <fmt/format.h>
#include <ecs/ecs.hpp>
#include <ecs/transform.hpp>
#include <luau/api.hpp>
#include <nlohmann/json.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/sync.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_log/log.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_multiplayer/entity_sync_map.hpp>
#include <vorn_multiplayer/sync_id.hpp>
#include <vorn_multiplayer/transport.hpp>
#include <vorn_multiplayer/wire.hpp>
#include <vorn_scripting/component_instances.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/entity_marks.hpp>
#include <vorn_scripting/ffi_callbacks/component_proxy.hpp>
#include <vorn_scripting/ffi_callbacks/multiplayer_table.hpp>
#include <vorn_scripting/ffi_callbacks/sync_capture.hpp>
#include <vorn_scripting/ffi_callbacks/world_tables.hpp>
#include <vorn_scripting/world_context.hpp>
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_vfs/route.hpp>
#include <vorn_vfs/scene_vfs.hpp>

namespace vorn::engine {
namespace {

namespace mp = vorn::multiplayer;
namespace sc = vorn::scripting;
using components::identity::EntityId;
using components::sync::SyncEntity;

// A transform for an entity that is not here yet waits this many frames, then is dropped
// (its entity never came, or a later update replaced it long ago).
constexpr std::uint16_t kPendingTransformFrames = 600;
constexpr std::uint16_t kPendingParentFrames = 600;

std::optional<ecs::Entity> find_entity(ecs::World& world, const std::string& id) {
    if (const auto* index = world.resource<EntityIdIndex>()) {
        if (auto entity = index->lookup(id); entity && world.contains(*entity)) {
            if (const auto* held = world.get<EntityId>(*entity); held && held->id == id)
                return entity;
        }
    }
    std::optional<ecs::Entity> found;
    world.query<ecs::Entity, ecs::Read<EntityId>>().each(
        [&](ecs::Entity entity, const EntityId& held) {
            if (!found && held.id == id) found = entity;
        });
    return found;
}

// The hot path of the receive side (one lookup per transform update) takes no copy.
const std::string* mapped_entity_ref(const SyncInbox& sync, std::uint64_t sync_id) {
    auto it = sync.remote_by_sync_id.find(sync_id);
    return it == sync.remote_by_sync_id.end() ? nullptr : &it->second;
}

std::optional<std::string> mapped_entity(const SyncInbox& sync, std::uint64_t sync_id) {
    auto it = sync.remote_by_sync_id.find(sync_id);
    if (it == sync.remote_by_sync_id.end()) return std::nullopt;
    return it->second;
}

void forget_remote(SyncInbox& sync, std::uint64_t sync_id, const std::string& entity_id) {
    sync.remote_by_sync_id.erase(sync_id);
    if (auto it = sync.remote_entities.find(entity_id);
        it != sync.remote_entities.end() && it->second == sync_id)
        sync.remote_entities.erase(it);
}

void queue(SyncInbox& sync, sc::ScriptMutationCommand command) {
    sync.inbound_commands.push_back(std::move(command));
}

void insert_render_layer(SyncInbox& sync, const std::string& entity, std::uint32_t mask) {
    sc::NativeInsert insert;
    insert.entity = entity;
    insert.component = "RenderLayer";
    insert.value = reflect::JsonValue(nlohmann::json{{"mask", mask}});
    queue(sync, std::move(insert));
}

// Peers' values as script values; the id-carrying kinds mean nothing outside their session.
nlohmann::json script_value(const mp::WireValue& value) {
    switch (value.index()) {
        case 1:
            return std::get<bool>(value);
        case 2:
            return std::get<double>(value);
        case 3: {
            const auto& v = std::get<mp::WireVec3>(value);
            return nlohmann::json{{"x", v.x}, {"y", v.y}, {"z", v.z}};
        }
        case 4:
            return std::get<std::string>(value);
        case 7: {
            const auto& bytes = std::get<mp::WireBytes>(value).bytes;
            auto text = sc::flexbuffer_to_json_text(bytes);
            nlohmann::json parsed =
                text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
            if (!text || parsed.is_discarded()) {
                VORN_ERROR(
                    "[sync] init-data table failed flexbuffers decode ({}); field not applied",
                    text ? "not representable as a script value" : "not a FlexBuffers document");
                return nullptr;
            }
            return parsed;
        }
        default:
            return nullptr;
    }
}

void apply_snapshot_properties(ecs::World& world, SyncInbox& sync,
                               std::vector<mp::PropertyEntry>& properties);

// Every component instance of the entity that defines onOwnerChanged hears the hand-over as
// onOwnerChanged(self, newOwner, oldOwner); a failing hook is reported and the next one runs.
void notify_owner_changed(ecs::World& world, const std::string& entity_id, std::uint64_t new_owner,
                          std::uint64_t old_owner) {
    const auto* scripting = world.resource<sc::ScriptingResource>();
    auto* context = scripting ? scripting->context() : nullptr;
    if (!context) return;
    lua_State* L = context->main_state();
    if (!L) return;
    std::vector<std::int32_t> envs;
    for (const auto& record : context->instances.records)
        if (record.entity_id == entity_id && record.env_ref != 0) envs.push_back(record.env_ref);
    for (const auto env : envs) {
        if (!lua_checkstack(L, 6)) return;
        const int top = lua_gettop(L);
        lua_getref(L, env);
        if (lua_istable(L, -1)) {
            lua_getfield(L, -1, "onOwnerChanged");
            if (lua_isfunction(L, -1)) {
                lua_getfield(L, -2, "self");
                lua_pushnumber(L, static_cast<double>(new_owner));
                lua_pushnumber(L, static_cast<double>(old_owner));
                if (luau::guarded_pcall(L, 3, 0, 0) != LUA_OK) {
                    const char* text = lua_tostring(L, -1);
                    std::fprintf(stderr, "[sync] Error in %s: %s\n", "onOwnerChanged",
                                 text ? text : "<unknown error>");
                }
            }
        }
        lua_settop(L, top);
    }
}

// The scripts' world.on handlers of the event, each with its own copy of the event table.
void run_world_event(ecs::World& world, const std::string& event, const sc::ScriptObject& payload) {
    const auto* scripting = world.resource<sc::ScriptingResource>();
    auto* context = scripting ? scripting->context() : nullptr;
    lua_State* L = context ? context->main_state() : nullptr;
    if (!L) return;
    sc::fire_world_event(L, event, payload);
}

// The entity a sync id names: the owner of its first registered component, else a peer's
// entity of that id.
std::optional<std::string> owner_entity(const SyncInbox& sync, std::uint64_t sync_id) {
    if (auto listed = sync.registry.entity_components.find(sync_id);
        listed != sync.registry.entity_components.end() && !listed->second.empty()) {
        if (auto record = sync.registry.records.find(listed->second.front());
            record != sync.registry.records.end())
            return record->second.entity_id;
    }
    return mapped_entity(sync, sync_id);
}

struct Handlers {
    ecs::World& world;
    SyncInbox& sync;
    std::vector<mp::PropertyBatch>& batches;

    void operator()(mp::EntitySpawn&& m) const {
        VORN_DEBUG(
            "[sync-recv] EntitySpawn: sync_id={} entity_id='{}' name='{}' owner={} "
            "session_scoped={}",
            mp::sync_id_text(m.sync_id), m.entity_id, m.name, m.owner,
            (m.flags & mp::kSpawnSessionScoped) != 0);
        if (auto old = mapped_entity(sync, m.sync_id); old && *old != m.entity_id)
            sync.remote_entities.erase(*old);
        sync.remote_by_sync_id[m.sync_id] = m.entity_id;
        sync.remote_entities[m.entity_id] = m.sync_id;
        sync.session.owners.try_emplace(m.sync_id, mp::OwnershipRecord{m.owner});
        sync.entity_sync_ids[m.entity_id] = m.sync_id;
        mp::entity_sync_map()[m.entity_id] = mp::EntitySyncRecord{
            m.owner, m.sync_id, static_cast<std::uint8_t>(m.owner != 0 ? mp::kEntitySyncOwned : 0)};
        sc::set_entity_origin(m.entity_id, "relay");

        std::optional<std::string> parent;
        if (m.parent != 0) {
            parent = mapped_entity(sync, m.parent);
            if (!parent) {
                for (const auto& [id, sid] : sync.entity_sync_ids)
                    if (sid == m.parent) {
                        parent = id;
                        break;
                    }
            }
            if (!parent) sync.pending_parents.push_back({m.entity_id, m.parent, 0});
        }
        sc::EntitySpawn spawn;
        spawn.name = m.name;
        spawn.id = m.entity_id;
        spawn.parent = parent;
        queue(sync, std::move(spawn));
        if (m.flags & mp::kSpawnTemporary) {
            sc::NativeInsert temporary;
            temporary.entity = m.entity_id;
            temporary.component = "Temporary";
            queue(sync, std::move(temporary));
        }
        if (m.render_layer != 1) insert_render_layer(sync, m.entity_id, m.render_layer);
        if (parent) queue(sync, sc::EntitySetParent{m.entity_id, *parent, false});
    }

    void operator()(mp::EntityDespawn&& m) const {
        std::string id = mapped_entity(sync, m.sync_id).value_or(fallback_entity_id(m.sync_id));
        forget_remote(sync, m.sync_id, id);
        VORN_INFO("[sync] Remote entity despawn: sync_id={} entity_id='{}'",
                  mp::sync_id_text(m.sync_id), id);
        sync.entity_sync_ids.erase(id);
        sync.session.owners.erase(m.sync_id);
        mp::entity_sync_map().erase(id);
        queue(sync, sc::EntityDespawn{id});
    }

    void operator()(mp::SetRenderLayer&& m) const {
        auto id = mapped_entity(sync, m.sync_id);
        if (!id) return;
        if (m.render_layer != 1)
            insert_render_layer(sync, *id, m.render_layer);
        else
            queue(sync, sc::NativeRemove{*id, "RenderLayer"});
    }

    void operator()(mp::SetSessionScoped&& m) const {
        auto id = mapped_entity(sync, m.sync_id);
        if (!id) return;
        auto entity = find_entity(world, *id);
        if (!entity || !world.has<SyncEntity>(*entity)) return;
        world.get_mut<SyncEntity>(*entity)->session_scoped = m.session_scoped;
    }

    void operator()(mp::ComponentAdd&& m) const {
        auto id = mapped_entity(sync, m.entity_sync_id);
        if (!id) {
            VORN_INFO(
                "[sync] Deferring ComponentAdd '{}' — EntitySpawn for sync_id={} not yet "
                "received",
                m.type, mp::sync_id_text(m.entity_sync_id));
            sync.session.deferred.push_back(std::move(m));
            return;
        }
        VORN_INFO(
            "[sync] Remote component add: entity_sync_id={} entity_id='{}' type='{}' ({} "
            "props)",
            mp::sync_id_text(m.entity_sync_id), *id, m.type, m.properties.size());
        std::map<std::string, nlohmann::json> table;
        for (const auto& property : m.properties)
            table[property.name] = script_value(property.value);
        VORN_INFO("[sync] Queued component register: type='{}' entity='{}'", m.type, *id);
        reflect::JsonValue data;
        if (!m.properties.empty()) {
            nlohmann::json object = nlohmann::json::object();
            for (auto& [name, value] : table)
                object[name] = std::move(value);
            data = reflect::JsonValue(std::move(object));
        }
        sync.pending_component_registers.push_back(
            PendingComponentRegister{*id + ":" + m.type, *id, m.type, std::move(data)});
    }

    void operator()(mp::ComponentRemove&& m) const {
        auto id = mapped_entity(sync, m.entity_sync_id);
        if (!id) {
            VORN_INFO("[sync] WARN: No entity_id mapping for ComponentRemove sync_id={}",
                      mp::sync_id_text(m.entity_sync_id));
            id = fallback_entity_id(m.entity_sync_id);
        }
        VORN_INFO("[sync] Remote component remove: entity='{}' type='{}'", *id, m.type);
        sc::ScriptComponentRemove remove;
        remove.entity = *id;
        remove.type = m.type;
        queue(sync, std::move(remove));
    }

    void operator()(mp::ParentChange&& m) const {
        auto id = mapped_entity(sync, m.sync_id);
        if (!id) {
            VORN_INFO("[sync] WARN: No entity_id mapping for ParentChange sync_id={}",
                      mp::sync_id_text(m.sync_id));
            id = fallback_entity_id(m.sync_id);
        }
        if (m.parent != 0) {
            std::string parent =
                mapped_entity(sync, m.parent).value_or(fallback_entity_id(m.parent));
            VORN_INFO("[sync] Remote reparent: entity='{}' parent='{}'", *id, parent);
            queue(sync, sc::EntitySetParent{*id, parent, false});
        } else {
            VORN_INFO("[sync] Remote unparent: entity='{}'", *id);
            queue(sync, sc::EntityUnparent{*id, false});
        }
    }

    void operator()(mp::EntityLocksUpdate&& m) const {
        auto id = mapped_entity(sync, m.sync_id);
        if (!id) {
            VORN_INFO("[sync] WARN: No entity_id mapping for EntityLocksUpdate sync_id={}",
                      mp::sync_id_text(m.sync_id));
            id = fallback_entity_id(m.sync_id);
        }
        VORN_INFO("[sync] Remote entity locks update: entity='{}' destroy={} components={}", *id,
                  m.destroy, m.components.size());
        queue(sync, sc::EntityClearLocks{*id});
        if (m.destroy) queue(sync, sc::EntitySetDestroyLock{*id, true});
        for (const auto& lock : m.components) {
            if (lock.remove_locked || lock.write_locked)
                queue(sync, sc::EntitySetComponentLock{*id, lock.component, lock.remove_locked,
                                                       lock.write_locked});
        }
    }

    void operator()(mp::PeerEvent&& m) const {
        if (!m.joined) {
            peer_left(m.peer_id);
            return;
        }
        const std::uint64_t before = sync.session.local_peer_id;
        mp::session_note_peer_joined(sync.session, m);
        if (m.peer_id != sync.session.local_peer_id)
            run_world_event(world, "player_join",
                            {{"peer_id", static_cast<double>(m.peer_id)}, {"name", m.name}});
        if (sync.session.local_peer_id == before) return;
        // The relay named us: what we announced under the placeholder id is ours under the new
        // one, and the spawn broadcast rewrites the owners stamped with the old id.
        sync.previous_peer_id = before;
        for (const auto& [entity, id] : sync.entity_sync_ids)
            if (!sync.remote_entities.count(entity))
                sync.session.owners[id] = mp::OwnershipRecord{sync.session.local_peer_id};
    }

    // A peer's file change is only ever a shared edit of the world's files: in play mode the
    // world is not the peers' to change, and a path that leaves the world's tree is refused.
    void operator()(mp::VfsWrite&& m) const {
        VORN_INFO("[sync] VFS write from peer: '{}' ({} bytes)", m.path, m.content.size());
        if (!vfs_change_acceptable(m.path, "VfsWrite")) return;
        sync.pending_vfs_writes.push_back({std::move(m.path), std::move(m.content)});
    }
    void operator()(mp::VfsDelete&& m) const {
        VORN_INFO("[sync] VFS delete from peer: '{}'", m.path);
        if (!vfs_change_acceptable(m.path, "VfsDelete")) return;
        sync.pending_vfs_deletes.push_back(std::move(m.path));
    }

    void operator()(mp::PropertyBatch&& m) const { batches.push_back(std::move(m)); }

    // What the leaver owned passes to the smallest peer id left (0 when none is); what it
    // owned for its session only goes with it.
    void peer_left(std::uint64_t peer) const {
        VORN_INFO("[sync] Peer left: {}", peer);
        run_world_event(world, "player_leave",
                        {{"peer_id", static_cast<double>(peer)}, {"reason", "disconnect"}});
        auto& session = sync.session;
        session.peers.erase(peer);
        std::vector<std::uint64_t> released;
        for (auto& [id, record] : session.owners) {
            if (record.owner != peer) continue;
            record.owner = 0;
            record.released = mp::kOwnershipReleased;
            released.push_back(id);
        }
        std::sort(released.begin(), released.end());
        const std::uint64_t heir =
            session.peers.empty()
                ? 0
                : std::min_element(session.peers.begin(), session.peers.end(),
                                   [](const auto& a, const auto& b) { return a.first < b.first; })
                      ->first;
        for (const std::uint64_t id : released) {
            auto entity = owner_entity(sync, id);
            if (!entity) continue;
            auto info = sc::synced_entity_info(*entity);
            if (info && (info->flags & mp::kEntitySyncSessionScoped)) {
                VORN_INFO("[sync] Despawning session-scoped entity '{}' (peer {} left)", *entity,
                          peer);
                queue(sync, sc::EntityDespawn{*entity});
                forget_remote(sync, id, *entity);
                sync.entity_sync_ids.erase(*entity);
                session.owners.erase(id);
                continue;
            }
            session.owners[id].owner = heir;
            notify_owner_changed(world, *entity, heir, 0);
        }
    }

    void operator()(mp::Ownership&& m) const {
        auto& owners = sync.session.owners;
        if (m.kind == 2) {
            auto record = owners.find(m.sync_id);
            const std::uint64_t old = record != owners.end() ? record->second.owner : 0;
            if (record == owners.end())
                owners.emplace(m.sync_id, mp::OwnershipRecord{m.peer});
            else
                record->second.owner = m.peer;
            if (auto entity = owner_entity(sync, m.sync_id))
                notify_owner_changed(world, *entity, m.peer, old);
        } else if (m.kind == 4) {
            auto record = owners.find(m.sync_id);
            const std::uint64_t old = record != owners.end() ? record->second.owner : m.peer;
            auto& released = owners[m.sync_id];
            released.owner = 0;
            released.released = mp::kOwnershipReleased;
            if (auto entity = owner_entity(sync, m.sync_id))
                notify_owner_changed(world, *entity, 0, old);
        } else {
            return;
        }
        sync.session.ownership_changes += 1;
    }

    void operator()(mp::Snapshot&& m) const {
        VORN_INFO("[sync] Received scene snapshot: {} properties, {} ownership entries",
                  m.properties.size(), m.owners.size());
        apply_snapshot_properties(world, sync, m.properties);
        for (const auto& entry : m.owners)
            if (auto record = sync.session.owners.find(entry.sync_id);
                record != sync.session.owners.end())
                record->second.owner = entry.owner;
    }

    void operator()(mp::RoomRole&& m) const {
        VORN_INFO("[sync] RoomRole for '{}': is_creator={}", m.room, m.is_creator);
        sc::record_room_role({m.room, m.is_creator});
        // A creator's scene is there at once; a joiner waits for the room's snapshot.
        sc::set_materialized(m.is_creator);
    }

    void operator()(mp::SnapshotComplete&& m) const {
        VORN_INFO("[sync] SnapshotComplete for '{}' — scene materialized", m.room);
        sc::set_materialized(true);
    }

    void operator()(mp::ModeSwitch&& m) const {
        VORN_INFO("[sync] Mode switch notification: '{}'", m.mode);
    }

    void operator()(mp::SourceInvalidated&& m) const {
        VORN_INFO(
            "[sync] Source invalidated for scene '{}' — next play session will use updated "
            "source",
            m.scene);
        sync.source_invalidated = true;
    }

    void operator()(mp::Hello&& m) const {
        VORN_WARN("[sync] Unexpected Hello frame from relay (world_guid={}, version={}) — ignoring",
                  m.world_guid, m.version);
    }

    // Peers may call only the functions a component declares as synced.
    void operator()(mp::Rpc&& m) const {
        auto record = sync.registry.records.find(m.sync_id);
        if (record == sync.registry.records.end()) return;
        const auto& functions = record->second.functions;
        if (std::find(functions.begin(), functions.end(), m.method) == functions.end()) return;
        VORN_INFO("[sync] Received RPC: {}({} args) on instance '{}'", m.method, m.arguments.size(),
                  record->second.instance_id);
        InboundRemoteCall call{record->second.instance_id, std::move(m.method), {}};
        for (const auto& argument : m.arguments)
            call.arguments.emplace_back(script_value(argument));
        sync.inbound_calls.push_back(std::move(call));
        sync.session.rpcs_received += 1;
    }

    void operator()(mp::EventFire&& m) const {
        auto record = sync.registry.records.find(m.sync_id);
        if (record == sync.registry.records.end()) {
            VORN_DEBUG(
                "[events] EventFire for unknown sync_id {} ('{}') — publisher not replicated "
                "here, dropping",
                m.sync_id, m.name);
            return;
        }
        VORN_INFO("[events] Received EventFire: '{}' on instance '{}' ({} members)", m.name,
                  record->second.instance_id, m.members.size());
        nlohmann::json payload = nlohmann::json::object();
        for (const auto& member : m.members)
            payload[member.name] = script_value(member.value);
        sync.inbound_instance_events.push_back(ReplicatedInstanceEvent{
            record->second.instance_id, std::move(m.name), reflect::JsonValue(std::move(payload))});
        sync.session.rpcs_received += 1;
    }

    // A payload that stops decoding part way still delivers the values before the fault.
    void operator()(mp::CustomRpc&& m) const {
        InboundChannelMessage message{std::move(m.channel), m.from_peer, {}};
        std::size_t offset = 0;
        while (offset < m.payload.size()) {
            auto decoded = mp::wire_value_decode(m.payload, offset);
            if (!decoded) {
                VORN_WARN("[sync] CustomRpc payload decode error on channel '{}': {}",
                          message.channel, decoded.error().text());
                break;
            }
            message.arguments.push_back(std::move(decoded->value));
            if (decoded->length == 0) break;
            offset += decoded->length;
        }
        VORN_INFO("[sync] Received CustomRpc: channel='{}' from_peer={} ({} args)", message.channel,
                  message.from_peer, message.arguments.size());
        sync.inbound_channel_messages.push_back(std::move(message));
        sync.session.rpcs_received += 1;
    }

    template <class Other>
    void operator()(Other&&) const {}

    bool vfs_change_acceptable(const std::string& path, const char* kind) const {
        if (sync.session.play_mode) {
            VORN_WARN(
                "[sync-vfs] Ignoring peer {} of '{}': peers' file changes apply in edit "
                "mode only",
                kind, path);
            return false;
        }
        if (!peer_vfs_path_acceptable(path)) {
            VORN_ERROR(
                "[sync-vfs] Refusing peer {}: '{}' is not a file path of the world's "
                "sources",
                kind, path);
            return false;
        }
        return true;
    }
};

// True when the entity is not (yet) here and the value should wait.
bool apply_transform_field(ecs::World& world, const SyncInbox& sync, std::uint64_t target,
                           std::uint8_t index, const mp::WireValue& value) {
    const std::string* id = mapped_entity_ref(sync, target);
    if (!id) return true;
    auto entity = find_entity(world, *id);
    if (!entity || !world.has<ecs::Transform>(*entity)) return true;
    const auto* v = std::get_if<mp::WireVec3>(&value);
    const auto* b = std::get_if<mp::WireBytes>(&value);
    if (index == mp::kPositionProperty && v) {
        world.get_mut<ecs::Transform>(*entity)->translation = glm::vec3(v->x, v->y, v->z);
    } else if (index == mp::kScaleProperty && v) {
        world.get_mut<ecs::Transform>(*entity)->scale = glm::vec3(v->x, v->y, v->z);
    } else if (index == mp::kRotationProperty && b && b->bytes.size() >= 16) {
        float q[4];
        std::memcpy(q, b->bytes.data(), sizeof q);
        world.get_mut<ecs::Transform>(*entity)->rotation = glm::quat(q[3], q[0], q[1], q[2]);
    }
    return false;
}

// A script field's value goes into its instance's table; a public one lets the instance's
// change watcher see it. False when no registered field has the index.
bool apply_script_field(sc::WorldScriptingContext* context, const SyncInbox& sync,
                        const mp::PropertyEntry& entry, bool notify) {
    auto record = sync.registry.records.find(entry.sync_id);
    if (record == sync.registry.records.end() || entry.index >= record->second.fields.size())
        return false;
    const auto& field = record->second.fields[entry.index];
    if (context)
        sc::set_synced_field(*context, record->second.instance_id,
                             field.is_private ? "private" : "public", field.name, entry.value,
                             notify && !field.is_private);
    return true;
}

// A batch notifies the instances' change watchers and keeps the values it brought; a room
// snapshot only sets the state.
void apply_properties(ecs::World& world, SyncInbox& sync, std::vector<mp::PropertyEntry>& entries,
                      std::optional<std::uint64_t> batch_stamp) {
    sc::WorldScriptingContext* context = nullptr;
    bool context_looked_up = false;
    for (auto& entry : entries) {
        if (entry.index >= mp::kPositionProperty) {
            if (apply_transform_field(world, sync, entry.sync_id, entry.index, entry.value))
                sync.pending_transforms.push_back(
                    {std::move(entry.value), entry.sync_id, entry.index, 0});
            continue;
        }
        if (!context_looked_up) {
            const auto* scripting = world.resource<sc::ScriptingResource>();
            context = scripting ? scripting->context() : nullptr;
            context_looked_up = true;
        }
        if (!apply_script_field(context, sync, entry, batch_stamp.has_value())) continue;
        if (batch_stamp)
            mp::session_record_received(sync.session, entry.sync_id, entry.index,
                                        std::move(entry.value), *batch_stamp);
    }
}

void apply_property_batch(ecs::World& world, SyncInbox& sync, mp::PropertyBatch& batch) {
    apply_properties(world, sync, batch.entries, batch.tick);
}

void apply_snapshot_properties(ecs::World& world, SyncInbox& sync,
                               std::vector<mp::PropertyEntry>& properties) {
    apply_properties(world, sync, properties, std::nullopt);
}

void retry_pending_transforms(ecs::World& world, SyncInbox& sync) {
    if (sync.pending_transforms.empty()) return;
    auto waiting = std::exchange(sync.pending_transforms, {});
    for (auto& pending : waiting) {
        if (!apply_transform_field(world, sync, pending.sync_id, pending.index, pending.value))
            continue;
        if (++pending.counter < kPendingTransformFrames)
            sync.pending_transforms.push_back(std::move(pending));
    }
}

void retry_pending_parents(SyncInbox& sync) {
    if (sync.pending_parents.empty()) return;
    auto waiting = std::exchange(sync.pending_parents, {});
    for (auto& pending : waiting) {
        if (auto parent = mapped_entity(sync, pending.parent_sync_id)) {
            queue(sync, sc::EntitySetParent{pending.entity_id, *parent, false});
            continue;
        }
        if (++pending.counter < kPendingParentFrames)
            sync.pending_parents.push_back(std::move(pending));
    }
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - since)
                                          .count());
}

// A lost link is redialled on the backoff with a fresh session that announces the world, the
// mode and the joined rooms again; what peers had spawned here goes, and our own entities are
// announced again.
void reconnect_step(ecs::World& world, SyncInbox& sync) {
    const auto state =
        sync.session.transport ? sync.session.transport->state() : mp::TransportState::Disconnected;
    if (state == mp::TransportState::Connected) {
        if (!sync.last_reconnect_attempt) return;
        sync.reconnect_backoff.attempt = 0;
        sync.last_reconnect_attempt.reset();
        sync.reconnect_delay_ms = 0;
        VORN_INFO("[sync] relay connection recovered");
        return;
    }
    if (state != mp::TransportState::Disconnected || sync.relay_url.empty()) return;
    if (sync.last_reconnect_attempt &&
        elapsed_ms(*sync.last_reconnect_attempt) < sync.reconnect_delay_ms)
        return;
    auto delay = mp::reconnect_backoff_next(sync.reconnect_backoff);
    if (!delay) {
        sync.reconnect_backoff.attempt = 0;
        delay = mp::reconnect_backoff_next(sync.reconnect_backoff);
    }
    sync.reconnect_delay_ms = delay.value_or(10'000);
    sync.last_reconnect_attempt = std::chrono::steady_clock::now();
    const auto* relay = world.resource<RelayRuntime>();
    if (!relay || !relay->runtime) {
        VORN_ERROR("[sync] auto-reconnect: no transport available (missing runtime handle)");
        return;
    }
    mp::TransportOptions options;
    options.client = relay->client_options;
    auto session = mp::session_new(mp::transport_new(sync.relay_url, *relay->runtime, options),
                                   sync.session.play_mode);
    const HelloParams hello = sync.hello_params.value_or(HelloParams{sync.world_guid});
    mp::sync_outbox_push(session.outbox, mp::Hello{hello.world_guid, hello.version, hello.extra});
    mp::sync_outbox_push(session.outbox, mp::ModeSwitch{session.play_mode ? "play" : "edit"});
    for (const auto& room : sync.joined_rooms)
        mp::sync_outbox_push(session.outbox, mp::JoinRoom{room});
    if (sync.session.transport) sync.session.transport->disconnect();
    sync.session = std::move(session);
    for (const auto& [sync_id, entity_id] : sync.remote_by_sync_id) {
        sync.entity_sync_ids.erase(entity_id);
        mp::entity_sync_map().erase(entity_id);
        queue(sync, sc::EntityDespawn{entity_id});
    }
    sync.remote_by_sync_id.clear();
    sync.remote_entities.clear();
    sync.resend_spawns = true;
    VORN_INFO(
        "[sync] auto-reconnecting to relay '{}' (rejoining {} room(s); next retry in {}ms if this "
        "attempt fails)",
        mp::redact_relay_url(sync.relay_url), sync.joined_rooms.size(), sync.reconnect_delay_ms);
}

}  // namespace

std::string fallback_entity_id(std::uint64_t sync_id) {
    return fmt::format("sync_0x{:x}", sync_id);
}

bool peer_vfs_path_acceptable(std::string_view path) {
    if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos)
        return false;
    if (vfs::normalize_vfs_path(path) != path) return false;
    return vfs::VfsRoute::parse(path).kind == vfs::VfsRouteKind::SourceFile &&
           !vfs::is_managed_sidecar_path(path);
}

void apply_pending_vfs_changes(SyncInbox& sync, vfs::SceneVfs& scene_vfs) {
    auto writes = std::exchange(sync.pending_vfs_writes, {});
    auto deletes = std::exchange(sync.pending_vfs_deletes, {});
    for (const auto& write : writes) {
        VORN_INFO("[sync-vfs] Applying remote write: '{}' ({} bytes)", write.path,
                  write.bytes.size());
        (void)scene_vfs.write_with_origin(write.path, write.bytes, vfs::WriteOrigin::Remote);
    }
    for (const auto& path : deletes) {
        VORN_INFO("[sync-vfs] Applying remote delete: '{}'", path);
        (void)scene_vfs.remove(path, vfs::WriteOrigin::Remote);
    }
}

void apply_sync_messages(ecs::World& world, SyncInbox& sync,
                         std::vector<multiplayer::WireMessage> batch) {
    if (!batch.empty()) {
        std::map<std::string, std::size_t> counts;
        for (const auto& message : batch)
            ++counts[mp::wire_kind_name(message)];
        std::string shown;
        for (const auto& [kind, count] : counts)
            shown += fmt::format("{}\"{}\": {}", shown.empty() ? "" : ", ", kind, count);
        VORN_DEBUG("[sync-recv] Received {} messages: {{{}}}", batch.size(), shown);
    }
    if (!sync.session.deferred.empty()) {
        auto deferred = std::exchange(sync.session.deferred, {});
        VORN_DEBUG("[sync-recv] Prepending {} deferred ComponentAdds from previous frames",
                   deferred.size());
        batch.insert(batch.begin(), std::make_move_iterator(deferred.begin()),
                     std::make_move_iterator(deferred.end()));
    }
    // Spawns first, each group in its order of arrival. Two passes over the batch instead of a
    // stable partition: that swaps messages, and swapping two variants generated a function for
    // every pair of message kinds, over 600 of them, the largest part of this library's code.
    // A message moved out keeps its kind, so the second pass still sees which were spawns.
    auto is_spawn = [](const mp::WireMessage& message) {
        return std::holds_alternative<mp::EntitySpawn>(message);
    };
    std::vector<mp::WireMessage> ordered;
    ordered.reserve(batch.size());
    for (auto& message : batch)
        if (is_spawn(message)) ordered.push_back(std::move(message));
    for (auto& message : batch)
        if (!is_spawn(message)) ordered.push_back(std::move(message));
    std::vector<mp::PropertyBatch> batches;
    Handlers handlers{world, sync, batches};
    for (auto& message : ordered)
        std::visit(handlers, std::move(message));
    for (auto& property_batch : batches)
        apply_property_batch(world, sync, property_batch);
}

void receive_sync_messages(ecs::World& world) {
    auto* sync = world.resource_mut<SyncInbox>();
    if (!sync) return;
    reconnect_step(world, *sync);
    auto& session = sync->session;
    if (session.transport) session.transport_state = session.transport->state();
    if (!session.connected()) return;
    retry_pending_parents(*sync);
    retry_pending_transforms(world, *sync);
    auto batch = mp::session_receive(session);
    for (auto& message : std::exchange(sync->loopback_incoming, {}))
        batch.push_back(std::move(message));
    apply_sync_messages(world, *sync, std::move(batch));
}

namespace {

void run_loopback_command(SyncInbox& sync, sc::LoopbackCommand command) {
    auto& session = sync.session;
    switch (command) {
        case sc::LoopbackCommand::Enable:
        case sc::LoopbackCommand::Disable: {
            const bool enable = command == sc::LoopbackCommand::Enable;
            session.loopback = enable;
            session.loopback_reliable.clear();
            session.loopback_unreliable.clear();
            sync.loopback_incoming.clear();
            VORN_INFO("[sync] Loopback mode {}", enable ? "enabled" : "disabled");
            break;
        }
        case sc::LoopbackCommand::Flush: {
            sync.loopback_reliable_inbox = std::exchange(session.loopback_reliable, {});
            sync.loopback_unreliable_inbox = std::exchange(session.loopback_unreliable, {});
            sc::LoopbackStats stats;
            for (const auto* frames :
                 {&sync.loopback_reliable_inbox, &sync.loopback_unreliable_inbox})
                for (const auto& frame : *frames) {
                    stats.total_bytes += frame.size();
                    stats.dirty_count += 1;
                }
            sc::loopback_stats() = stats;
            break;
        }
        case sc::LoopbackCommand::Receive: {
            auto reliable = std::exchange(sync.loopback_reliable_inbox, {});
            auto unreliable = std::exchange(sync.loopback_unreliable_inbox, {});
            for (const auto* frames : {&reliable, &unreliable})
                for (const auto& frame : *frames) {
                    auto decoded = mp::wire_decode(frame);
                    if (decoded) {
                        sync.loopback_incoming.push_back(std::move(*decoded));
                        continue;
                    }
                    std::fprintf(stderr, "[loopback] Failed to decode %s: %s\n",
                                 frames == &reliable ? "reliable" : "unreliable",
                                 decoded.error().text().c_str());
                }
            VORN_INFO("[sync] Loopback received: {} reliable, {} unreliable", reliable.size(),
                      unreliable.size());
            break;
        }
    }
}

// Timed claims whose time is up are released, and the relay is told.
void expire_claims(mp::MultiplayerSession& session) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> expired;
    for (auto& [id, record] : session.owners) {
        if (!record.time_limited || record.owner == 0) continue;
        const std::uint64_t elapsed =
            session.tick > record.start_tick ? session.tick - record.start_tick : 0;
        if (elapsed < record.limit_ticks) continue;
        expired.emplace_back(id, record.owner);
        record.owner = 0;
        record.released = mp::kOwnershipReleased;
    }
    for (const auto& [id, previous] : expired) {
        mp::sync_outbox_push(session.outbox, mp::Ownership{4, id, previous});
        session.ownership_changes += 1;
    }
}

}  // namespace

void process_multiplayer_requests(ecs::World& world) {
    auto* sync = world.resource_mut<SyncInbox>();
    if (!sync) return;
    for (const auto command : sc::take_loopback_commands())
        run_loopback_command(*sync, command);
    apply_edit_operations(world, *sync);
    auto& session = sync->session;
    auto requests = sc::take_ownership_requests();
    if (session.transport) session.transport_state = session.transport->state();
    if (!session.connected()) return;
    expire_claims(session);
    for (const auto& request : requests) {
        auto id = sync->entity_sync_ids.find(request.entity_id);
        if (id == sync->entity_sync_ids.end()) continue;
        const bool claim = request.kind == sc::OwnershipRequest::Kind::Claim;
        if (claim)
            VORN_INFO("[sync] Claiming ownership of entity '{}' (sync_id={})", request.entity_id,
                      mp::sync_id_text(id->second));
        else
            VORN_INFO("[sync] Releasing ownership of entity '{}' (sync_id={})", request.entity_id,
                      mp::sync_id_text(id->second));
        mp::sync_outbox_push(session.outbox, mp::Ownership{static_cast<std::uint8_t>(claim ? 0 : 1),
                                                           id->second, session.local_peer_id});
    }
}

}  // namespace vorn::engine
