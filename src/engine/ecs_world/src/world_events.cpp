#include "vorn_engine/world_events.hpp"

#include "vorn_engine/trusted_vm.hpp"
#include "vorn_engine/world_scope.hpp"

#include <ecs/schedule.hpp>
#include <ecs/system.hpp>
#include <ecs/world.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/ffi_callbacks/scene_tables.hpp>
#include <vorn_scripting/ffi_callbacks/vfs_table.hpp>
#include <vorn_scripting/world_access.hpp>
#include <vorn_scripting/world_context.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <utility>
#include <vector>

namespace vorn::engine {

namespace {

void deliver(lua_State* L, const std::vector<std::pair<std::string, std::string>>& events) {
    for (const auto& [path, kind] : events)
        scripting::dispatch_vfs_watchers(L, path, kind);
    scripting::dispatch_save_watchers(L);
}

}  // namespace

void pump_world_events(ecs::World& world) {
    const std::vector<std::pair<std::string, std::string>> events = vfs::take_remote_changes();
    if (const auto* scripting = world.resource<scripting::ScriptingResource>()) {
        if (auto* context = scripting->context()) {
            WorldScriptScope scope(&world, context);
            deliver(context->main_state(), events);
        }
    }
    const auto* trusted = world.resource<TrustedVm>();
    if (trusted != nullptr && trusted->vm) {
        std::optional<scripting::WorldAccessScope> access;
        if (!scripting::world_access_installed()) access.emplace(&world);
        deliver(trusted->vm->main_state(), events);
    }
}

ecs::Entry pump_world_events_entry(std::string name) {
    return ecs::system(std::move(name), [](ecs::World& world) { pump_world_events(world); });
}

}  // namespace vorn::engine
