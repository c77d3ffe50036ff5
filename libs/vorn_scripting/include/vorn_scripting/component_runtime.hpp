#pragma once
// What the mutation appliers need of the script component runtime: creating, releasing,
// enabling and activating component instances, the lifecycle events of a despawn, running
// captured code, settling promises and the runtime's per-entity tables. The runtime that
// owns the world's scripting context implements it; the base class is the answer of a
// world without scripting ("No scripting context", nothing recorded).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <result/result.hpp>
#include <vorn_reflect/json_value.hpp>

#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/script_value.hpp"

namespace ecs {
class World;
}

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::scripting {

struct WorldScriptingContext;
class ScriptHost;

inline constexpr std::string_view kNoScriptingContext = "No scripting context";

struct InstanceRequest {
    std::string entity_id;
    std::string type;  // resolved type name
    std::optional<std::string> instance_name;
    std::optional<std::string> scene;
    std::optional<vorn::reflect::JsonValue> data;
    // The id to register under, when the caller already attached a row with it.
    std::optional<std::string> instance_id;

    // The data as the instance receives it: asset references travel in commands as
    // {"__ref", "type"?, "name"?} objects and come back as asset references here.
    std::optional<ScriptValue> data_value() const;
};

struct InstanceCreated {
    std::string instance_id;
    // What the instance's awake() queued while it was created; the caller routes it again.
    std::vector<ScriptMutationCommand> awake_mutations;
};

// One record of the runtime's instance table, as a leak report prints it.
struct InstanceRecord {
    std::string instance_id;
    std::string script_name;
    std::string component_type;
    std::string entity_id;
    std::string scene_owner;
    int env_ref = 0;
    bool enabled = true;
    bool awoken = false;
    bool has_on_destroy = false;
    bool has_update = false;
};

// Source run in the world's context whose world writes were captured instead of queued.
struct CapturedExec {
    std::optional<std::string> error;
    std::vector<ScriptMutationCommand> captured;
};

class ComponentRuntime {
  public:
    ComponentRuntime();
    virtual ~ComponentRuntime();

    virtual bool has_context() const { return false; }
    // The world's scripting context while there is one.
    virtual WorldScriptingContext* world_context() { return nullptr; }
    // The host the world's writes go through: the context's, and while there is none (the
    // world's scripts have not started, or a test drives the router alone) one of the
    // runtime's own, which the router takes from the same way. Never null.
    virtual ScriptHost* script_host();
    // The world's VFS, which every host the runtime hands out carries (the context made
    // later as well).
    void set_world_vfs(std::shared_ptr<vfs::SceneVfs> vfs);
    const std::shared_ptr<vfs::SceneVfs>& world_vfs() const { return world_vfs_; }

    // ---- Instances ----------------------------------------------------------------------------
    // Creates the instance and runs its awake(); fails with "No scripting context" without one.
    virtual Result<InstanceCreated> create_instance(const InstanceRequest& request);
    // Runs the instance's teardown and drops its environment; an unknown instance fails with
    // a text containing "not found".
    virtual Result<void> release_instance(std::string_view instance_id);
    virtual Result<void> set_instance_enabled(std::string_view instance_id, bool enabled);
    // Calls onEnable or onDisable of the entity's instances.
    virtual Result<void> set_entity_active(std::string_view entity_id, bool active);
    // Canonical type name of a type name or require path.
    virtual Result<std::string> resolve_component_type(std::string_view type);
    virtual std::optional<std::string> find_component_instance_id(
        std::string_view entity_id, std::string_view type,
        std::optional<std::string_view> instance_name);
    virtual std::vector<InstanceRecord> instances_of_entity(std::string_view entity_id);
    // The field schema of a type as JSON, for the synced add.
    virtual std::optional<vorn::reflect::JsonValue> component_schema_for(std::string_view type);

    // ---- Despawn and lifecycle ------------------------------------------------------------------
    // Set the first time a script created a destroy signal.
    virtual bool destroy_observed() const { return false; }
    virtual void raise_lifecycle_event(std::string_view event, std::string_view entity_id);
    virtual void component_removed(std::string_view entity_id, std::string_view type);
    virtual void purge_entity_script_state(std::string_view id);
    virtual void enter_despawn() {}
    virtual void exit_despawn() {}

    // ---- Per-entity tables of the runtime
    // --------------------------------------------------------- A spawned id is live again with its
    // own active flag.
    virtual void entity_spawned(std::string_view entity_id, bool active);
    virtual void entity_renamed(std::string_view entity_id, std::string_view name);
    // Appends to the outgoing despawn list for multiplayer sync.
    virtual void note_entity_despawned(std::string_view entity_id);
    // Drops every per-id row, cache entry and name-index entry of a despawned id.
    virtual void forget_entity(std::string_view entity_id);
    virtual bool is_script_known_entity(std::string_view entity_id) const;
    virtual void store_pending_register(std::string_view record_id,
                                        const vorn::reflect::JsonValue& object);
    // "WorldEntity" and "Replicated" are the defaults and read back as absent.
    virtual std::optional<std::string> entity_participation(std::string_view entity_id);
    virtual void set_entity_participation(std::string_view entity_id, std::string_view mode);
    virtual std::optional<std::string> entity_network_scope(std::string_view entity_id);
    virtual void set_entity_network_scope(std::string_view entity_id, std::string_view scope);

    // ---- Code and promises ----------------------------------------------------------------------
    // Runs `source` with `arguments` as its varargs (`...`). Values reach the code only as
    // arguments, never spliced into the text.
    virtual CapturedExec exec_captured(std::string_view source,
                                       const std::vector<vorn::reflect::JsonValue>& arguments);
    virtual void resolve_promise(std::string_view promise_id,
                                 const vorn::reflect::JsonValue& value);
    virtual void reject_promise(std::string_view promise_id, std::string_view error);

    // ---- What the router hands over after its passes
    // ------------------------------------------------ Calls onError({message, reference, origin})
    // on the instances whose key is `key` and that define it; a failing handler is reported here
    // and the next instance follows.
    virtual void dispatch_component_on_error(std::string_view key, std::string_view message,
                                             std::string_view reference, std::string_view origin);
    // The ids despawned since the last call, oldest first, for multiplayer sync.
    virtual std::vector<std::string> take_outgoing_despawns();
    // A peer's remote call: `function` of the instance's public table, called protected.
    // Fails with a text containing "not found" when no live instance has the id.
    virtual Result<void> call_instance_function(
        std::string_view instance_id, std::string_view function,
        const std::vector<vorn::reflect::JsonValue>& arguments);
    // Every handler registered under the event name, called protected with `number` first.
    virtual void dispatch_network_event(std::string_view name, double number,
                                        const std::vector<vorn::reflect::JsonValue>& arguments);
    // The instance's dispatchRemote(event, payload); false when no live instance has the id.
    virtual bool dispatch_remote_event(std::string_view instance_id, std::string_view event,
                                       const vorn::reflect::JsonValue& payload);

  private:
    std::unique_ptr<ScriptHost> standby_host_;
    std::shared_ptr<vfs::SceneVfs> world_vfs_;
};

// The world's resource of script component environments.
struct ScriptingResource {
    std::shared_ptr<ComponentRuntime> runtime;
    // The world's VFS, given at bring-up before the runtime exists; the runtime takes it.
    std::shared_ptr<vfs::SceneVfs> vfs;
    bool has_context() const { return runtime && runtime->has_context(); }
    WorldScriptingContext* context() const { return runtime ? runtime->world_context() : nullptr; }
    // The host of the world's context: what engine code without a lua_State writes through.
    ScriptHost* host() const;
    // The VFS the world's scripts reach (the runtime's once it has one).
    std::shared_ptr<vfs::SceneVfs> world_vfs() const;
};

// The host of the world's scripting context (its ScriptingResource's); null when it has none.
ScriptHost* world_script_host(const ecs::World& world);
// The world's VFS as its scripts' host carries it; empty for a world without one. What engine
// code that holds the world but no lua_State reads.
std::shared_ptr<vfs::SceneVfs> world_scene_vfs(const ecs::World& world);
// Gives the world's scripts its VFS (the ScriptingResource is made when missing).
void bind_world_scene_vfs(ecs::World& world, std::shared_ptr<vfs::SceneVfs> vfs);

}  // namespace vorn::scripting
