// The transform table: immediate reads of an entity's transform, and the conversion of a
// world-space value into its parent's space. Writes are commands with their appliers
// (mutations/transform_appliers.cpp).

#include <cstring>

#include <glm/gtc/type_ptr.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/engine_callback_slots.hpp>

#include "execution/callback_guard.hpp"
#include "execution/world_space.hpp"

namespace vorn::engine {

namespace {

using scripting::CallbackQuat;
using scripting::CallbackVec3;
using scripting::LocalConversion;
using scripting::LocalValueResult;
using scripting::Mat4Result;
using scripting::QuatResult;
using scripting::Vec3Result;
using Transform = components::transform::Transform;

glm::vec3 to_glm(const CallbackVec3& v) {
    return {v.x, v.y, v.z};
}
glm::quat to_glm(const CallbackQuat& q) {
    // The four-float constructor of glm::quat takes w first. Passing the fields as x, y, z, w
    // would turn the identity (x 0, y 0, z 0, w 1) into a half turn about Z.
    return glm::quat(q.w, q.x, q.y, q.z);
}

// Returns the translation as stored in the entity's own Transform, so the value is relative to the
// parent; the parent chain is not walked. An unknown id and an entity without a Transform both
// give the default result, and a caller can't tell them apart.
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
            // After the flag the order is x, y, z, w, with w last, unlike the glm constructor used
            // in to_glm.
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

// Unlike the three getters above, this one needs no Transform on the entity: world_matrix_of
// counts a missing one as the identity, so a root without a Transform is still found and reports
// the identity matrix.
Mat4Result get_world_matrix(void* context, std::string_view id) {
    return detail::guarded_slot(
        "vtable_transform_get_world_matrix", context, Mat4Result{}, [&](ecs::World& world) {
            auto entity = detail::resolve_entity(world, id);
            if (!entity) return Mat4Result{};
            Mat4Result out;
            out.found = true;
            const glm::mat4 matrix = detail::world_matrix_of(world, *entity);
            // glm keeps the columns one after another, so the translation lands in elements 12, 13
            // and 14 of the flat array.
            std::memcpy(out.m, glm::value_ptr(matrix), sizeof(out.m));
            return out;
        });
}

// Computes a value and writes nothing to the world. With an unrotated parent at (10, 0, 0) and
// scale 2, the world position (14, 0, 0) comes back as (2, 0, 0).
LocalValueResult local_position(void* context, std::string_view id,
                                const CallbackVec3* position) {
    return detail::guarded_slot(
        "vtable_transform_local_position", context, LocalValueResult{},
        [&](ecs::World& world) -> LocalValueResult {
            auto entity = detail::resolve_entity(world, id);
            if (!entity || !position) return {};
            // This has to come before the conversion. Under an identity parent a NaN would pass
            // through as Converted, and under any other parent it would be reported as a collapsed
            // parent.
            if (!detail::is_finite(to_glm(*position))) {
                detail::refuse_non_finite("world position", id);
                return {};
            }
            auto local = detail::world_to_local_position(
                detail::parent_world_matrix(world, *entity), to_glm(*position));
            if (!local) {
                detail::warn_world_write_skipped("transform.setWorldPosition");
                return {LocalConversion::Collapsed};
            }
            return {LocalConversion::Converted, local->x, local->y, local->z};
        });
}

LocalValueResult local_rotation(void* context, std::string_view id,
                                const CallbackQuat* rotation) {
    return detail::guarded_slot(
        "vtable_transform_local_rotation", context, LocalValueResult{},
        [&](ecs::World& world) -> LocalValueResult {
            auto entity = detail::resolve_entity(world, id);
            if (!entity || !rotation) return {};
            if (!detail::is_finite(to_glm(*rotation))) {
                detail::refuse_non_finite("world rotation", id);
                return {};
            }
            // The matrix is the parent's, without the entity's own rotation. Under a parent turned
            // 90 degrees about Y, a wanted world rotation of 90 degrees about Y becomes the
            // identity.
            auto local = detail::world_to_local_rotation(
                detail::parent_world_matrix(world, *entity), to_glm(*rotation));
            if (!local) {
                detail::warn_world_write_skipped("transform.setWorldRotation");
                return {LocalConversion::Collapsed};
            }
            return {LocalConversion::Converted, local->x, local->y, local->z, local->w};
        });
}

}  // namespace

// The context pointer is stored as given, neither checked nor copied here; the slots take it as
// their first argument.
scripting::TransformCallbackTable transform_callback_table(CallbackContext* context) {
    scripting::TransformCallbackTable table;
    table.get_position = get_position;
    table.get_rotation = get_rotation;
    table.get_scale = get_scale;
    table.get_world_matrix = get_world_matrix;
    table.local_position = local_position;
    table.local_rotation = local_rotation;
    table.context = context;
    return table;
}

}  // namespace vorn::engine
