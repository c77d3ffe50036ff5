// Behaviour scripts: one Luau source per entity, living in the component instance table under
// the entity id so that the hook passes and teardown treat it like any component instance.

#include "component_environment.hpp"

#include "vorn_log/log.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/component_instances.hpp"
#include "vorn_scripting/component_instances_setup.hpp"
#include "vorn_scripting/component_runtime.hpp"
#include "vorn_scripting/context_queries.hpp"
#include "vorn_scripting/script_env.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_scripting/task_scheduler.hpp"
#include "vorn_scripting/task_scheduler_log.hpp"
#include "vorn_scripting/world_context.hpp"

#include "luau/api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace vorn::scripting {
namespace {

// self = { id = <entity id>, entityId = <entity id> }. A failure is logged and registration
// goes on: the behaviour still runs, it only cannot name itself.
void set_behavior_self(lua_State* L, std::int32_t env_ref, const std::string& entity_id) {
    if (!lua_checkstack(L, 4)) {
        VORN_WARN("[Behavior] Failed to set self table: {}", "stack overflow");
        return;
    }
    const int top = lua_gettop(L);
    lua_getref(L, env_ref);
    if (!lua_istable(L, -1)) {
        VORN_WARN("[Behavior] Failed to set self table: {}", "environment is not a table");
        lua_settop(L, top);
        return;
    }
    lua_createtable(L, 0, 2);
    lua_pushlstring(L, entity_id.data(), entity_id.size());
    lua_setfield(L, -2, "id");
    lua_pushlstring(L, entity_id.data(), entity_id.size());
    lua_setfield(L, -2, "entityId");
    lua_setfield(L, -2, "self");
    lua_settop(L, top);
}

// Puts `record` where the entity's previous behaviour was, or appends it. The previous
// environment is torn down only after the new one is in the table and the lists, so an
// onDestroy that reads the instance table already sees the replacement.
void install_behavior_record(WorldScriptingContext& context, ComponentInstanceRecord record,
                             const std::string& entity_id) {
    auto& records = context.instances.records;
    const std::int32_t env_ref = record.env_ref;
    auto found =
        std::find_if(records.begin(), records.end(), [&](const ComponentInstanceRecord& r) {
            return r.instance_id && *r.instance_id == entity_id;
        });
    if (found == records.end()) {
        context.instance_index[env_ref] = records.size();
        records.push_back(std::move(record));
        context.instances.add_to_hook_lists(env_ref);
        return;
    }
    const auto position = static_cast<std::size_t>(found - records.begin());
    ComponentInstanceRecord old = std::exchange(*found, std::move(record));
    context.instances.remove_from_hook_lists(old.env_ref);
    context.instance_index.erase(old.env_ref);
    context.instance_index[env_ref] = position;
    context.instances.add_to_hook_lists(env_ref);

    if (old.has_on_destroy)
        (void)call_instance_function_protected(context, old.env_ref, "onDestroy");
    context.vm.state.unref(old.env_ref);
    cancel_instance_tasks(entity_id);
}

}  // namespace

Result<void> register_behavior(WorldScriptingContext* context, const std::string& entity_id,
                               const std::string& script_name, std::string_view source) {
    if (!context) return make_error(std::string(kNoScriptingContext));
    const std::uint64_t fingerprint = component_source_fingerprint(script_name, source);

    if (const auto* existing = find_instance_record(context->instances.records, entity_id);
        existing && existing->name == script_name && existing->source_fingerprint == fingerprint) {
        VORN_DEBUG(
            "[WorldScriptingContext::register_behavior] Skipping unchanged behavior '{}' for "
            "entity '{}'",
            script_name, entity_id);
        return {};
    }

    auto env = load_component_environment(*context, script_name, source);
    if (!env.ok())
        return make_error(fmt::format("Behavior error in '{}' (entity '{}'): {}", script_name,
                                      entity_id, env.error()));
    const std::int32_t env_ref = *env;
    lua_State* L = context->main_state();

    ComponentInstanceRecord record;
    record.name = script_name;
    record.instance_id = entity_id;
    record.entity_id = entity_id;
    record.env_ref = env_ref;
    record.source_fingerprint = fingerprint;
    note_lifecycle_hooks(L, env_ref, record);

    // editorUpdate alone does not count: such a script never runs while the game plays.
    if (!record.has_awake && !record.has_start && !record.has_init && !record.has_update &&
        !record.has_fixed_update && !record.has_on_destroy) {
        const auto message = fmt::format(
            "Script '{}' for entity '{}' has no lifecycle methods (awake, start, update, "
            "fixedUpdate, onDestroy). "
            "Script will not execute automatically.",
            script_name, entity_id);
        VORN_WARN("[Behavior] {}", message);
        emit_script_log(&context->host, "warn", message, script_name, entity_id);
    }

    const bool run_awake = context->initialized && record.has_awake;
    const bool run_start = context->initialized && (record.has_start || record.has_init);
    const std::string start_hook = record.has_start ? "start" : "init";

    install_behavior_record(*context, std::move(record), entity_id);
    set_behavior_self(L, env_ref, entity_id);
    context->instances.add_to_hook_lists(env_ref);

    const InstanceContext instance{entity_id, entity_id};
    if (run_awake) {
        VORN_DEBUG(
            "[WorldScriptingContext::register_behavior] Calling awake() for: {} (entity: {})",
            script_name, entity_id);
        auto called = call_instance_hook(*context, env_ref, "awake", {}, instance);
        if (!called.ok()) {
            const auto message = fmt::format("awake() error in '{}' (entity '{}'): {}", script_name,
                                             entity_id, called.error());
            VORN_ERROR("[Behavior] {} — auto-disabling script", message);
            emit_script_log(&context->host, "error", message, script_name, entity_id);
            report_component_awake_failure(script_name, entity_id, called.error());
            if (auto* stored = find_instance_record(context->instances.records, entity_id))
                stored->enabled = false;
            context->instances.remove_from_hook_lists(env_ref);
            return {};
        }
        if (auto* stored = find_instance_record(context->instances.records, entity_id))
            stored->awake_done = true;
    }
    if (run_start) {
        VORN_DEBUG("[WorldScriptingContext::register_behavior] Calling {}() for: {} (entity: {})",
                   start_hook, script_name, entity_id);
        auto called = call_instance_hook(*context, env_ref, start_hook, {}, instance);
        if (called.ok()) {
            if (auto* stored = find_instance_record(context->instances.records, entity_id))
                stored->start_done = true;
        } else {
            const auto message = fmt::format("{}() error in '{}' (entity '{}'): {}", start_hook,
                                             script_name, entity_id, called.error());
            VORN_WARN("[Behavior] {}", message);
            emit_script_log(&context->host, "error", message, script_name, entity_id);
        }
    }
    return {};
}

}  // namespace vorn::scripting
