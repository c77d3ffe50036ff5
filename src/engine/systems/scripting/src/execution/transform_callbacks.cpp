// The transform table: immediate reads and writes of an entity's transform. Writes refuse
// values that are not finite (a NaN stored here would spread into every world matrix below
// the entity), store rotations at unit length, and refuse a parent that would close a loop.

#include <chrono>
#include <cstring>
#include <mutex>

#include <glm/gtc/type_ptr.hpp>
#include <transform_checks/transform_checks.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/engine_callback_slots.hpp>
#include <vorn_log/log.hpp>
#include <vorn_log/throttle.hpp>

#include "execution/callback_guard.hpp"
#include "execution/world_space.hpp"
#include "execution/world_support.hpp"

namespace vorn::engine {

namespace {

using scripting::CallbackQuat;
using scripting::CallbackVec3;
using scripting::Mat4Result;
using scripting::QuatResult;
using scripting::Vec3Result;
using scripting::WorldWriteStatus;
using Transform = components::transform::Transform;

glm::vec3 to_glm(const CallbackVec3& v) {
    return {v.x, v.y, v.z};
}
glm::quat to_glm(const CallbackQuat& q) {
    return glm::quat(q.w, q.x, q.y, q.z);
}

// Updates the id's record under the records' write lock, when both exist.
template <class F>
void update_record(ecs::World& world, std::string_view id, F&& f) {
    auto* records = world.resource<ScriptEntityRecords>();
    if (!records || !records->shared) return;
    std::unique_lock lock(records->shared->lock);
    auto it = records->shared->records.find(id);
    if (it != records->shared->records.end()) f(it->second);
}

// A script writing NaN every frame would otherwise fill the log: one line per 5 seconds.
void refuse_non_finite(std::string_view what, std::string_view id) {
    static log::LogThrottle throttle(std::chrono::seconds(5));
    const auto decision = throttle.check();
    if (!decision.emit) return;
    std::string suffix =
        decision.count >= 2 ? fmt::format(" (x{} since the previous line)", decision.count) : "";
    VORN_WARN("[transform] refused a {} that is not finite for '{}'{}", what, id, suffix);
}

Vec3Result get_position(void* context, std::string_view id) {
    return detail::guarded_slot(
        "vtable_transform_get_position", context, Vec3Result{}, [&](ecs::World& world) {
            auto entity = detail::resolve_entity(world, id);
            const Transform* t = entity ? world.get<Transform>(*entity) : nullptr;
            if (!t) return Vec3Result{};
            return Vec3Result{true, t->translation.x, t->translation.y, t->translation.z};
        });
}

QuatResult get_rotation(void* context, std::string_view id) {
    return detail::guarded_slot(
        "vtable_transform_get_rotation", context, QuatResult{}, [&](ecs::World& world) {
            auto entity = detail::resolve_entity(world, id);
            const Transform* t = entity ? world.get<Transform>(*entity) : nullptr;
            if (!t) return QuatResult{};
            return QuatResult{true, t->rotation.x, t->rotation.y, t->rotation.z, t->rotation.w};
        });
}

Vec3Result get_scale(void* context, std::string_view id) {
    return detail::guarded_slot(
        "vtable_transform_get_scale", context, Vec3Result{}, [&](ecs::World& world) {
            auto entity = detail::resolve_entity(world, id);
            const Transform* t = entity ? world.get<Transform>(*entity) : nullptr;
            if (!t) return Vec3Result{};
            return Vec3Result{true, t->scale.x, t->scale.y, t->scale.z};
        });
}

bool set_position(void* context, std::string_view id, const CallbackVec3* position) {
    return detail::guarded_slot(
        "vtable_transform_set_position", context, false, [&](ecs::World& world) {
            auto entity = detail::resolve_entity(world, id);
            detail::track_entity_write(world, entity, id);
            if (!entity) {
                VORN_ERROR(
                    "[position.set] resolve_entity FAILED for '{}' — not in ScriptingFrameCache",
                    id);
                return false;
            }
            if (!position) return false;
            const glm::vec3 value = to_glm(*position);
            if (!detail::is_finite(value)) {
                refuse_non_finite("position", id);
                return false;
            }
            const Transform* current = world.get<Transform>(*entity);
            const glm::quat rotation = current ? current->rotation : glm::quat(1, 0, 0, 0);
            auto* t = world.get_mut<Transform>(*entity);
            if (!t) return false;
            t->translation = value;
            detail::sync_body_pose(world, *entity, value, rotation);
            update_record(world, id,
                          [&](ScriptEntityRecord& record) { record.pending_position = value; });
            detail::cache_entity_pose(world, id, *t);
            return true;
        });
}

bool set_rotation(void* context, std::string_view id, const CallbackQuat* rotation) {
    return detail::guarded_slot(
        "vtable_transform_set_rotation", context, false, [&](ecs::World& world) {
            auto entity = detail::resolve_entity(world, id);
            detail::track_entity_write(world, entity, id);
            if (!entity || !rotation) return false;
            const glm::quat given = to_glm(*rotation);
            const float length = glm::length(given);
            if (!detail::is_finite(given) || !std::isfinite(length) || length == 0.0f) {
                refuse_non_finite("rotation", id);
                return false;
            }
            const glm::quat value = given / length;
            auto* t = world.get_mut<Transform>(*entity);
            if (!t) return false;
            t->rotation = value;
            detail::sync_body_pose(world, *entity, t->translation, value);
            update_record(world, id,
                          [&](ScriptEntityRecord& record) { record.pending_rotation = value; });
            detail::cache_entity_pose(world, id, *t);
            return true;
        });
}

bool set_scale(void* context, std::string_view id, const CallbackVec3* scale) {
    return detail::guarded_slot(
        "vtable_transform_set_scale", context, false, [&](ecs::World& world) {
            auto entity = detail::resolve_entity(world, id);
            detail::track_entity_write(world, entity, id);
            if (!entity || !scale) return false;
            const glm::vec3 value = to_glm(*scale);
            if (!detail::is_finite(value)) {
                refuse_non_finite("scale", id);
                return false;
            }
            auto* t = world.get_mut<Transform>(*entity);
            if (!t) return false;
            t->scale = value;
            update_record(world, id,
                          [&](ScriptEntityRecord& record) { record.pending_scale = value; });
            detail::cache_entity_pose(world, id, *t);
            return true;
        });
}

bool add_position(void* context, std::string_view id, const CallbackVec3* delta) {
    return detail::guarded_slot("vtable_transform_add_position", context, false,
                                [&](ecs::World& world) {
                                    auto entity = detail::resolve_entity(world, id);
                                    detail::track_entity_write(world, entity, id);
                                    if (!entity || !delta) return false;
                                    const Transform* current = world.get<Transform>(*entity);
                                    if (!current) return false;
                                    const glm::vec3 moved = current->translation + to_glm(*delta);
                                    if (!detail::is_finite(moved)) {
                                        refuse_non_finite("position", id);
                                        return false;
                                    }
                                    auto* t = world.get_mut<Transform>(*entity);
                                    t->translation = moved;
                                    detail::sync_body_pose(world, *entity, moved, t->rotation);
                                    detail::cache_entity_pose(world, id, *t);
                                    return true;
                                });
}

Mat4Result get_world_matrix(void* context, std::string_view id) {
    return detail::guarded_slot(
        "vtable_transform_get_world_matrix", context, Mat4Result{}, [&](ecs::World& world) {
            auto entity = detail::resolve_entity(world, id);
            if (!entity) return Mat4Result{};
            Mat4Result out;
            out.found = true;
            const glm::mat4 matrix = detail::world_matrix_of(world, *entity);
            std::memcpy(out.m, glm::value_ptr(matrix), sizeof(out.m));
            return out;
        });
}

WorldWriteStatus set_world_position(void* context, std::string_view id,
                                    const CallbackVec3* position) {
    return detail::guarded_slot(
        "vtable_transform_set_world_position", context, WorldWriteStatus::NotWritten,
        [&](ecs::World& world) {
            auto entity = detail::resolve_entity(world, id);
            if (!entity || !position) return WorldWriteStatus::NotWritten;
            if (!detail::is_finite(to_glm(*position))) {
                refuse_non_finite("world position", id);
                return WorldWriteStatus::NotWritten;
            }
            auto local = detail::world_to_local_position(
                detail::parent_world_matrix(world, *entity), to_glm(*position));
            if (!local) {
                detail::warn_world_write_skipped("transform.setWorldPosition");
                return WorldWriteStatus::Skipped;
            }
            const CallbackVec3 value{local->x, local->y, local->z};
            return set_position(context, id, &value) ? WorldWriteStatus::Written
                                                     : WorldWriteStatus::NotWritten;
        });
}

WorldWriteStatus set_world_rotation(void* context, std::string_view id,
                                    const CallbackQuat* rotation) {
    return detail::guarded_slot(
        "vtable_transform_set_world_rotation", context, WorldWriteStatus::NotWritten,
        [&](ecs::World& world) {
            auto entity = detail::resolve_entity(world, id);
            if (!entity || !rotation) return WorldWriteStatus::NotWritten;
            if (!detail::is_finite(to_glm(*rotation))) {
                refuse_non_finite("world rotation", id);
                return WorldWriteStatus::NotWritten;
            }
            auto local = detail::world_to_local_rotation(
                detail::parent_world_matrix(world, *entity), to_glm(*rotation));
            if (!local) {
                detail::warn_world_write_skipped("transform.setWorldRotation");
                return WorldWriteStatus::Skipped;
            }
            const CallbackQuat value{local->x, local->y, local->z, local->w};
            return set_rotation(context, id, &value) ? WorldWriteStatus::Written
                                                     : WorldWriteStatus::NotWritten;
        });
}

bool is_ancestor_or_self(const ecs::World& world, ecs::Entity candidate, ecs::Entity of) {
    for (std::optional<ecs::Entity> level = of; level; level = world.parent_of(*level))
        if (*level == candidate) return true;
    return false;
}

bool set_parent(void* context, std::string_view child_id, std::string_view parent_id,
                bool keep_world) {
    return detail::guarded_slot(
        "vtable_transform_set_parent", context, false, [&](ecs::World& world) {
            auto child = detail::resolve_entity(world, child_id);
            auto parent = detail::resolve_entity(world, parent_id);
            if (!child || !parent || *child == *parent) return false;
            // Under its own descendant the child would become its own ancestor, and every walk of
            // the subtree would loop.
            if (is_ancestor_or_self(world, *child, *parent)) {
                VORN_WARN("[transform] refused to parent '{}' under its own descendant '{}'",
                          child_id, parent_id);
                return false;
            }
            detail::track_entity_write(world, child, child_id);
            if (keep_world) {
                const glm::mat4 local = glm::inverse(detail::world_matrix_of(world, *parent)) *
                                        detail::world_matrix_of(world, *child);
                bool written = false;
                if (detail::is_finite(local)) {
                    const auto parts = transform_checks::decompose_transform_matrix(local);
                    if (detail::is_finite(parts.scale) && detail::is_finite(parts.rotation) &&
                        detail::is_finite(parts.translation)) {
                        if (auto* t = world.get_mut<Transform>(*child)) {
                            t->translation = parts.translation;
                            t->rotation = parts.rotation;
                            t->scale = parts.scale;
                        }
                        written = true;
                    }
                }
                if (!written)
                    detail::warn_world_write_skipped("entity.setParent(keepWorldTransform)");
            }
            const auto old_parent = world.parent_of(*child);
            const auto old_parent_id =
                old_parent ? detail::entity_id_of(world, *old_parent) : std::nullopt;
            if (!world.set_parent(*child, *parent)) return false;
            update_record(world, child_id, [&](ScriptEntityRecord& record) {
                record.parent_id = std::string(parent_id);
            });
            detail::cache_entity_parent(world, child_id, std::string(parent_id));
            detail::rows_parent_changed(std::string(child_id), old_parent_id,
                                        std::string(parent_id));
            if (const auto* t = world.get<Transform>(*child); t && keep_world)
                detail::cache_entity_pose(world, child_id, *t);
            return true;
        });
}

}  // namespace

scripting::TransformCallbackTable transform_callback_table(CallbackContext* context) {
    scripting::TransformCallbackTable table;
    table.get_position = get_position;
    table.get_rotation = get_rotation;
    table.get_scale = get_scale;
    table.set_position = set_position;
    table.set_rotation = set_rotation;
    table.set_scale = set_scale;
    table.add_position = add_position;
    table.get_world_matrix = get_world_matrix;
    table.set_world_position = set_world_position;
    table.set_world_rotation = set_world_rotation;
    table.set_parent = set_parent;
    table.context = context;
    return table;
}

}  // namespace vorn::engine
