/*
 * Runs the last step of the world's boot: after the scripting start-up it sends one synthetic mode
 * change, first to the trusted VM and then to the world's own watchers. WorldBootStage carries the
 * progress: 1 waits a frame, 2 fires, and other values do nothing. WorldScriptScope wraps the
 * calls into the world's scripts.
 */
#include <ecs/schedule.hpp>
#include <ecs/system.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/mode_watchers.hpp>
#include <vorn_scripting/thread_state.hpp>
#include <vorn_scripting/world_access.hpp>
#include <vorn_scripting/world_context.hpp>

#include "vorn_engine/trusted_vm.hpp"
#include "vorn_engine/world_scope.hpp"
#include "vorn_profiling/profiling.hpp"

namespace vorn::engine {

WorldScriptScope::WorldScriptScope(ecs::World* world, scripting::WorldScriptingContext* context) {
    // A nested scope changes nothing and, with entered_ still false, leaves the teardown to
    // whoever installed the access.
    if (scripting::world_access_installed()) return;
    entered_ = true;
    active_.emplace(context);
    scripting::install_world_access(world);
}

WorldScriptScope::~WorldScriptScope() {
    if (!entered_) return;
    // Undone in the reverse order of the constructor.
    scripting::clear_world_access();
    active_.reset();
}

void advance_world_boot(WorldBootStage& stage, TrustedVm* trusted,
                        const scripting::ScriptingResource& scripting, ecs::World* world) {
    switch (stage.value) {
        case 1:
            // One whole frame passes between the scripting start-up and the synthetic event.
            stage.value = 2;
            return;
        case 2: {
            std::string mode = scripting::current_engine_mode();
            if (trusted) trusted->dispatch_lifecycle("onModeChange", {mode, std::string()});
            scripting::WorldScriptingContext* context = scripting.context();
            if (context == nullptr) {
                VORN_ERROR("[boot] initial onModeChange synthetic fire failed: {}",
                           "No active context");
            } else {
                WorldScriptScope scope(world, context);
                scripting::fire_mode_watchers_synthetic(context->main_state(), mode, "");
            }
            // Reached with or without a context, so the event is tried once and a missing context
            // is not retried.
            stage.value = 3;
            return;
        }
        default:
            return;
    }
}

ecs::Entry advance_world_boot_system() {
    return ecs::system("advance_world_boot", [](ecs::World& world) {
        double start = engine_clock_ms();
        auto* stage = world.resource_mut<WorldBootStage>();
        const auto* scripting = world.resource<scripting::ScriptingResource>();
        // The trusted VM may be absent, but without a stage or scripting resource there is nothing
        // to advance.
        if (stage && scripting)
            advance_world_boot(*stage, world.resource_mut<TrustedVm>(), *scripting, &world);
        if (const auto* profiler = world.resource<SystemProfiler>())
            warn_slow_system(*profiler, "system.schedule.pre_update.advance_world_boot", start);
    });
}

}  // namespace vorn::engine
