#pragma once
// The multiplayer sync resource, present from the moment a relay session is set up until it
// is torn down; the multiplayer systems run only while it exists. It holds the session
// (whose transport may not be connected yet), which entities are synced and whose they are,
// the commands received from peers, the component additions and ScriptComponents inserts that
// wait for their entity, and the lists going out.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <vorn_multiplayer/session.hpp>
#include <vorn_reflect/json_value.hpp>
#include <vorn_scripting/mutation.hpp>

namespace vorn::engine {

// A component a peer added.
struct PendingComponentRegister {
    std::string record_id;
    std::string entity_id;
    std::string component_type;
    vorn::reflect::JsonValue data;  // usually an object of fields; null when none
};

// One ScriptComponents row that travels with a peer's insert.
struct ScriptComponentInstanceRecord {
    std::string instance_id;
    std::string component_type;
    std::optional<std::string> instance_name;
    std::optional<vorn::reflect::JsonValue> data;
};

struct RetriedScriptComponentsInsert {
    std::string entity_id;
    std::vector<ScriptComponentInstanceRecord> instances;
};

// A peer's call of a function of a script component instance's public table.
struct InboundRemoteCall {
    std::string instance_id;
    std::string function;
    std::vector<vorn::reflect::JsonValue> arguments;
};

struct InboundNetworkEvent {
    std::string name;
    double number = 0.0;  // handed to every handler ahead of the arguments
    std::vector<vorn::reflect::JsonValue> arguments;
};

// An event a peer raised on one script component instance.
struct ReplicatedInstanceEvent {
    std::string instance_id;
    std::string event;
    vorn::reflect::JsonValue payload;
};

// A peer's entity spawned under a parent this engine has not mapped yet.
struct PendingRemoteParent {
    std::string entity_id;
    std::uint64_t parent_sync_id = 0;
    std::uint16_t counter = 0;
};

// A peer's transform value for an entity that is not here yet.
struct PendingTransform {
    multiplayer::WireValue value;
    std::uint64_t sync_id = 0;
    std::uint8_t index = 0;
    std::uint16_t counter = 0;
};

// A peer's file write or delete, accepted for the VFS (edit mode only, path checked).
struct PeerVfsWrite {
    std::string path;
    std::vector<std::uint8_t> bytes;
};

// A synced function call of one of our script component instances, for the peers.
struct OutgoingRpc {
    std::string instance_id;
    std::string method;
    std::vector<multiplayer::WireValue> arguments;
};

// One synced script component instance as this engine registered it.
struct SyncComponentRecord {
    std::string entity_id;
    std::string component;
    std::string scene;
    std::string entity_path;  // "/" and the entity id
    std::string instance_id;
    std::vector<std::pair<std::string, multiplayer::WireValue>> initial_values;
    std::uint64_t instance_key = 0;
    bool active = true;
};

// The registered components by component sync id, with the maps that find them by instance
// and by entity; kept consistent by the registration system.
struct SyncRegistry {
    std::map<std::uint64_t, SyncComponentRecord> records;
    std::unordered_map<std::uint64_t, std::uint64_t> instance_index;
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> entity_components;
    std::unordered_map<std::uint64_t, std::uint64_t> component_entities;
};

struct SyncInbox {
    multiplayer::MultiplayerSession session;
    // The world this session is bound to and the relay it dialled (kept redactable: never
    // logged as is).
    std::string world_guid;
    std::string relay_url;
    std::string profile = "editor";
    // Sync id -> entity id of the entities peers spawned here (the reverse of
    // `remote_entities`; both change together).
    std::unordered_map<std::uint64_t, std::string> remote_by_sync_id;
    // Entities this engine has announced, and what it last told peers of each.
    std::unordered_set<std::uint64_t> spawned_entities;
    std::unordered_map<std::uint64_t, bool> last_sent_scope;
    std::unordered_map<std::uint64_t, std::uint32_t> last_sent_layer;
    std::unordered_map<std::string, std::string> entity_scenes;
    std::set<std::string> joined_rooms;
    std::vector<PendingRemoteParent> pending_parents;
    std::vector<PendingTransform> pending_transforms;
    std::vector<PeerVfsWrite> pending_vfs_writes;
    std::vector<std::string> pending_vfs_deletes;
    std::vector<std::pair<std::string, std::string>> outgoing_component_removes;
    std::vector<OutgoingRpc> outgoing_rpcs;
    SyncRegistry registry;
    std::vector<std::uint64_t> outgoing_component_adds;
    std::unordered_set<std::uint64_t> announced_components;
    std::unordered_map<std::uint64_t, std::map<std::uint8_t, multiplayer::WireValue>>
        last_sent_values;
    // Edit mode: frames a registration has waited for its entity's sync id, by instance id.
    std::unordered_map<std::string, std::uint8_t> registration_retries;
    bool resend_spawns = false;
    std::optional<std::uint64_t> previous_peer_id;
    // Entity id -> sync id of every synced entity known here, ours and the peers'.
    std::unordered_map<std::string, std::uint64_t> entity_sync_ids;
    // Entity id -> sync id of the entities peers spawned here; they are not ours to announce.
    std::unordered_map<std::string, std::uint64_t> remote_entities;
    std::vector<scripting::ScriptMutationCommand> inbound_commands;
    std::vector<PendingComponentRegister> pending_component_registers;
    std::vector<RetriedScriptComponentsInsert> retried_inserts;
    std::vector<std::string> outgoing_despawns;
    std::vector<InboundRemoteCall> inbound_calls;
    std::vector<InboundNetworkEvent> inbound_events;
    std::vector<ReplicatedInstanceEvent> inbound_instance_events;

    // Out of line: the members' construction, moves and destruction are a lot of code that
    // every file inserting the resource would otherwise compile again.
    SyncInbox();
    SyncInbox(SyncInbox&&);
    SyncInbox& operator=(SyncInbox&&);
    ~SyncInbox();
};

}  // namespace vorn::engine
