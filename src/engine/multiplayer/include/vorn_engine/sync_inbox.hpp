#pragma once
// The multiplayer sync resource, present only while a relay session is connected: the
// commands received from peers, the component additions and ScriptComponents inserts that
// wait for their entity, and the lists going out.

#include <string>
#include <vector>

#include <vorn_reflect/json_value.h>
#include <vorn_scripting/locks.hpp>
#include <vorn_scripting/mutation.hpp>

namespace vorn::engine {

// A component a peer added.
struct PendingComponentRegister {
  std::string record_id;
  std::string entity_id;
  std::string component_type;
  vorn_reflect::JsonValue data;  // usually an object of fields; null when none
};

// One ScriptComponents row that travels with a peer's insert.
struct ScriptComponentInstanceRecord {
  std::string instance_id;
  std::string component_type;
  std::optional<std::string> instance_name;
  std::optional<vorn_reflect::JsonValue> data;
};

struct RetriedScriptComponentsInsert {
  std::string entity_id;
  std::vector<ScriptComponentInstanceRecord> instances;
};

// A peer's call of a function of a script component instance's public table.
struct InboundRemoteCall {
  std::string instance_id;
  std::string function;
  std::vector<vorn_reflect::JsonValue> arguments;
};

struct InboundNetworkEvent {
  std::string name;
  double number = 0.0;  // handed to every handler ahead of the arguments
  std::vector<vorn_reflect::JsonValue> arguments;
};

// An event a peer raised on one script component instance.
struct ReplicatedInstanceEvent {
  std::string instance_id;
  std::string event;
  vorn_reflect::JsonValue payload;
};

// The lock state of one entity as it goes to the peers; no destroy lock and no component
// locks means the entity's locks were cleared.
struct EntityLockUpdate {
  std::string entity_id;
  scripting::EntityLocks locks;
};

struct SyncInbox {
  std::vector<scripting::ScriptMutationCommand> inbound_commands;
  std::vector<PendingComponentRegister> pending_component_registers;
  std::vector<RetriedScriptComponentsInsert> retried_inserts;
  std::vector<std::string> outgoing_despawns;
  std::vector<EntityLockUpdate> outgoing_lock_updates;
  std::vector<InboundRemoteCall> inbound_calls;
  std::vector<InboundNetworkEvent> inbound_events;
  std::vector<ReplicatedInstanceEvent> inbound_instance_events;
};

}  // namespace vorn::engine
