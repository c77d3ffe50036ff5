// The instance operations of the world's component runtime: the mutation appliers and the
// component bindings reach the world's scripting context through these, so a type added to
// an entity gets its environment, its lifecycle and its place in the hook lists.

#include "vorn_engine/script_update.hpp"

#include <fmt/format.h>
#include <vorn_log/log.hpp>
#include <vorn_scripting/component_instances.hpp>
#include <vorn_scripting/ffi_callbacks/component_modules.hpp>
#include <vorn_scripting/script_env.hpp>
#include <vorn_scripting/world_context.hpp>

namespace vorn::engine {

namespace {

// Gives the operations that report errors one shared message for a missing context. The two record
// lookups further down return an empty result instead, as their return types carry no error.
Error no_context() {
    return Error{std::string(scripting::kNoScriptingContext)};
}

}  // namespace

// Context, type and source are all checked before registration starts, so a request that fails one
// of these checks adds no instance record.
Result<scripting::InstanceCreated> WorldComponentRuntime::create_instance(
    const scripting::InstanceRequest& request) {
    scripting::WorldScriptingContext* context = engine_.context();
    if (context == nullptr) return no_context();
    const auto resolved = scripting::resolve_component_module_cached(request.type);
    if (!resolved.ok()) return make_error(resolved.error);
    const std::string& module_path = *resolved.module_path;
    const auto source = scripting::lookup_registered_component_source(module_path);
    if (!source)
        return make_error(fmt::format("component type '{}' has no registered source", module_path));

    scripting::InstanceCreated created;
    // value_or evaluates its argument first, so an id is generated even when the request brings
    // its own; the request's id still wins.
    created.instance_id = request.instance_id.value_or(scripting::generate_component_instance_id());
    // A component its awake() adds registers at once through the scope, like one a script adds.
    scripting::ComponentRegistrationScope scope(*context);
    // A request without a scene is registered with an empty scene string. The scope above must
    // already exist when this call runs, since it has to cover the new component's awake().
    auto registered = scripting::register_component_instance(
        *context, created.instance_id, request.entity_id, module_path, request.instance_name,
        *source, request.data_value(), request.scene.value_or(std::string()),
        scripting::lookup_component_source_file(module_path));
    if (!registered) return Error{registered.error()};
    return created;
}

Result<void> WorldComponentRuntime::release_instance(std::string_view instance_id) {
    scripting::WorldScriptingContext* context = engine_.context();
    if (context == nullptr) return no_context();
    return scripting::unregister_component_instance(*context, std::string(instance_id));
}

Result<void> WorldComponentRuntime::set_instance_enabled(std::string_view instance_id,
                                                         bool enabled) {
    scripting::WorldScriptingContext* context = engine_.context();
    if (context == nullptr) return no_context();
    auto* record = scripting::find_instance_record(context->instances.records, instance_id);
    if (record == nullptr)
        return make_error(fmt::format("Component instance '{}' not found", instance_id));
    // Asking for the state the instance already has succeeds without touching the hook lists, so
    // onEnable and onDisable run only on a real change.
    if (record->enabled == enabled) return {};
    record->enabled = enabled;
    // Both values are copied out first because nothing below reads the record again; the code then
    // does not depend on the pointer staying valid while the script hook runs.
    const std::int32_t env_ref = record->env_ref;
    const bool has_hook = enabled ? record->has_on_enable : record->has_on_disable;
    // The lists change before the hook is called, so an instance is already out of them when its
    // onDisable runs. If the hook fails, its error is returned but the flag and the lists keep
    // their new state.
    if (enabled)
        context->instances.add_to_hook_lists(env_ref);
    else
        context->instances.remove_from_hook_lists(env_ref);
    if (!has_hook) return {};
    return scripting::call_instance_function_protected(*context, env_ref,
                                                       enabled ? "onEnable" : "onDisable");
}

// Needs no scripting context, unlike the other operations here, because it only resolves the name.
Result<std::string> WorldComponentRuntime::resolve_component_type(std::string_view type) {
    const auto resolved = scripting::resolve_component_module_cached(std::string(type));
    if (!resolved.ok()) return make_error(resolved.error);
    return *resolved.module_path;
}

std::optional<std::string> WorldComponentRuntime::find_component_instance_id(
    std::string_view entity_id, std::string_view type,
    std::optional<std::string_view> instance_name) {
    scripting::WorldScriptingContext* context = engine_.context();
    if (context == nullptr) return std::nullopt;
    const auto resolved = scripting::resolve_component_module_cached(std::string(type));
    // A type that does not resolve is compared as written, so a record stored under that exact
    // name can still be found.
    const std::string module_path = resolved.ok() ? *resolved.module_path : std::string(type);
    for (const auto& record : context->instances.records) {
        // Records without an id are skipped because there would be nothing to return. The first
        // match in record order wins, and without an instance name any instance of the type
        // matches.
        if (record.entity_id != entity_id || record.name != module_path || !record.instance_id)
            continue;
        if (instance_name && record.instance_name != *instance_name) continue;
        return record.instance_id;
    }
    return std::nullopt;
}

// The rows are copies, so a caller can keep them while the records change.
std::vector<scripting::InstanceRecord> WorldComponentRuntime::instances_of_entity(
    std::string_view entity_id) {
    std::vector<scripting::InstanceRecord> out;
    scripting::WorldScriptingContext* context = engine_.context();
    if (context == nullptr) return out;
    for (const auto& record : context->instances.records) {
        if (record.entity_id != entity_id) continue;
        scripting::InstanceRecord row;
        // A record without an id is still listed, with an empty string in its place, whereas
        // find_component_instance_id passes over it.
        row.instance_id = record.instance_id.value_or(std::string());
        row.script_name = record.name;
        row.component_type = record.name;
        row.entity_id = std::string(entity_id);
        row.scene_owner = record.scene_owner;
        row.env_ref = record.env_ref;
        row.enabled = record.enabled;
        row.awoken = record.awake_done;
        row.has_on_destroy = record.has_on_destroy;
        row.has_update = record.has_update;
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace vorn::engine
