// Transform constraints: every entry pulls the entity's local transform towards its target,
// in list order, each entry seeing what the earlier ones wrote.

#include "vorn_engine/hierarchy.hpp"

#include "vorn_profiling/profiling.hpp"

#include <vorn_components/identity.hpp>
#include <vorn_components/physics.hpp>
#include <vorn_components/transform.hpp>

#include <ecs/system.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

namespace vorn::engine {
namespace {

using components::identity::EntityId;
using components::physics::ConstraintType;
using components::physics::TransformConstraintEntry;
using components::physics::TransformConstraints;
using components::transform::Transform;

float lerp(float a, float b, float w) {
    return a + (b - a) * w;
}

void lerp_axes(glm::vec3& value, const glm::vec3& goal, float w, bool x, bool y, bool z) {
    if (x) value.x = lerp(value.x, goal.x, w);
    if (y) value.y = lerp(value.y, goal.y, w);
    if (z) value.z = lerp(value.z, goal.z, w);
}

}  // namespace

glm::quat constraint_slerp(glm::quat q, glm::quat r, float w) {
    float dot = glm::dot(q, r);
    if (dot < 0) {
        r = -r;
        dot = -dot;
    }
    if (dot > 1.0f - 0x1p-23f) return glm::normalize(q * (1.0f - w) + r * w);
    return glm::slerp(q, r, w);
}

glm::quat shortest_arc(const glm::vec3& a, const glm::vec3& b) {
    float d = glm::dot(a, b);
    constexpr float kNearlyOne = 1.0f - 0x1p-22f;
    if (d > kNearlyOne) return glm::quat(1, 0, 0, 0);
    if (d < -kNearlyOne) {
        // Any axis perpendicular to a; for (0, 0, -1) this is the vertical axis.
        glm::vec3 axis = glm::cross(a, glm::vec3(1, 0, 0));
        if (glm::dot(axis, axis) < 1e-12f) axis = glm::cross(a, glm::vec3(0, 1, 0));
        axis = glm::normalize(axis);
        return glm::quat(0, axis.x, axis.y, axis.z);
    }
    glm::vec3 c = glm::cross(a, b);
    return glm::normalize(glm::quat(1 + d, c.x, c.y, c.z));
}

// One entry against its resolved target; false when the target could not be resolved.
bool apply_constraint(Transform& local, const TransformConstraintEntry& entry,
                      const Transform* target) {
    float w = std::min(entry.weight, 1.0f);
    const auto& axes = entry.axes;
    switch (entry.constraint_type) {
        case ConstraintType::Position: {
            glm::vec3 position;
            glm::quat rotation(1, 0, 0, 0);
            if (target != nullptr) {
                position = target->translation;
                rotation = target->rotation;
            } else if (entry.target_position) {
                position = *entry.target_position;
            } else {
                return false;
            }
            lerp_axes(local.translation, position + rotation * entry.offset, w, axes.x, axes.y,
                      axes.z);
            return true;
        }
        case ConstraintType::Rotation: {
            if (target == nullptr && !entry.target_rotation) return false;
            local.rotation = constraint_slerp(
                local.rotation, target ? target->rotation : *entry.target_rotation, w);
            return true;
        }
        case ConstraintType::Scale: {
            if (target == nullptr && !entry.target_scale) return false;
            lerp_axes(local.scale, target ? target->scale : *entry.target_scale, w, axes.x, axes.y,
                      axes.z);
            return true;
        }
        case ConstraintType::Parent: {
            if (target == nullptr) return false;
            lerp_axes(local.translation, target->translation, w, axes.x, axes.y, axes.z);
            local.rotation = constraint_slerp(local.rotation, target->rotation, w);
            lerp_axes(local.scale, target->scale, w, true, true, true);
            return true;
        }
        case ConstraintType::LookAt:
        case ConstraintType::Aim: {
            glm::vec3 point;
            if (target != nullptr)
                point = target->translation;
            else if (entry.target_position)
                point = *entry.target_position;
            else
                return false;
            glm::vec3 d = point - local.translation;
            float length_squared = glm::dot(d, d);
            if (length_squared <= 1e-8f) return true;
            glm::quat q = shortest_arc(glm::vec3(0, 0, -1), d / std::sqrt(length_squared));
            local.rotation = constraint_slerp(local.rotation, q, w);
            return true;
        }
    }
    return false;
}

ecs::Entry evaluate_transform_constraints_entry(std::string label) {
    return ecs::system(
        "evaluate_transform_constraints",
        [label = std::move(label)](ecs::Query<ecs::Entity, ecs::Read<EntityId>,
                                              ecs::Read<Transform>, ecs::Read<TransformConstraints>>
                                       constrained,
                                   ecs::Query<ecs::Read<EntityId>, ecs::Read<Transform>,
                                              ecs::Without<TransformConstraints>>
                                       targets,
                                   ecs::Query<ecs::Write<Transform>> writable,
                                   ecs::OptionalRes<SystemProfiler> profiler) {
            double start = engine_clock_ms();
            if (!constrained.empty()) {
                // Targets and constrained entities are disjoint, so no target moves during the run.
                std::unordered_map<std::string, const Transform*> table;
                targets.each([&](const EntityId& id, const Transform& t) { table[id.id] = &t; });
                constrained.each([&](ecs::Entity e, const EntityId&, const Transform& current,
                                     const TransformConstraints& list) {
                    Transform local = current;
                    bool wrote = false;
                    for (const TransformConstraintEntry& entry : list.constraints) {
                        if (!entry.enabled || !(entry.weight > 0)) continue;
                        const Transform* target = nullptr;
                        // A Parent entry always names its target by id, even an empty one.
                        bool by_id = !entry.target_entity_id.empty() ||
                                     entry.constraint_type == ConstraintType::Parent;
                        if (by_id) {
                            auto found = table.find(entry.target_entity_id);
                            if (found == table.end()) continue;
                            target = found->second;
                        }
                        wrote |= apply_constraint(local, entry, target);
                    }
                    // A constraint already met gives the same transform every frame; writing
                    // it would mark the entity moved for the transform chain and the views.
                    static_assert(sizeof(Transform) == 10 * sizeof(float), "compared as bytes");
                    if (wrote && std::memcmp(&local, &current, sizeof(Transform)) != 0)
                        if (auto item = writable.get(e)) std::get<0>(*item) = local;
                });
            }
            if (profiler) warn_slow_system(profiler->get(), label, start);
        });
}

}  // namespace vorn::engine
