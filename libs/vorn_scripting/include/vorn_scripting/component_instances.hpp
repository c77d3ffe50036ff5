#pragma once
// Script component instances of a world scripting context: registering an instance from its
// module, the first-run lifecycle (awake, then start or init) and the per-frame and fixed-step
// hook passes.
//
//   auto id = generate_component_instance_id();
//   register_component_instance(context, id, "ent_1", "@local::components.Door", std::nullopt,
//                               source, std::nullopt, "", std::nullopt);
//   auto updated = call_update(context, dt);  // once per frame; the first call runs call_init
//   call_fixed_update(context, step);         // once per fixed logic step
//
// No hook failure reaches the caller: it is logged, written to the script log, queued as a
// component error and handed to the instance's onError. Only a VM that cannot take the calls
// at all fails a pass, before any instance is touched.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"
#include "vorn_scripting/script_value.hpp"
#include "vorn_scripting/thread_state.hpp"

struct lua_State;

namespace vorn::scripting {

struct WorldScriptingContext;
class ScriptHost;

// "sc_" + 16 lower-case hex digits; distinct within a run, different between runs.
std::string generate_component_instance_id();

Result<void> register_component_instance(
    WorldScriptingContext& context, const std::string& instance_id, const std::string& entity_id,
    const std::string& module_path, const std::optional<std::string>& instance_name,
    std::string_view source, const std::optional<ScriptValue>& initial_data,
    const std::string& scene_owner, const std::optional<std::string>& source_file);

// ---- Adding components while script code runs ------------------------------------------------

inline constexpr std::string_view kDeferredComponentAdd = "__deferred";
inline constexpr std::string_view kNoRegistrationContext =
    "component.add failed: no active component registration context";

struct ComponentAddRequest {
    std::string entity_id;
    std::string type;  // a type name, path-like name or module path
    std::optional<std::string> instance_name;
    std::optional<ScriptValue> data;
    std::string scene_owner;  // becomes the instance's __scene_owner
};

// Registers the component on the entity at once and gives the new instance id. When the
// type's source is not registered yet, the add is queued for the mutation router and the
// answer is "__deferred". Errors come back as values, never as Luau errors.
Result<std::string> add_component_now(WorldScriptingContext& context,
                                      const ComponentAddRequest& request);

// The thread's component registration slot: what a script's component add calls while
// engine code runs script code. Sites that run script code install their context's callback
// with ComponentRegistrationScope; a nested scope leaves the outer callback in place.
using ComponentCreator = std::function<Result<std::string>(const ComponentAddRequest&)>;
bool component_registration_installed();
// Fails with kNoRegistrationContext when the slot is empty.
Result<std::string> add_component_through_registration(const ComponentAddRequest& request);

class ComponentRegistrationScope {
  public:
    // Installs add_component_now over `context` and makes it the active context, unless a
    // callback is installed already.
    explicit ComponentRegistrationScope(WorldScriptingContext& context);
    // Installs `creator` (and makes `context` the active context) unless one is installed.
    ComponentRegistrationScope(WorldScriptingContext* context, ComponentCreator creator);
    ~ComponentRegistrationScope();
    ComponentRegistrationScope(const ComponentRegistrationScope&) = delete;
    ComponentRegistrationScope& operator=(const ComponentRegistrationScope&) = delete;

