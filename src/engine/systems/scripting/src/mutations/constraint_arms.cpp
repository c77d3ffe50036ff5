// The appliers of the joint, collision-filter, transform-constraint and pointer-lock commands.
//
// These edit components and resources only: the joint and constraint components are what the
// physics and transform systems read on their next run, and the pointer flags are served by
// the window loop. Deferred, a component edit waits for the end of the router pass like every
// other structural change, so it sees the spawns of the same pass.

#include <algorithm>
#include <cctype>
#include <string>

#include <ecs/world.hpp>
#include <vorn_components/physics.hpp>
#include <vorn_engine/input_resource.hpp>
#include "mutations/appliers.hpp"
#include "mutations/router_context.hpp"
#include <vorn_scripting/commands/physics.hpp>
#include <vorn_scripting/commands/transform.hpp>
#include <vorn_scripting/commands/ui.hpp>

namespace vorn::engine {

namespace {

namespace physics = components::physics;
using vorn::reflect::types::ConstraintType;

glm::vec3 constraint_arms_to_glm(const sc::MutationVec3& v) {
    return {v.x, v.y, v.z};
}

// Runs `edit` on the entity now (direct) or at the end of the pass (deferred); an id that
// names no entity does nothing.
template <class Edit>
bool edit_entity(MutationContext& ctx, const std::string& id, Edit edit) {
    auto entity = ctx.entity(id);
    if (!entity) return true;
    if (ctx.direct()) {
        edit(ctx.world, *entity);
    } else {
        ctx.run->deferred_world_commands.push_back(
            [entity = *entity, edit](ecs::World& world) { edit(world, entity); });
    }
    return true;
}

ConstraintType constraint_type(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (text == "rotation") return ConstraintType::Rotation;
    if (text == "scale") return ConstraintType::Scale;
    if (text == "lookat") return ConstraintType::LookAt;
    if (text == "parent") return ConstraintType::Parent;
    if (text == "aim") return ConstraintType::Aim;
    return ConstraintType::Position;
}

template <class Edit>
void with_pointer_flags(MutationContext& ctx, Edit edit) {
    if (auto* input = ctx.world.resource_mut<InputResource>()) edit(*input);
}

}  // namespace

bool apply_mutation(MutationContext& ctx, sc::RemovePhysicsJoint& c) {
    return edit_entity(ctx, c.entity, [](ecs::World& world, ecs::Entity e) {
        (void)world.remove<physics::PhysicsJoint>(e);
    });
}

// The physics world builds no live joints from the joint components yet, so there is no
// motor to drive; the command is consumed.
bool apply_mutation(MutationContext&, sc::SetJointMotor&) {
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::SetCollisionGroups& c) {
    const physics::CollisionGroups groups{c.memberships, c.filter};
    return edit_entity(ctx, c.entity, [groups](ecs::World& world, ecs::Entity e) {
        (void)world.insert(e, groups);
    });
}

// The rigid-body engine has no pair filter to hold the rule yet; the command is consumed.
bool apply_mutation(MutationContext&, sc::IgnoreCollision&) {
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::AddTransformConstraint& c) {
    physics::TransformConstraintEntry entry;
    entry.constraint_type = constraint_type(c.constraint_type);
    entry.target_entity_id = c.target_entity_id;
    if (c.target_position) entry.target_position = constraint_arms_to_glm(*c.target_position);
    if (c.target_scale) entry.target_scale = constraint_arms_to_glm(*c.target_scale);
    if (c.target_rotation)
        entry.target_rotation = glm::quat(c.target_rotation->w, c.target_rotation->x,
                                          c.target_rotation->y, c.target_rotation->z);
    entry.axes = physics::AxisMask{c.axis_x, c.axis_y, c.axis_z};
    entry.offset = c.offset ? constraint_arms_to_glm(*c.offset) : glm::vec3(0.0f);
    entry.weight = c.weight;
    entry.enabled = true;
    entry.tag = c.tag;
    return edit_entity(ctx, c.entity, [entry](ecs::World& world, ecs::Entity e) {
        if (auto* list = world.get_mut<physics::TransformConstraints>(e)) {
            list->constraints.push_back(entry);
        } else {
            (void)world.insert(e, physics::TransformConstraints{{entry}});
        }
    });
}

// A tag removes its entries; otherwise an index counts from 1 as scripts do, and 0 removes the
// whole list. The component goes once its list is empty.
bool apply_mutation(MutationContext& ctx, sc::RemoveTransformConstraint& c) {
    return edit_entity(
        ctx, c.entity, [tag = c.tag, index = c.index](ecs::World& world, ecs::Entity e) {
            auto* list = world.get_mut<physics::TransformConstraints>(e);
            if (!list) return;
            auto& entries = list->constraints;
            if (!tag.empty()) {
                std::erase_if(entries, [&](const auto& entry) { return entry.tag == tag; });
            } else if (index == 0) {
                entries.clear();
            } else if (index <= entries.size()) {
                entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index - 1));
            }
            if (entries.empty()) (void)world.remove<physics::TransformConstraints>(e);
        });
}

bool apply_mutation(MutationContext& ctx, sc::SetTransformConstraintEnabled& c) {
    return edit_entity(ctx, c.entity,
                       [tag = c.tag, enabled = c.enabled](ecs::World& world, ecs::Entity e) {
                           if (auto* list = world.get_mut<physics::TransformConstraints>(e))
                               for (auto& entry : list->constraints)
                                   if (entry.tag == tag) entry.enabled = enabled;
                       });
}

bool apply_mutation(MutationContext& ctx, sc::RequestPointerLock&) {
    with_pointer_flags(ctx, [](InputResource& input) { input.pointer_lock_requested = true; });
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::ReleasePointerLock&) {
    with_pointer_flags(ctx, [](InputResource& input) {
        input.pointer_lock_requested = false;
        input.pointer_locked = false;
    });
    return true;
}

}  // namespace vorn::engine
