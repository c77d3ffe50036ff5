#include "vorn_scripting/component_runtime.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vorn_log/log.hpp>

#include "vorn_scripting/component_registry.hpp"

namespace vorn::scripting {

namespace {
Error no_context() {
    return Error{std::string(kNoScriptingContext)};
}

}  // namespace

std::optional<ScriptValue> InstanceRequest::data_value() const {
    if (!data) return std::nullopt;
    return script_value_from_json(*data);
}

Result<InstanceCreated> ComponentRuntime::create_instance(const InstanceRequest&) {
    return no_context();
}
Result<void> ComponentRuntime::release_instance(std::string_view) {
    return no_context();
}
Result<void> ComponentRuntime::set_instance_enabled(std::string_view, bool) {
    return no_context();
}
Result<void> ComponentRuntime::set_entity_active(std::string_view, bool) {
    return no_context();
}
Result<std::string> ComponentRuntime::resolve_component_type(std::string_view type) {
    return std::string(type);
}
std::optional<std::string> ComponentRuntime::find_component_instance_id(
    std::string_view, std::string_view, std::optional<std::string_view>) {
    return std::nullopt;
}
std::vector<InstanceRecord> ComponentRuntime::instances_of_entity(std::string_view) {
    return {};
}
std::optional<vorn::reflect::JsonValue> ComponentRuntime::component_schema_for(std::string_view) {
    return std::nullopt;
}
void ComponentRuntime::raise_lifecycle_event(std::string_view, std::string_view) {}
void ComponentRuntime::component_removed(std::string_view, std::string_view) {}
void ComponentRuntime::purge_entity_script_state(std::string_view) {}
void ComponentRuntime::entity_spawned(std::string_view, bool) {}
void ComponentRuntime::entity_renamed(std::string_view, std::string_view) {}
void ComponentRuntime::note_entity_despawned(std::string_view) {}
void ComponentRuntime::forget_entity(std::string_view) {}
bool ComponentRuntime::is_script_known_entity(std::string_view) const {
    return false;
}
void ComponentRuntime::store_pending_register(std::string_view, const vorn::reflect::JsonValue&) {}
std::optional<std::string> ComponentRuntime::entity_participation(std::string_view) {
    return std::nullopt;
}
void ComponentRuntime::set_entity_participation(std::string_view, std::string_view) {}
std::optional<std::string> ComponentRuntime::entity_network_scope(std::string_view) {
    return std::nullopt;
}
void ComponentRuntime::set_entity_network_scope(std::string_view, std::string_view) {}
CapturedExec ComponentRuntime::exec_captured(std::string_view,
                                             const std::vector<vorn::reflect::JsonValue>&) {
    return CapturedExec{std::string(kNoScriptingContext), {}};
}
void ComponentRuntime::resolve_promise(std::string_view, const vorn::reflect::JsonValue&) {}
void ComponentRuntime::reject_promise(std::string_view, std::string_view) {}
void ComponentRuntime::dispatch_component_on_error(std::string_view, std::string_view,
                                                   std::string_view, std::string_view) {}
std::vector<std::string> ComponentRuntime::take_outgoing_despawns() {
    return {};
}
Result<void> ComponentRuntime::call_instance_function(
    std::string_view, std::string_view, const std::vector<vorn::reflect::JsonValue>&) {
    return no_context();
}
void ComponentRuntime::dispatch_network_event(std::string_view, double,
                                              const std::vector<vorn::reflect::JsonValue>&) {}
bool ComponentRuntime::dispatch_remote_event(std::string_view, std::string_view,
                                             const vorn::reflect::JsonValue&) {
    return false;
}

const ComponentTypeEntry* ComponentRegistry::find(std::string_view name) const {
    auto it = types.find(name);
    return it == types.end() ? nullptr : &it->second;
}

Result<void> ComponentRegistry::unregister_type(std::string_view name) {
    auto it = types.find(name);
    if (it == types.end())
        return make_error(fmt::format("component type '{}' is not registered", name));
    // Built-in types belong to the engine: scenes and the library rely on them being there.
    if (it->second.builtin)
        return make_error(fmt::format("cannot unregister built-in component type '{}'", name));
    types.erase(it);
    dirty = true;
    ++removals;
    VORN_INFO("[ComponentRegistry] Unregistered '{}'", name);
    return {};
}

void ComponentRegistry::register_type(std::string_view name, std::string source) {
    auto it = types.find(name);
    if (it != types.end()) {
        VORN_INFO("[ComponentRegistry] Updated component type '{}' (builtin={}, {} bytes)", name,
                  it->second.builtin, source.size());
        it->second.source = std::move(source);
    } else {
        VORN_DEBUG("[ComponentRegistry] Registered component type '{}' (builtin=false, {} bytes)",
                   name, source.size());
        ComponentTypeEntry entry;
        entry.source = std::move(source);
        types.emplace(std::string(name), std::move(entry));
    }
    dirty = true;
}

void ComponentRegistry::register_type_with_path(std::string name, std::string source, bool builtin,
                                                std::string path) {
    auto it = types.find(name);
    if (it != types.end()) {
        VORN_INFO("[ComponentRegistry] Updated component type '{}' (builtin={}, {} bytes, path={})",
                  name, it->second.builtin, source.size(), path);
        it->second.source = std::move(source);
        it->second.module_path = std::move(path);
    } else {
        VORN_DEBUG(
            "[ComponentRegistry] Registered component type '{}' (builtin={}, {} bytes, path={})",
            name, builtin, source.size(), path);
        ComponentTypeEntry entry;
        entry.source = std::move(source);
        entry.module_path = std::move(path);
        entry.builtin = builtin;
        types.emplace(std::move(name), std::move(entry));
    }
    dirty = true;
}

}  // namespace vorn::scripting
