/*
 * Does the camera and clean-up work around a frame's script update. camera_target_sync copies the
 * active camera's pose and settings into the CameraTarget resource, while cameras_table lists the
 * world's cameras as script values. Both use the pose from GlobalTransform when the entity has one
 * and its local Transform otherwise. count_down_debris and step_deferred_gc work on the Lua state
 * instead: the first queues despawns for entities whose time has run out, the second spends a
 * bounded slice of time on garbage collection.
 */
#include "vorn_engine/post_update.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <ecs/query.hpp>
#include <ecs/world.hpp>
// The decomposition helper is among GLM's extensions.
#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtx/matrix_decompose.hpp>
#include <luau/api.hpp>
#include <vorn_components/camera.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_scripting/mutation.hpp>
#include <vorn_scripting/mutation_queue.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/script_frame_state.hpp>

#include "vorn_engine/hierarchy.hpp"

namespace vorn::engine {

// Matching is exact and case-sensitive, so "RTS" or an empty string ends up as Custom with that
// text kept in custom_mode.
void parse_camera_mode(const std::string& text, CameraTarget& target) {
    using Mode = CameraTarget::Mode;
    // Cleared first, so a change from a custom mode to a built-in one leaves no old name behind.
    target.custom_mode.clear();
    if (text == "third_person" || text == "thirdperson")
        target.mode = Mode::ThirdPerson;
    else if (text == "first_person" || text == "firstperson")
        target.mode = Mode::FirstPerson;
    else if (text == "rts")
        target.mode = Mode::Rts;
    else if (text == "isometric" || text == "iso")
        target.mode = Mode::Isometric;
    else {
        target.mode = Mode::Custom;
        target.custom_mode = text;
    }
}

// When no entity matches the wanted id, the target keeps the values of the last successful sync.
void camera_target_sync(ecs::World& world, const std::optional<std::string>& active_camera_id) {
    using components::camera::Camera;
    using components::camera::CameraData;
    using components::identity::EntityId;
    if (world.resource<CameraTarget>() == nullptr) return;
    const std::string wanted = active_camera_id.value_or("__player_local");
    using components::transform::Transform;
    // The same camera set as the cameras table: an entity without a local transform is no
    // camera here, even when it carries the wanted id before the real one.
    std::optional<ecs::Entity> source;
    world.query<ecs::Entity, ecs::Read<EntityId>, ecs::With<Transform>, ecs::With<Camera>>().each(
        [&](ecs::Entity entity, const EntityId& id) {
            // With duplicate ids the first camera in query order wins.
            if (!source && id.id == wanted) source = entity;
        });
    if (!source) return;

    const Transform& local = *world.get<Transform>(*source);
    glm::quat rotation = local.rotation;
    glm::vec3 position = local.translation;
    if (const auto* global = world.get<GlobalTransform>(*source)) {
        // decompose needs somewhere to put scale, skew and perspective; only rotation and position
        // are used, and they replace the local values.
        glm::vec3 scale, skew;
        glm::vec4 perspective;
        glm::decompose(global->matrix, scale, rotation, position, skew, perspective);
    }

    auto& target = *world.resource_mut<CameraTarget>();
    target.rotation = rotation;
    target.position = position;
    const glm::vec3 forward = rotation * glm::vec3(0.0f, 0.0f, -1.0f);
    // The camera looks along its local -Z, so looking down world -Z is yaw 0 and looking along +X
    // is atan2(1, 0), about 1.571.
    target.yaw = std::atan2(forward.x, -forward.z);
    // Pitch is positive when looking down: a forward.y of -0.5 gives about 0.524. The clamp
    // matters because rounding can push the value just past 1, where asin returns NaN.
    target.pitch = std::asin(std::clamp(-forward.y, -1.0f, 1.0f));
    // Without CameraData the target's distance, height, mode and follow target stay as they were.
    if (const auto* data = world.get<CameraData>(*source)) {
        target.distance = data->distance;
        target.height = data->height;
        parse_camera_mode(data->mode, target);
        target.follow_target = data->target;
    }
}

namespace {

scripting::ScriptValue post_update_finite(float value) {
    return std::isfinite(value) ? scripting::ScriptValue(static_cast<double>(value))
                                : scripting::ScriptValue();
}

scripting::ScriptValue xyz(const glm::vec3& v) {
    return scripting::ScriptValue(scripting::ScriptObject{{"x", post_update_finite(v.x)},
                                                          {"y", post_update_finite(v.y)},
                                                          {"z", post_update_finite(v.z)}});
}

scripting::ScriptValue xyzw(const glm::quat& q) {
    return scripting::ScriptValue(scripting::ScriptObject{{"x", post_update_finite(q.x)},
                                                          {"y", post_update_finite(q.y)},
                                                          {"z", post_update_finite(q.z)},
                                                          {"w", post_update_finite(q.w)}});
}

}  // namespace

// position and rotation hold the world pose, the underscore keys the local one; the two are equal
// for an entity without GlobalTransform.
scripting::ScriptValue cameras_table(ecs::World& world) {
    using components::camera::Camera;
    using components::camera::CameraData;
    using components::identity::EntityId;
    using components::transform::Transform;
    scripting::ScriptArray cameras;
    world.query<ecs::Entity, ecs::Read<EntityId>, ecs::Read<Transform>, ecs::Read<Camera>>().each(
        [&](ecs::Entity entity, const EntityId& id, const Transform& local, const Camera& camera) {
            glm::quat rotation = local.rotation;
            glm::vec3 position = local.translation;
            if (const auto* global = world.get<GlobalTransform>(entity)) {
                glm::vec3 scale, skew;
                glm::vec4 perspective;
                glm::decompose(global->matrix, scale, rotation, position, skew, perspective);
            }
            // CameraData is optional. A camera without it still gets the mode, distance and height
            // keys, filled with an empty string and zeros.
            const auto* data = world.get<CameraData>(entity);
            scripting::ScriptObject row{
                {"id", scripting::ScriptValue(id.id)},
                {"position", xyz(position)},
                {"rotation", xyzw(rotation)},
                {"_local_position", xyz(local.translation)},
                {"_local_rotation", xyzw(local.rotation)},
                {"fov", post_update_finite(camera.fov)},
                {"near", post_update_finite(camera.near)},
                {"far", post_update_finite(camera.far)},
                {"priority", scripting::ScriptValue(static_cast<double>(camera.priority))},
                {"mode", scripting::ScriptValue(data ? data->mode : std::string())},
                {"distance",
                 data ? post_update_finite(data->distance) : scripting::ScriptValue(0.0)},
                {"height", data ? post_update_finite(data->height) : scripting::ScriptValue(0.0)},
            };
            cameras.push_back(scripting::ScriptValue(std::move(row)));
        });
    return scripting::ScriptValue(std::move(cameras));
}

// Returns the ids that ran out in this call. Their despawns are queued as mutations, not carried
// out here.
std::vector<std::string> count_down_debris(lua_State* L, double dt) {
    std::vector<std::string> expired;
    // Written as a negation so that a NaN dt is turned away too; dt <= 0 would let it through.
    if (!(dt > 0)) return expired;
    auto& list = scripting::debris_list(L);
    // The index stays put after a removal, so the entry moved in is counted down as well. With dt
    // 0.016 and times 0.01, 5.0, 0.02, the first expires, 0.02 takes its place and drops to 0.004,
    // then 5.0 becomes 4.984.
    for (std::size_t i = 0; i < list.size();) {
        list[i].remaining_seconds -= dt;
        if (list[i].remaining_seconds <= 0) {
            expired.push_back(std::move(list[i].entity_id));
            // Order is not kept: the last entry takes the freed place.
            list[i] = std::move(list.back());
            list.pop_back();
            continue;
        }
        ++i;
    }
    for (const std::string& id : expired)
        scripting::queue_script_mutation(L, scripting::EntityDespawn{id});
    return expired;
}

// Returns the milliseconds spent, or 0 for a null state or a mode other than Deferred.
double step_deferred_gc(lua_State* L) {
    if (L == nullptr || scripting::script_gc_mode(L) != scripting::ScriptGcMode::Deferred) return 0;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    constexpr auto kBudget = std::chrono::nanoseconds(500'000);
    // A non-zero result means a collection cycle has finished. The clock is read after each step,
    // so at least one step runs and the last may overrun the 0.5 ms budget.
    while (lua_gc(L, LUA_GCSTEP, 200) == 0) {
        if (Clock::now() - start >= kBudget) break;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace vorn::engine
