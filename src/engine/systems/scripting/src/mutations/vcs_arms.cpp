// The router's step for version-control commands: it fills the defaults, checks that the
// live connection can carry a command and starts one world VCS command task for it. The frame
// never waits for the task; its reply comes back through the completion queue.

#include <vorn_scripting/component_runtime.hpp>
#include <vorn_engine/live_session.hpp>
#include <vorn_engine/world_vcs.hpp>
#include <vorn_scripting/task_runner.hpp>
#include <vorn_scripting/commands/vcs.hpp>
#include <vorn_startup/startup_resources.hpp>
#include <vorn_startup/world_init_config.hpp>
#include <vorn_vfs/asset_lookup.hpp>

#include "mutations/appliers.hpp"
#include "mutations/arms.hpp"
#include "mutations/router_context.hpp"

namespace vorn::engine {

namespace detail {

std::optional<std::string> live_client_refusal(const ecs::World& world) {
    const auto* client = world.resource<SpacetimeClientResource>();
    if (!client) return "spacetime_client resource missing";
    // The live session's authorization record would name the world here; there is none yet.
    if (!connection_client(*client))
        return "SpacetimeClient unavailable (Disabled or Failed state)" +
               authorization_suffix(std::nullopt);
    if (!client->runtime)
        return "failed to spawn spacetime task: SpacetimeClientResource has no tokio runtime";
    return std::nullopt;
}

}  // namespace detail

bool apply_mutation(MutationContext& ctx, scripting::VcsRequest& c) {
    if (ctx.direct()) return false;
    if (auto refusal = detail::live_client_refusal(ctx.world)) {
        scripting::post_async_success(c.promise_id, "ERR:" + *refusal);
        return true;
    }
    VcsTaskHandles handles;
    // Without a live session the start-up configuration names the world and branch.
    if (const auto* init = ctx.world.resource<WorldInitConfigResource>()) {
        if (init->config.world_guid && !init->config.world_guid->empty())
            handles.default_world = init->config.world_guid;
        if (!init->config.branch.empty()) handles.default_branch = init->config.branch;
    }
    const auto* client = ctx.world.resource<SpacetimeClientResource>();
    handles.db_client = connection_client(*client);
    handles.credential = global_credential();
    handles.scene_vfs = scripting::world_scene_vfs(ctx.world);
    spawn_world_vcs_command(*client->runtime, std::move(c.command), std::move(c.promise_id),
                            std::move(handles));
    return true;
}

}  // namespace vorn::engine