  private:
    bool installed_ = false;
    std::optional<ActiveContextScope> active_;
};

// ---- Behaviours -------------------------------------------------------------------------------

// An entity's behaviour script: one instance per entity, keyed by the entity id in the
// instance table, whose `self` holds only `id` and `entityId`. Registering the same name and
// source again is skipped; a changed source replaces the record in place and tears the old
// environment down after the new one is installed. Awake and start run here only when the
// context is already initialised (otherwise its first init pass runs them). Fails only
// without a context ("No scripting context") or when the source does not load.
Result<void> register_behavior(WorldScriptingContext* context, const std::string& entity_id,
                               const std::string& script_name, std::string_view source);

// ---- Teardown ---------------------------------------------------------------------------------

// Runs the instance's onDisable (when it is enabled) and onDestroy, releases what it holds in
// the VM and the thread's tables, and removes its record; the id is free afterwards. Fails
// with "Component instance '<id>' not found" and changes nothing when no record has the id.
Result<void> unregister_component_instance(WorldScriptingContext& context,
                                           const std::string& instance_id);

// Calls the instance's function `name` without arguments in one protected call (one-shot hooks
// such as onDisable and onDestroy, which may not wait). An absent function is a success; a
// failure is "Error calling '<name>': ..." and is also queued as a component error.
Result<void> call_instance_function_protected(WorldScriptingContext& context, std::int32_t env_ref,
                                              const std::string& name);
// Cancels the instance's tasks that run on the game clock; the number cancelled.
std::size_t cancel_instance_tasks(const std::string& instance_id);
void forget_instance_asset_state(const std::string& instance_id);
// Drops what this thread keeps under an entity id or instance id (active flag, reported
// errors, tracked asset references, written field names). The instance indices are the VM's
// own: unregistering the instance drops them.
void purge_entity_script_state(std::string_view id);

// How a component came onto an entity while a scene loaded into the VM of `L`, by (entity id,
// module path); "component" marks one that another component attached.
void set_scene_load_origin(lua_State* L, const std::string& entity_id, const std::string& type,
                           std::string label);
std::optional<std::string> scene_load_origin(lua_State* L, const std::string& entity_id,
                                             const std::string& type);
void remove_scene_load_origin(lua_State* L, const std::string& entity_id, const std::string& type);

// Drops what this thread keeps about the context's instances (indices, event signals, reported
// errors, pending asset references); the context's destructor calls it while its VM is open.
void forget_context_instances(WorldScriptingContext& context);

// ---- Lifecycle ------------------------------------------------------------------------------

// Fails with kInitStackExhausted, changing nothing and leaving the context uninitialised,
// when the VM's stack cannot hold a hook call: every awake() would fail for a reason none of
// the instances caused, and a failed awake() takes the instance out of the update lists.
inline constexpr std::string_view kInitStackExhausted =
    "initialisation postponed: the Luau stack cannot grow for a hook call";
Result<void> call_init(WorldScriptingContext& context);

struct PendingInstanceLifecycle {
    std::string component_name;
    std::string entity_id;
    std::string instance_id;
    std::int32_t env_ref = 0;
    bool has_awake = false;
    bool has_start = false;
    bool has_init = false;
    bool has_on_enable = false;
};
void run_new_instance_lifecycle(PendingInstanceLifecycle pending, WorldScriptingContext& context);
// Runs the type's new source for every live instance of it. Each instance keeps its id, entity,
// name, scene and public field values; its teardown hooks run under the old source and its
// lifecycle again under the new one. The number of instances reloaded, or what failed (the
// other instances are reloaded all the same).
Result<std::size_t> hot_reload_component_type(WorldScriptingContext& context,
                                              const std::string& type, std::string_view source,
                                              const std::optional<std::string>& source_path);
// Instances whose first lifecycle waits for asset fields that did not resolve: the fields are
// resolved again, and each instance left with nothing to wait for joins the hook lists and runs
// the lifecycle it missed, once. The number of lifecycles run.
std::size_t resume_instances_waiting_for_assets(WorldScriptingContext& context);

// An entity's own active flag (true when never set) and the flag of it and its ancestors.
// Setting answers whether the flag changed.
bool set_entity_self_active(std::string_view entity_id, bool active);
bool entity_self_active(std::string_view entity_id);
// The walk up the parents reads the script entity cache (refreshed first).
bool is_entity_active_in_hierarchy(std::string_view entity_id);
std::optional<std::string> entity_parent_id(std::string_view entity_id);
bool instance_entity_allows_hooks(const std::optional<std::string>& entity_id);

// Closed while a joined room's scene is not yet present in this process; it opens by itself
// 12 s after it was closed.
void set_materialized(bool materialized);
bool materialization_gate_open();

// ---- Per-frame and fixed-step passes --------------------------------------------------------

// Runs call_init first while the context is uninitialised and returns its error without
// running any hook; otherwise succeeds.
Result<void> call_update(WorldScriptingContext& context, double dt);
void call_fixed_update(WorldScriptingContext& context, double fixed_dt);
// Runs one hook of one instance on the context's hook coroutine with one numeric argument.
// An absent hook and a hook that waits are successes; a failure is its error text.
// `function_ref` is the hook's kept function (see ComponentInstanceRecord), when it has one.
Result<void> call_hook_coroutine(WorldScriptingContext& context, std::int32_t env_ref,
                                 const std::string& hook, double dt, std::int32_t function_ref = 0);
void purge_finished_suspended_hooks(WorldScriptingContext& context);
bool is_hook_suspended(const WorldScriptingContext& context, std::int32_t env_ref,
                       const std::string& hook);

void queue_component_error(ScriptHost& host, const std::string& entity_id,
                           const std::string& instance_id, const std::string& message);

}  // namespace vorn::scripting
