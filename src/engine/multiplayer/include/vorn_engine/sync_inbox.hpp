#pragma once
// The multiplayer sync resource, present from the moment a relay session is set up until it
// is torn down; the multiplayer systems run only while it exists. It holds the session
// (whose transport may not be connected yet), which entities are synced and whose they are,
// the commands received from peers, the component additions and ScriptComponents inserts that
// wait for their entity, and the lists going out.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

// A peer's message on a named channel, for this engine's `multiplayer.on` listeners.
struct InboundChannelMessage {
    std::string channel;
    std::uint64_t from_peer = 0;
    std::vector<multiplayer::WireValue> arguments;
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

// The kind a synced field was declared with, as one byte on every peer; a kind text this
// list does not spell exactly (case included) is an untyped value.
enum class SyncFieldKind : std::uint8_t {
    Value = 0,
    Number = 1,
    Integer = 2,
    Boolean = 3,
    String = 4,
    Vector3 = 5,
    EntityRef = 6,
    Table = 7,
    Resource = 8,
};
SyncFieldKind sync_field_kind(std::string_view text);

// A registered synced field; its position in the component's list is its index on the wire.
struct SyncField {
    std::string name;
    bool is_private = false;
    SyncFieldKind kind = SyncFieldKind::Value;
    bool operator==(const SyncField&) const = default;
};

// A `multiplayer.send` message for the peers.
struct OutgoingCustomRpc {
    std::string channel;
    std::vector<multiplayer::WireValue> arguments;
};

// A synced event fired on one of our instances, for the peers.
struct OutgoingEvent {
    std::string instance_id;
    std::string event;
    std::vector<std::pair<std::string, multiplayer::WireValue>> members;
};

// One synced script component instance as this engine registered it.
struct SyncComponentRecord {
    std::string entity_id;
    std::string component;
    std::string scene;
    std::string entity_path;  // "/" and the entity id
    std::vector<SyncField> fields;
    std::vector<std::string> functions;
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

// The Hello a reconnect sends; without one it carries the world GUID and "latest".
struct HelloParams {
    std::string world_guid;
    std::string version = "latest";
    std::optional<std::string> extra;
};

struct SyncInbox {
    multiplayer::MultiplayerSession session;
    // The world this session is bound to and the relay it dialled (kept redactable: never
    // logged as is).
    std::string world_guid;
    std::string relay_url;
    std::string profile = "editor";
    // Redialling a lost link: an empty relay_url (a script's disconnect) turns it off.
    std::optional<HelloParams> hello_params;
    multiplayer::ReconnectBackoff reconnect_backoff;
    std::optional<std::chrono::steady_clock::time_point> last_reconnect_attempt;
    std::uint64_t reconnect_delay_ms = 0;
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
    std::vector<OutgoingCustomRpc> outgoing_custom_rpcs;
    std::vector<OutgoingEvent> outgoing_events;
    SyncRegistry registry;
    std::vector<std::uint64_t> outgoing_component_adds;
    std::unordered_set<std::uint64_t> announced_components;
    std::unordered_map<std::uint64_t, std::map<std::uint8_t, multiplayer::WireValue>>
        last_sent_values;
    bool resend_spawns = false;
    // Frames that loopback mode fed back, decoded, for the next receive.
    std::vector<multiplayer::WireMessage> loopback_incoming;
    std::vector<std::vector<std::uint8_t>> loopback_reliable_inbox;
    std::vector<std::vector<std::uint8_t>> loopback_unreliable_inbox;
    // The latest value written to each (entity id, property key) while an operation is open.
    std::map<std::pair<std::string, std::string>, multiplayer::WireValue> value_snapshots;
    // A peer changed the scene's source: the next play session uses the new one.
    bool source_invalidated = false;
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
    std::vector<InboundChannelMessage> inbound_channel_messages;

    // Out of line: the members' construction, moves and destruction are a lot of code that
    // every file inserting the resource would otherwise compile again.
    SyncInbox();
    SyncInbox(SyncInbox&&);
    SyncInbox& operator=(SyncInbox&&);
    ~SyncInbox();
};

}  // namespace vorn::engine
