#pragma once
// The multiplayer sync resource, present from the moment a relay session is set up until it
// is torn down; the multiplayer systems run only while it exists. It holds the session
// (whose transport may not be connected yet), which entities are synced and whose they are,
// the commands received from peers, the component additions and ScriptComponents inserts that
// wait for their entity, and the lists going out.

#include <cstdint>
#include <string>
#include <unordered_map>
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

struct SyncInbox {
    multiplayer::MultiplayerSession session;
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
};

}  // namespace vorn::engine
