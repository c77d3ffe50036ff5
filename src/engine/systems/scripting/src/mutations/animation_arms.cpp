// The clip requests of scripts: recorded in the animation systems' command queue, which takes
// them up in the next fixed step. Neither the entity nor the clip is checked here. A ragdoll
// request marks the entity for the ragdoll systems.

#include <vorn_components/ragdoll.hpp>
#include <vorn_engine/animation_systems.hpp>
#include <vorn_log/log.hpp>

#include "mutations/appliers.hpp"
#include <vorn_scripting/commands/animation.hpp>

namespace vorn::engine {

namespace {

template <class Edit>
bool with_command_queue(MutationContext& ctx, Edit edit) {
    if (auto* queue = ctx.world.resource_mut<AnimationCommandQueue>()) {
        edit(*queue);
    } else if (!ctx.direct()) {
        VORN_WARN("[process_script_mutations_router] AnimationResource not found in ECS");
    }
    // Without the queue there is nothing to wait for: the command counts as applied.
    return true;
}

}  // namespace

bool apply_mutation(MutationContext& ctx, sc::AnimationSet& c) {
    return with_command_queue(ctx, [&](AnimationCommandQueue& queue) {
        queue.set(std::move(c.entity), std::move(c.clip));
    });
}

bool apply_mutation(MutationContext& ctx, sc::AnimationPlay& c) {
    return with_command_queue(ctx, [&](AnimationCommandQueue& queue) {
        queue.play(std::move(c.entity), std::move(c.clip));
    });
}

bool apply_mutation(MutationContext& ctx, sc::AnimationStop& c) {
    return with_command_queue(
        ctx, [&](AnimationCommandQueue& queue) { queue.stop(std::move(c.entity)); });
}

// An entity with a ragdoll hands it to the physics; one without is marked so that the ragdoll
// systems build it first. An id that names no entity changes nothing.
bool apply_mutation(MutationContext& ctx, sc::AnimationRagdoll& c) {
    namespace physics = components::physics;
    const auto entity = ctx.entity(c.entity);
    if (!entity || !ctx.world.contains(*entity)) return true;
    if (ctx.world.has<physics::Ragdoll>(*entity))
        (void)ctx.world.insert(*entity, physics::RagdollActive{true});
    else
        (void)ctx.world.insert(*entity, physics::NeedsRagdoll{});
    return true;
}

}  // namespace vorn::engine
