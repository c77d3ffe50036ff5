#pragma once
// The physics table: rigid-body reads and scene queries.
// The engine installs its tables on the main thread every frame with a fresh world context; a
// table that is absent means the caller answers its defaults. Every slot takes the
// table's context first; entity ids cross as views over the id's bytes. Reading slots answer a
// record whose first field says whether the entity was found; no slot lets a failure through.

#include "vorn_scripting/engine_callbacks/callback_records.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace vorn::scripting {

class ScriptHost;

// A scene query's hit: the entity's id (or "<index>v<generation>" for an entity without
// one), the point and normal in world space and the distance along the query's direction.
struct RaycastHit {
    std::string entity_id;
    CallbackVec3 point;
    CallbackVec3 normal;
    float distance = 0;
    bool operator==(const RaycastHit&) const = default;
};

// Sleep state of is_sleeping.
enum class SleepState : std::uint8_t { Awake = 0, Asleep = 1, NoBody = 2 };

// One collider of an entity as the physics engine resolved it (colliderShapes). `shape_type`
// is one of box, capsule, sphere, convex, mesh, heightfield, compound, other; `params` holds
// the box's half extents, the sphere's radius, the capsule's radius and half height, or the
// bounding half extents; a convex collider reports its outline in `line_points`.
struct ColliderShapeInfo {
    std::vector<CallbackVec3> line_points;  // two points a line
    std::optional<std::string> name;
    std::string_view shape_type;
    CallbackQuat rotation;
    CallbackVec3 position;
    CallbackVec3 params;
};

// One collider of the world (colliderManifest); `role` is static, dynamic, kinematic or sensor.
struct ColliderManifestRecord {
    std::string entity;
    std::optional<std::string> collider_name;
    std::string_view shape_type;
    std::string_view role;
    bool exact = true;
};

struct CallbackRgba {
    float r = 1, g = 1, b = 1, a = 1;
};

// A collider's run of indices in the world's collider mesh.
struct ColliderSpan {
    std::string entity;
    std::optional<std::string> collider_name;
    std::string_view shape_type;
    std::string_view role;
    std::uint32_t first_index = 0;
    std::uint32_t index_count = 0;
    bool exact = true;
};

// Every collider of the world as one mesh: standard engine vertices (92 bytes each) and
// 32-bit little-endian indices, three per triangle.
struct ColliderGeometryResult {
    std::vector<std::uint8_t> vertex_bytes;
    std::vector<std::uint8_t> index_bytes;
    std::vector<ColliderSpan> colliders;
};

// The rigid-body reads and scene queries. A missing entity, body or world answers the record's
// default (is_sleeping: NoBody, get_gravity: (0, -9.81, 0)). Physics writes are commands
// (vorn_scripting/commands/physics.hpp); the route a command takes decides when it lands.
struct PhysicsCallbackTable {
    CallbackVec3 (*get_gravity)(void* context) = nullptr;
    Vec3Result (*get_velocity)(void* context, std::string_view id) = nullptr;
    Vec3Result (*get_angular_velocity)(void* context, std::string_view id) = nullptr;
    SleepState (*is_sleeping)(void* context, std::string_view id) = nullptr;
    // Scene queries. Ray directions are normalised and distances are world units; the sweeps
    // measure distances in multiples of the direction's length. Excluded ids that do not
    // resolve are ignored.
    std::optional<RaycastHit> (*raycast)(void* context, const CallbackVec3* origin,
                                         const CallbackVec3* direction,
                                         float max_distance) = nullptr;
    std::vector<RaycastHit> (*raycast_all)(void* context, const CallbackVec3* origin,
                                           const CallbackVec3* direction, float max_distance,
                                           std::uint64_t max_hits) = nullptr;
    std::vector<std::string> (*overlap_sphere)(void* context, const CallbackVec3* centre,
                                               float radius) = nullptr;
    std::optional<RaycastHit> (*raycast_filtered)(
        void* context, const CallbackVec3* origin, const CallbackVec3* direction,
        float max_distance, std::span<const std::string_view> exclude) = nullptr;
    std::vector<RaycastHit> (*raycast_all_filtered)(
        void* context, const CallbackVec3* origin, const CallbackVec3* direction,
        float max_distance, std::uint64_t max_hits,
        std::span<const std::string_view> exclude) = nullptr;
    std::optional<RaycastHit> (*sphere_cast)(void* context, const CallbackVec3* origin,
                                             float radius, const CallbackVec3* direction,
                                             float max_distance,
                                             std::span<const std::string_view> exclude) = nullptr;
    std::optional<RaycastHit> (*box_cast)(void* context, const CallbackVec3* origin,
                                          const CallbackVec3* half_extents,
                                          const CallbackVec3* direction, float max_distance,
                                          std::span<const std::string_view> exclude) = nullptr;
    // Collider information (empty answers without a world).
    std::vector<ColliderShapeInfo> (*collider_shapes)(void* context, std::string_view id) = nullptr;
    std::vector<ColliderManifestRecord> (*collider_manifest)(void* context) = nullptr;
    // `colours` runs parallel to the manifest; colliders past its end take `default_colour`.
    ColliderGeometryResult (*collider_geometry)(void* context, std::string_view tessellation,
                                                std::span<const CallbackRgba> colours,
                                                const CallbackRgba* default_colour) = nullptr;
    void* context = nullptr;
};

// Each world's script host holds its own table (script_host.hpp); null when not installed.
void install_physics_callbacks(ScriptHost& host, const PhysicsCallbackTable& table);
void clear_physics_callbacks(ScriptHost& host);
const PhysicsCallbackTable* physics_callbacks(ScriptHost& host);
const PhysicsCallbackTable* physics_callbacks(lua_State* L);  // the table of the world L writes to

}  // namespace vorn::scripting
