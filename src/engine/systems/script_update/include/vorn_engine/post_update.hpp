#pragma once
// Steps of the per-frame script update that work on engine state rather than on script
// code: the active camera's pose copied for the camera controller, the debris countdown and
// the deferred collector step.

#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <vorn_scripting/script_value.hpp>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

struct lua_State;

namespace ecs {
class World;
}

namespace vorn::engine {

// The active camera's pose and settings as the camera controller reads them.
struct CameraTarget {
    enum class Mode : std::uint8_t { ThirdPerson, FirstPerson, Rts, Isometric, Custom };
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    std::optional<std::string> follow_target;
    Mode mode = Mode::ThirdPerson;
    std::string custom_mode;  // the text of a Custom mode
    glm::vec3 position{0.0f};
    float distance = 5.0f;
    float height = 2.0f;
    float yaw = 0.0f;    // radians
    float pitch = 0.0f;  // radians
};

// "third_person"/"thirdperson", "first_person"/"firstperson", "rts", "isometric"/"iso";
// anything else is a custom mode that keeps its text.
void parse_camera_mode(const std::string& text, CameraTarget& target);

// Copies the pose of the camera entity with the wanted id ("__player_local" when no active
// camera is set) into CameraTarget: world transform when it has one, else its local one;
// yaw and pitch from its forward vector; distance, height, mode and target from its camera
// data. No such camera or no CameraTarget: nothing changes.
void camera_target_sync(ecs::World& world, const std::optional<std::string>& active_camera_id);

// One descriptor per camera entity in query order: id, world pose (local when it has no world
// transform), local pose, fov/near/far/priority, and mode/distance/height from its camera data
// ("" and 0 without). Non-finite numbers become nil.
scripting::ScriptValue cameras_table(ecs::World& world);

// Counts every debris entry of the VM of L down by dt (nothing when dt <= 0) and queues one despawn
// per expired entry, in the order they expired; returns their ids.
std::vector<std::string> count_down_debris(lua_State* L, double dt);

// Deferred collector mode only: incremental steps until a cycle completes or 0.5 ms passed.
// Returns the milliseconds spent (0 in the other modes).
double step_deferred_gc(lua_State* L);

}  // namespace vorn::engine
