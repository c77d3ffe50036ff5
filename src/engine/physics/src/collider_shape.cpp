#include "vorn_engine/collider_shape.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn::engine {

namespace {

using components::physics::Collider;
using components::physics::ColliderShape;

struct ModelGeometry {
    std::vector<glm::vec3> points;
    std::vector<std::array<std::uint32_t, 3>> triangles;
};

// Every mesh placed by display transform x node matrix, its triangles renumbered into the
// shared point list; a trailing partial triangle is dropped.
ModelGeometry model_geometry(const ColliderModel& model) {
    ModelGeometry out;
    for (const auto& mesh : model.meshes) {
        const glm::mat4 node =
            mesh.node < model.nodes.size() ? model.nodes[mesh.node] : glm::mat4(1.0f);
        const glm::mat4 placement = model.display_transform * node;
        const auto base = static_cast<std::uint32_t>(out.points.size());
        for (auto p : mesh.positions)
            out.points.push_back(mat4_transform_point3(placement, p));
        const std::size_t whole = mesh.indices.size() / 3 * 3;
        for (std::size_t i = 0; i < whole; i += 3)
            out.triangles.push_back(
                {mesh.indices[i] + base, mesh.indices[i + 1] + base, mesh.indices[i + 2] + base});
    }
    return out;
}

// Rounds halves away from zero and counts negatives (and NaN) as zero.
std::uint64_t sample_count(float value) {
    if (!(value > 0.0f)) return 0;
    return static_cast<std::uint64_t>(std::round(value));
}

ShapeDescription fallback_shape(std::optional<std::string_view> model_name,
                                const ColliderModel* model, std::optional<Aabb> bounds,
                                ShapeDescription base) {
    if (model_name && is_builtin_mesh_name(*model_name)) {
        base.kind = model_name->find("sphere") != std::string_view::npos ? ShapeKind::Ball
                                                                         : ShapeKind::Cuboid;
        base.bounds = bounds;
        base.size_known = bounds.has_value();
        return base;
    }
    if (model) {
        auto points = model_geometry(*model).points;
        if (points.size() > 3) {
            base.kind = ShapeKind::ConvexHull;
            base.bounds = points_bounds(points);
            base.points = std::move(points);
            base.outline.reset();
            base.size_known = true;
            return base;
        }
    }
    base.kind = ShapeKind::Cuboid;
    base.bounds = bounds;
    base.size_known = bounds.has_value();
    return base;
}

}  // namespace

