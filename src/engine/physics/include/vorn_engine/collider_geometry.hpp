#pragma once
// Colliders as the physics engine holds them, for scripts and debug views: the resolved shape
// of one collider, the manifest of every collider of the world (what it is, what it takes
// part in) and the triangulation of a collider's shape in the standard engine vertex layout.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ecs/entity.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <vorn_engine/physics_world.hpp>

namespace vorn::engine {

// ---- Manifest ---------------------------------------------------------------------------------

enum class ManifestShapeKind : std::uint8_t {
    Box,
    Capsule,
    Sphere,
    Convex,
    Mesh,
    Heightfield,
    Compound,
    Other
};
enum class ColliderRole : std::uint8_t { Static, Dynamic, Kinematic, Sensor };

std::string_view manifest_shape_name(ManifestShapeKind kind);  // "box", ..., "other"
std::string_view collider_role_name(ColliderRole role);        // "static", ..., "sensor"

struct ResolvedColliderShape {
    ManifestShapeKind kind = ManifestShapeKind::Other;
    glm::quat rotation{1, 0, 0, 0};  // world; identity for the bounding-box case
    glm::vec3 position{0.0f};        // world; the box centre for the bounding-box case
    // Box: half extents; capsule: (radius, half its inner segment, 0); sphere: (radius, 0, 0);
    // convex with an outline: zeros; otherwise the bounding box's half extents.
    glm::vec3 params{0.0f};
    std::vector<glm::vec3> line_points;  // a convex collider's outline, two points a line
    std::optional<std::string> name;
};

// The collider must be live.
ResolvedColliderShape resolve_collider_shape(const PhysicsWorld& physics, ColliderHandle collider,
                                             std::optional<std::string> name);

// The collider's own entity, else its body's.
std::optional<ecs::Entity> entity_of_collider(const PhysicsWorld& physics, ColliderHandle collider);

struct ManifestEntry {
    std::optional<std::string> name;
    ecs::Entity entity;
    ColliderHandle collider;
    bool exact = true;
    ColliderRole role = ColliderRole::Static;
    ManifestShapeKind kind = ManifestShapeKind::Other;
};

// Every collider with an entity, ordered by entity, then collider index and generation.
std::vector<ManifestEntry> build_collider_manifest(const PhysicsWorld& physics);

// ---- Triangulation ----------------------------------------------------------------------------

// The standard engine vertex: position, normal, texture coordinates 0, further attributes, and
// the RGBA colour as the last four floats.
struct EngineVertex {
    std::array<float, 23> data{};
    glm::vec3 position() const { return {data[0], data[1], data[2]}; }
    glm::vec3 normal() const { return {data[3], data[4], data[5]}; }
    std::array<float, 4> colour() const { return {data[19], data[20], data[21], data[22]}; }
    void set_position(glm::vec3 p) { data[0] = p.x, data[1] = p.y, data[2] = p.z; }
    void set_normal(glm::vec3 n) { data[3] = n.x, data[4] = n.y, data[5] = n.z; }
    void set_colour(const std::array<float, 4>& rgba) {
        std::copy(rgba.begin(), rgba.end(), data.begin() + 19);
    }
};
static_assert(sizeof(EngineVertex) == 92);

struct ColliderMesh {
    std::vector<EngineVertex> vertices;
    std::vector<std::uint32_t> indices;  // three per triangle
    bool exact = true;
};

// 0 low (8 segments, 4 rings), 1 medium (16, 8), 2 high (32, 16). "low" and "high" byte for
// byte; any other name is medium.
int tessellation_level(std::string_view name);

// Whether the triangulation is the shape's true surface rather than its bounding box.
bool shape_is_exact(const ColliderDesc& shape);

// The shape's triangles in its own frame. A mesh or hull index past its vertices throws.
ColliderMesh extract_collider_geometry(const ColliderDesc& shape, int level);

}  // namespace vorn::engine
