#pragma once
// Which collider an entity gets and how large it is, decided from its Collider component, the
// model it renders and its bounding box, before anything is built. A shape that depends on
// data still on its way (a model loading) is answered as unresolved, and the caller retries.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <vorn_components/physics.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_engine/physics_world.hpp>

namespace vorn::engine {

// What the collider rules read of a loaded model: each mesh's vertex positions, its triangles
// and the node that places it, the node matrices, and the model's display transform (identity,
// or the transform undoing the import normalisation when the entity asks for original scale).
struct ColliderModelMesh {
    std::vector<glm::vec3> positions;
    std::vector<std::uint32_t> indices;  // three per triangle
    std::size_t node = 0;                // past the node list: no node matrix
};
struct ColliderModel {
    std::vector<ColliderModelMesh> meshes;
    std::vector<glm::mat4> nodes;
    glm::mat4 display_transform{1.0f};
};

// World resource through which the physics bridge reaches models, so it does not depend on how
// the renderer stores them: the model name an entity renders, and the loaded model of a name
// (none while it is loading). Absent resource or empty functions: no model.
struct ColliderModelSource {
    std::function<std::optional<std::string>(std::string_view entity_id)> model_name;
    std::function<std::optional<ColliderModel>(std::string_view model_name,
                                               const components::scripting::Attributes* attributes)>
        model;
};

enum class ShapeKind : std::uint8_t {
    Cuboid,
    Ball,
    Capsule,
    ConvexHull,
    TriMesh,
    Compound,
    HeightField
};

struct ShapeDescription {
    ShapeKind kind = ShapeKind::Cuboid;
    std::vector<glm::vec3> points;                        // ConvexHull points, TriMesh vertices
    std::optional<std::vector<glm::vec3>> outline;        // ConvexHull: two points a line
    std::vector<std::array<std::uint32_t, 3>> triangles;  // TriMesh
    std::vector<components::physics::CompoundChild> children;
    std::vector<float> heights;
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    glm::vec3 extent{0.0f};
    std::optional<float> friction;
    std::optional<float> restitution;
    std::optional<Aabb> bounds;  // entity space, before its scale
    bool size_known = false;     // false when a unit or default size stands in
};

// None: unresolved (the shape needs data that is not there yet).
std::optional<ShapeDescription> primitive_collider_shape(
    std::optional<std::string_view> model_name, const ColliderModel* model,
    std::optional<Aabb> bounds, const components::physics::Collider* collider);

// The box around every vertex in the model's own coordinates; none without vertices.
std::optional<Aabb> model_vertex_bounds(const ColliderModel& model);
// The bounds' corners through the model's display transform, re-sorted per axis.
Aabb local_bounds_for_model(const Aabb& bounds, const ColliderModel& model);

// ---- Geometry helpers ------------------------------------------------------------------------

// A built-in mesh: "cube", "sphere", "plane", "cylinder", "capsule", "ground_quad",
// "ground_hex" (alone or followed by "?" or "/"), or a "foliage/" or "tree/" mesh, optionally
// behind "procedural://" or "primitives://".
bool is_builtin_mesh_name(std::string_view name);
// Every vertex of every mesh through root x its node's matrix.
std::vector<glm::vec3> collect_mesh_points(const ColliderModel& model, const glm::mat4& root);
// Componentwise minimum and maximum; an empty list gives (+inf, -inf).
Aabb points_bounds(const std::vector<glm::vec3>& points);
glm::vec3 mat4_transform_point3(const glm::mat4& matrix, glm::vec3 point);

}  // namespace vorn::engine