std::optional<ShapeDescription> primitive_collider_shape(std::optional<std::string_view> model_name,
                                                         const ColliderModel* model,
                                                         std::optional<Aabb> bounds,
                                                         const Collider* collider) {
    ShapeDescription shape;
    if (!collider) return fallback_shape(model_name, model, bounds, std::move(shape));

    shape.friction = collider->friction;
    shape.restitution = collider->restitution;
    switch (collider->shape) {
        case ColliderShape::Mesh: {
            if (!model) return std::nullopt;
            auto geometry = model_geometry(*model);
            if (!geometry.points.empty() && !geometry.triangles.empty()) {
                shape.kind = ShapeKind::TriMesh;
                shape.bounds = points_bounds(geometry.points);
                shape.points = std::move(geometry.points);
                shape.triangles = std::move(geometry.triangles);
                shape.size_known = true;
                return shape;
            }
            return fallback_shape(model_name, model, bounds, std::move(shape));
        }
        case ColliderShape::Convex: {
            if (!model) return std::nullopt;
            auto points = model_geometry(*model).points;
            if (points.size() >= 4) {
                shape.kind = ShapeKind::ConvexHull;
                shape.bounds = points_bounds(points);
                shape.points = std::move(points);
                shape.size_known = true;
                return shape;
            }
            return fallback_shape(model_name, model, bounds, std::move(shape));
        }
        case ColliderShape::Compound: {
            if (collider->children.empty()) return std::nullopt;
            Aabb box{glm::vec3(std::numeric_limits<float>::infinity()),
                     glm::vec3(-std::numeric_limits<float>::infinity())};
            for (const auto& child : collider->children) {
                box.min = glm::min(box.min, child.offset - child.half_extents);
                box.max = glm::max(box.max, child.offset + child.half_extents);
            }
            shape.kind = ShapeKind::Compound;
            shape.children = collider->children;
            shape.bounds = box;
            shape.size_known = true;
            return shape;
        }
        case ColliderShape::Heightfield: {
            const std::uint64_t cols = sample_count(collider->size.x);
            const std::uint64_t rows = sample_count(collider->size.z);
            if (cols < 2 || rows < 2 || collider->heights.size() != rows * cols)
                return std::nullopt;
            float lowest = std::numeric_limits<float>::infinity();
            float highest = -lowest;
            for (float h : collider->heights) {
                if (std::isnan(h)) continue;
                lowest = std::min(lowest, h);
                highest = std::max(highest, h);
            }
            const glm::vec3 extent = collider->heightfield_extent;
            shape.kind = ShapeKind::HeightField;
            shape.heights = collider->heights;
            shape.rows = rows;
            shape.cols = cols;
            shape.extent = extent;
            shape.bounds = Aabb{glm::vec3(-extent.x / 2, lowest * extent.y, -extent.z / 2),
                                glm::vec3(extent.x / 2, highest * extent.y, extent.z / 2)};
            shape.size_known = true;
            return shape;
        }
        case ColliderShape::Box:
        case ColliderShape::Sphere:
        case ColliderShape::Capsule: {
            const glm::vec3 s = collider->size;
            const glm::vec3 half = collider->shape == ColliderShape::Box ? s
                                   : collider->shape == ColliderShape::Sphere
                                       ? glm::vec3(s.x)
                                       : glm::vec3(s.x, s.y, s.x);
            if (!collider->explicit_size && !bounds && model_name && !model) return std::nullopt;
            if (collider->explicit_size) {
                shape.bounds = Aabb{-half, half};
                shape.size_known = true;
            } else if (bounds) {
                shape.bounds = bounds;
                shape.size_known = true;
            } else {
                shape.bounds = Aabb{-half, half};
                shape.size_known = false;
            }
            shape.kind = collider->shape == ColliderShape::Box      ? ShapeKind::Cuboid
                         : collider->shape == ColliderShape::Sphere ? ShapeKind::Ball
                                                                    : ShapeKind::Capsule;
            return shape;
        }
    }
    return fallback_shape(model_name, model, bounds, std::move(shape));
}

std::optional<Aabb> model_vertex_bounds(const ColliderModel& model) {
    std::optional<Aabb> box;
    for (const auto& mesh : model.meshes)
        for (auto p : mesh.positions) {
            if (!box) {
                box = Aabb{p, p};
            } else {
                box->min = glm::min(box->min, p);
                box->max = glm::max(box->max, p);
            }
        }
    return box;
}

Aabb local_bounds_for_model(const Aabb& bounds, const ColliderModel& model) {
    const glm::vec3 a = mat4_transform_point3(model.display_transform, bounds.min);
    const glm::vec3 b = mat4_transform_point3(model.display_transform, bounds.max);
    return Aabb{glm::min(a, b), glm::max(a, b)};
}

bool is_builtin_mesh_name(std::string_view name) {
    for (std::string_view scheme : {"procedural://", "primitives://"}) {
        if (name.starts_with(scheme)) {
            name.remove_prefix(scheme.size());
            break;
        }
    }
    for (std::string_view builtin :
         {"cube", "sphere", "plane", "cylinder", "capsule", "ground_quad", "ground_hex"}) {
        if (!name.starts_with(builtin)) continue;
        const std::string_view rest = name.substr(builtin.size());
        if (rest.empty() || rest.front() == '?' || rest.front() == '/') return true;
    }
    return name.starts_with("foliage/") || name.starts_with("tree/");
}

std::vector<glm::vec3> collect_mesh_points(const ColliderModel& model, const glm::mat4& root) {
    std::vector<glm::vec3> points;
    for (const auto& mesh : model.meshes) {
        const glm::mat4 m =
            root * (mesh.node < model.nodes.size() ? model.nodes[mesh.node] : glm::mat4(1.0f));
        for (auto p : mesh.positions)
            points.push_back(mat4_transform_point3(m, p));
    }
    return points;
}

Aabb points_bounds(const std::vector<glm::vec3>& points) {
    Aabb box{glm::vec3(std::numeric_limits<float>::infinity()),
             glm::vec3(-std::numeric_limits<float>::infinity())};
    for (auto p : points) {
        box.min = glm::min(box.min, p);
        box.max = glm::max(box.max, p);
    }
    return box;
}

glm::vec3 mat4_transform_point3(const glm::mat4& matrix, glm::vec3 point) {
    return glm::vec3(matrix * glm::vec4(point, 1.0f));
}

}  // namespace vorn::engine
