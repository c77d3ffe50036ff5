// The clip requests of scripts: recorded in the animation systems' command queue, which takes
// them up in the next fixed step. Neither the entity nor the clip is checked here.

#include <vorn_engine/animation_systems.hpp>
#include <vorn_log/log.hpp>

#include "mutations/appliers.hpp"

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

}  // namespace vorn::engine
