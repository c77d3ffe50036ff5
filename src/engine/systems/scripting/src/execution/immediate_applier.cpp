// The immediate sink: each command offered goes to its kind's applier, direct, while the
// script that made it is still running, so that the script reads its own writes back at once.
// The sink records edits and hands on; every kind's work, spawns and despawns included, is
// its applier's.

#include <mutex>
#include <unordered_set>

#include <ecs/world.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/scene_layers.hpp>
#include <vorn_engine/script_mutations.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/commands/entity.hpp>

#include "execution/physics_support.hpp"
#include "execution/world_support.hpp"
#include "mutations/appliers.hpp"

namespace vorn::engine {

namespace detail {

void warn_no_rigid_body(std::string_view entity_id, std::string_view operation) {
    static std::mutex lock;
    static std::unordered_set<std::string> warned;
    {
        std::lock_guard guard(lock);
        if (warned.count(std::string(entity_id))) return;
        if (warned.size() >= 1024) warned.clear();
        warned.emplace(entity_id);
    }
    VORN_LOG_TYPED(log::RecordLevel::Warn, "SCRIPT",
                   "[physics] {} on '{}' did nothing: the entity carries no rigid body. Add a "
                   "Physics component (and a "
                   "collider) before writing physics state — physics.isSleeping(id) answers nil "
                   "while there is no body.",
                   operation, entity_id);
}

}  // namespace detail

bool apply_script_mutation(ecs::World& world, scripting::ScriptMutationCommand command) {
    MutationContext ctx(world);
    return apply_mutation(ctx, command);
}

scripting::MutationSink make_immediate_sink(ecs::World& world) {
    ecs::World* bound = &world;
    return [bound](scripting::ScriptMutationCommand& command) {
        // Edits are only recorded in edit mode; outside it the walks and lookups that find
        // where an edit lands would be thrown away, once per script call. A despawn's applier
        // records its own: it walks the subtree it takes down.
        if (scripting::edit_mode_tracking_active() && !command.is<scripting::EntityDespawn>()) {
            static const std::optional<std::string> kNoLayer;
            // Only a spawn's edit reads the active layer.
            const auto* layers =
                command.is<scripting::EntitySpawn>() ? bound->resource<SceneLayers>() : nullptr;
            detail::track_command_edits(
                command, layers ? layers->root_layer_guid : kNoLayer,
                [&](std::string_view id) -> std::optional<std::string> {
                    auto entity = detail::live_entity_by_id(*bound, id);
                    return entity ? detail::scene_of_entity(*bound, *entity) : std::nullopt;
                },
                [&](std::string_view id) {
                    auto entity = detail::live_entity_by_id(*bound, id);
                    return entity ? detail::collect_subtree_ids(*bound, *entity)
                                  : std::vector<std::string>{std::string(id)};
                });
        }
        // In place: an applier that declines a command at once does so before it takes
        // anything from it, so a declined command reaches the router whole.
        MutationContext ctx(*bound);
        if (!apply_mutation(ctx, command)) return scripting::MutationOutcome::Waiting;
        return ctx.refused ? scripting::MutationOutcome::Refused
                           : scripting::MutationOutcome::Applied;
    };
}

void install_immediate_sink(ecs::World& world, scripting::ScriptHost& host) {
    scripting::install_mutation_sink(host, make_immediate_sink(world));
}

}  // namespace vorn::engine
