/*
 * Turns collider descriptions into triangle meshes and lists a world's colliders with their owner,
 * role and kind. For a mesh, extract_collider_geometry creates a builder, triangulate picks the
 * routine for the shape, and compounds call back into extraction for each part. Meshes come out in
 * the shape's own space, so whoever asks for one applies the pose. The listing side works from the
 * collider, body and entity maps in PhysicsWorld and reads them without changing them.
 */
#include "vorn_engine/collider_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vorn::engine {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Collects vertices and indices for one mesh. Indices count from the start of the whole mesh, so a
// routine that adds to a partly filled builder must note vertex_count() before pushing its own
// vertices.
class MeshBuilder {
  public:
    std::uint32_t push_vertex(glm::vec3 position, glm::vec3 normal) {
        EngineVertex v;
        v.set_position(position);
        v.set_normal(normal);
        v.set_colour({1, 1, 1, 1});
        mesh_.vertices.push_back(v);
        return static_cast<std::uint32_t>(mesh_.vertices.size() - 1);
    }
    void push_triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        mesh_.indices.insert(mesh_.indices.end(), {a, b, c});
    }
    // Joins consecutive rows of `per_row` vertices, starting at `first`; an edge collapsed to a
    // point gives one triangle per quad instead of two.
    void add_grid(std::uint32_t first, std::uint32_t rows, std::uint32_t per_row) {
        // Rows do not wrap round: a closed ring must repeat its first vertex at the end. With
        // first 0 and 3 vertices per row, the first quad has b=0, d=1, e=3, c=4 and gives
        // triangles 0,4,3 and 0,1,4.
        for (std::uint32_t row = 0; row + 1 < rows; ++row) {
            for (std::uint32_t s = 0; s + 1 < per_row; ++s) {
                const std::uint32_t b = first + row * per_row + s, d = b + 1;
                const std::uint32_t e = first + (row + 1) * per_row + s, c = e + 1;
                // Positions are compared exactly, so a ring meant as a point must have identical
                // coordinates. If both edges are collapsed, the quad adds nothing.
                const bool upper = same_position(b, d);
                const bool lower = same_position(e, c);
                if (!upper && !lower) {
                    push_triangle(b, c, e);
                    push_triangle(b, d, c);
                } else if (upper && !lower) {
                    push_triangle(b, c, e);
                } else if (lower && !upper) {
                    push_triangle(b, d, c);
                }
            }
        }
    }
    // Adds a triangle with three vertices of its own, so neighbours do not share normals and the
    // surface looks faceted. The normal follows the corner order: counter-clockwise corners face
    // the viewer.
    void flat_triangle(glm::vec3 a, glm::vec3 b, glm::vec3 c) {
        const glm::vec3 n = glm::cross(b - a, c - a);
        const float squared = glm::dot(n, n);
        // The cross product is twice the area long, so this drops triangles smaller than about
        // 0.00017 square units, whose direction would be unreliable.
        if (!(squared > 1.1920929e-7f)) return;  // also drops triangles with NaN corners
        const glm::vec3 unit = n / std::sqrt(squared);
        const auto i = push_vertex(a, unit);
        push_vertex(b, unit);
        push_vertex(c, unit);
        push_triangle(i, i + 1, i + 2);
    }
    // Each face has four vertices of its own to keep the edges hard, giving 24 vertices and 12
    // triangles. h holds half sizes.
    void box(glm::vec3 h) {
        for (int axis = 0; axis < 3; ++axis) {
            // Taking the next two axes in cyclic order keeps u, v and axis right-handed; for axis
            // 1 they are 2 and 0.
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            for (float sign : {1.0f, -1.0f}) {
                glm::vec3 normal(0.0f);
                normal[axis] = sign;
                auto corner = [&](float a, float b) {
                    glm::vec3 p;
                    p[axis] = sign * h[axis];
                    p[u] = a * h[u];
                    p[v] = b * h[v];
                    return push_vertex(p, normal);
                };
                // Counter-clockwise seen from outside: u x v points along +axis.
                const auto first = corner(-1, -1);
                corner(1, -1);
                corner(1, 1);
                corner(-1, 1);
                if (sign > 0) {
                    push_triangle(first, first + 1, first + 2);
                    push_triangle(first, first + 2, first + 3);
                } else {
                    // Seen from the negative side, the same four corners run clockwise, so the
                    // last two indices are swapped to keep the face pointing outwards.
                    push_triangle(first, first + 2, first + 1);
                    push_triangle(first, first + 3, first + 2);
                }
            }
        }
    }
    void append_transformed(const ColliderMesh& other, glm::quat rotation, glm::vec3 translation) {
        // Must be read before vertices are added, since it is what shifts the other mesh's
        // indices: with 24 vertices present, index 3 becomes 27.
        const auto base = static_cast<std::uint32_t>(mesh_.vertices.size());
        for (EngineVertex v : other.vertices) {
            v.set_position(rotation * v.position() + translation);
            // Normals are directions, so they are rotated but not moved.
            v.set_normal(rotation * v.normal());
            mesh_.vertices.push_back(v);
        }
        for (auto i : other.indices)
            mesh_.indices.push_back(i + base);
    }
    std::uint32_t vertex_count() const { return static_cast<std::uint32_t>(mesh_.vertices.size()); }
    // Moves the mesh out, so it has to be the last call on the builder.
    ColliderMesh take() { return std::move(mesh_); }

  private:
    bool same_position(std::uint32_t a, std::uint32_t b) const {
        return mesh_.vertices[a].position() == mesh_.vertices[b].position();
    }
    ColliderMesh mesh_;
};

// Segments go round the y axis; rings are the bands from pole to pole.
struct Detail {
    std::uint32_t segments;  // N
    std::uint32_t rings;     // L
};

// Out-of-range levels are clamped to the nearest end: -1 counts as 0 and 5 counts as 2.
Detail detail_of(int level) {
    if (level <= 0) return {8, 4};
    if (level >= 2) return {32, 16};
    return {16, 8};
}

// Callers run s up to and including segments, so the last column lands on the first one again and
// closes the ring for add_grid.
float longitude(std::uint32_t s, std::uint32_t segments) {
    return 2.0f * kPi * float(s) / float(segments);
}

// Lays out rows from the north pole to the south pole and joins them. At the lowest detail that is
// 5 rows of 9 vertices, 45 in all, with 48 triangles because the quads at the poles shrink to one
// each.
void ball(MeshBuilder& mesh, float r, Detail d) {
    const auto first = mesh.vertex_count();
    for (std::uint32_t i = 0; i <= d.rings; ++i) {
        const float lat = kPi / 2 - float(i) * kPi / float(d.rings);
        float rho = r * std::cos(lat);
        // The cosine of a float quarter turn is tiny but not zero. Without the snap the pole
        // vertices would differ slightly, same_position would fail, and slivers would be added.
        if (std::abs(rho) < 1e-6f * std::abs(r)) rho = 0.0f;  // the pole rings collapse to a point
        for (std::uint32_t s = 0; s <= d.segments; ++s) {
            const float lon = longitude(s, d.segments);
            const glm::vec3 p(std::cos(lon) * rho, r * std::sin(lat), std::sin(lon) * rho);
            const float length = glm::length(p);
            // With radius 0 there is no direction to normalise, so the normal points up instead of
            // dividing by zero.
            mesh.push_vertex(p, length > 0.0f ? p / length : glm::vec3(0, 1, 0));
        }
    }
    mesh.add_grid(first, d.rings + 1, d.segments + 1);
}

// Builds two half balls, moved up and down by h, as one run of rows. The equator appears twice,
// once at +h and once at -h, and the quads between those two rows form the straight wall. The
// total height is therefore 2 * (h + r).
void capsule(MeshBuilder& mesh, float r, float h, Detail d) {
    const auto first = mesh.vertex_count();
    const std::uint32_t half = d.rings / 2;
    auto hemisphere = [&](float start, float end, float centre) {
        for (std::uint32_t i = 0; i <= half; ++i) {
            const float lat = start + float(i) * (end - start) / float(half);
            const float rho = r * std::cos(lat);
            for (std::uint32_t s = 0; s <= d.segments; ++s) {
                const float lon = longitude(s, d.segments);
                const glm::vec3 n(std::cos(lon) * std::cos(lat), std::sin(lat),
                                  std::sin(lon) * std::cos(lat));
                const float length = glm::length(n);
                mesh.push_vertex(
                    glm::vec3(std::cos(lon) * rho, r * std::sin(lat) + centre, std::sin(lon) * rho),
                    length > 0.0f ? n / length : glm::vec3(0, 1, 0));
            }
        }
    };
    hemisphere(kPi / 2, 0.0f, h);
    hemisphere(0.0f, -kPi / 2, -h);
    mesh.add_grid(first, 2 * (half + 1), d.segments + 1);
}

// Adds a flat disc as a fan around a centre vertex. The rim is not shared with the side wall,
// whose vertices have sideways normals; sharing them would shade the edge as if it were round.
void cap(MeshBuilder& mesh, float height, float r, glm::vec3 normal, bool top, Detail d) {
    const auto centre = mesh.push_vertex(glm::vec3(0, height, 0), normal);
    const auto ring = mesh.vertex_count();
    for (std::uint32_t s = 0; s <= d.segments; ++s) {
        const float lon = longitude(s, d.segments);
        mesh.push_vertex(glm::vec3(std::cos(lon) * r, height, std::sin(lon) * r), normal);
    }
    for (std::uint32_t s = 0; s < d.segments; ++s) {
        // Longitude runs from +x towards +z, which is clockwise seen from above. The top therefore
        // needs the reversed order to face up, while the bottom uses the natural one.
        if (top) {
            mesh.push_triangle(centre, ring + s + 1, ring + s);
        } else {
            mesh.push_triangle(centre, ring + s, ring + s + 1);
        }
    }
}

void cylinder(MeshBuilder& mesh, float r, float h, Detail d) {
    const auto first = mesh.vertex_count();
    for (float height : {h, -h}) {
        for (std::uint32_t s = 0; s <= d.segments; ++s) {
            const float lon = longitude(s, d.segments);
            mesh.push_vertex(glm::vec3(std::cos(lon) * r, height, std::sin(lon) * r),
                             glm::vec3(std::cos(lon), 0, std::sin(lon)));
        }
    }
    mesh.add_grid(first, 2, d.segments + 1);
    cap(mesh, h, r, glm::vec3(0, 1, 0), true, d);
    cap(mesh, -h, r, glm::vec3(0, -1, 0), false, d);
}

void cone(MeshBuilder& mesh, float r, float h, Detail d) {
    // The side drops 2h while it moves out by r, so its normal is (2h, r) normalised. For r=3 and
    // h=2 that is (4, 3) / 5, or (0.8, 0.6).
    const glm::vec3 slope = glm::normalize(glm::vec3(2.0f * h, r, 0.0f));
    const auto first = mesh.vertex_count();
    // The tip is a full row of vertices with radius 0: each keeps the normal of its own direction,
    // and add_grid sees the collapsed edge and adds one triangle per segment.
    for (auto [height, radius] : {std::pair{h, 0.0f}, std::pair{-h, r}}) {
        for (std::uint32_t s = 0; s <= d.segments; ++s) {
            const float lon = longitude(s, d.segments);
            const glm::vec3 n(std::cos(lon) * slope.x, slope.y, std::sin(lon) * slope.x);
            mesh.push_vertex(glm::vec3(std::cos(lon) * radius, height, std::sin(lon) * radius),
                             glm::normalize(n));
        }
    }
    mesh.add_grid(first, 2, d.segments + 1);
    cap(mesh, -h, r, glm::vec3(0, -1, 0), false, d);
}

// Applies the same size test and floors as build_heightfield_shape, since a description may reach
// this point without passing through it. A grid that fails the test adds no triangles.
void height_field(MeshBuilder& mesh, const ColliderDesc& shape) {
    if (shape.rows < 2 || shape.cols < 2 || shape.heights.size() != shape.rows * shape.cols) return;
    const glm::vec3 scale(std::max(shape.heightfield_scale.x, 0.001f), shape.heightfield_scale.y,
                          std::max(shape.heightfield_scale.z, 0.001f));
    // Centres the grid on the origin, with columns along x and rows along z. With 3 columns and a
    // width of 10, x takes the values -5, 0 and 5.
    auto at = [&](std::size_t row, std::size_t col) {
        return glm::vec3(-scale.x / 2 + float(col) * scale.x / float(shape.cols - 1),
                         shape.heights[row * shape.cols + col] * scale.y,
                         -scale.z / 2 + float(row) * scale.z / float(shape.rows - 1));
    };
    for (std::size_t row = 0; row + 1 < shape.rows; ++row) {
        for (std::size_t col = 0; col + 1 < shape.cols; ++col) {
            // The two triangles share the diagonal from (row, col + 1) to (row + 1, col), and both
            // are ordered so that their normals point towards +y when the height scale is
            // positive.
            mesh.flat_triangle(at(row, col), at(row + 1, col), at(row, col + 1));
            mesh.flat_triangle(at(row, col + 1), at(row + 1, col), at(row + 1, col + 1));
        }
    }
}

// Cuts each face into a fan from its first corner, which requires the corners to be listed in
// order round the face. Five corners give triangles 0,1,2, then 0,2,3, then 0,3,4. Vertices are
// repeated per face so each keeps the face normal.
void convex(MeshBuilder& mesh, const ConvexHull& hull) {
    for (const auto& face : hull.faces) {
        if (face.corners.size() <= 2) continue;
        const auto first = mesh.vertex_count();
        for (auto corner : face.corners) {
            if (corner >= hull.vertices.size())
                throw std::out_of_range("convex hull corner index out of range");
            mesh.push_vertex(hull.vertices[corner], face.normal);
        }
        for (std::uint32_t k = 1; k + 1 < face.corners.size(); ++k)
            mesh.push_triangle(first, first + k, first + k + 1);
    }
}

// Picks the routine for the shape. Only the round shapes and compound parts depend on level;
// boxes, hulls, meshes and height fields keep their own triangles.
void triangulate(MeshBuilder& mesh, const ColliderDesc& shape, int level) {
    const Detail d = detail_of(level);
    switch (shape.shape) {
        case ColliderShapeKind::Sphere:
            return ball(mesh, shape.radius, d);
        case ColliderShapeKind::Box:
            // A negative half extent would mirror the box and turn its faces inwards, so only the
            // size is used.
            return mesh.box(glm::abs(shape.half_extents));
        case ColliderShapeKind::Capsule:
            return capsule(mesh, shape.radius, shape.half_height, d);
        case ColliderShapeKind::Cylinder:
            return cylinder(mesh, shape.radius, shape.half_height, d);
        case ColliderShapeKind::Cone:
            return cone(mesh, shape.radius, shape.half_height, d);
        case ColliderShapeKind::Triangle:
            if (shape.points.size() == 3)
                mesh.flat_triangle(shape.points[0], shape.points[1], shape.points[2]);
            return;
        case ColliderShapeKind::TriMesh:
            for (const auto& t : shape.triangles) {
                for (auto i : t)
                    if (i >= shape.points.size())
                        throw std::out_of_range("triangle mesh index out of range");
                mesh.flat_triangle(shape.points[t[0]], shape.points[t[1]], shape.points[t[2]]);
            }
            return;
        case ColliderShapeKind::HeightField:
            return height_field(mesh, shape);
        case ColliderShapeKind::ConvexHull:
            return convex(mesh, shape.hull);
        case ColliderShapeKind::Compound:
            for (const auto& part : shape.parts) {
                // Each part is built in its own space and then placed by its own pose. Nested
                // compounds work the same way, with the innermost pose applied first.
                mesh.append_transformed(extract_collider_geometry(part.shape, level),
                                        part.shape.rotation, part.shape.position);
            }
            return;
    }
}

glm::vec3 half_size(const Aabb& box) {
    return (box.max - box.min) * 0.5f;
}

}  // namespace

std::string_view manifest_shape_name(ManifestShapeKind kind) {
    switch (kind) {
        case ManifestShapeKind::Box:
            return "box";
        case ManifestShapeKind::Capsule:
            return "capsule";
        case ManifestShapeKind::Sphere:
            return "sphere";
        case ManifestShapeKind::Convex:
            return "convex";
        case ManifestShapeKind::Mesh:
            return "mesh";
        case ManifestShapeKind::Heightfield:
            return "heightfield";
        case ManifestShapeKind::Compound:
            return "compound";
        case ManifestShapeKind::Other:
            return "other";
    }
    // Reached only if the value matches none of the enumerators above.
    return "other";
}

std::string_view collider_role_name(ColliderRole role) {
    switch (role) {
        case ColliderRole::Static:
            return "static";
        case ColliderRole::Dynamic:
            return "dynamic";
        case ColliderRole::Kinematic:
            return "kinematic";
        case ColliderRole::Sensor:
            return "sensor";
    }
    return "static";
}

// Describes a collider in one of three ways: exact sizes for boxes, capsules and spheres, stored
// lines where an outline is registered, and otherwise the surrounding box. A handle without a
// description or pose throws std::invalid_argument.
ResolvedColliderShape resolve_collider_shape(const PhysicsWorld& physics, ColliderHandle collider,
                                             std::optional<std::string> name) {
    const ColliderDesc* desc = physics.collider_desc(collider);
    const auto pose = physics.collider_pose(collider);
    if (!desc || !pose) throw std::invalid_argument("collider handle names no collider");
    ResolvedColliderShape out;
    out.name = std::move(name);
    out.rotation = pose->rotation;
    out.position = pose->position;
    switch (desc->shape) {
        case ColliderShapeKind::Box:
            out.kind = ManifestShapeKind::Box;
            out.params = glm::abs(desc->half_extents);
            return out;
        case ColliderShapeKind::Capsule:
            out.kind = ManifestShapeKind::Capsule;
            // The meaning of params depends on kind: half extents for a box, radius and half
            // height for a capsule, and radius alone for a sphere.
            out.params = glm::vec3(desc->radius, desc->half_height, 0.0f);
            return out;
        case ColliderShapeKind::Sphere:
            out.kind = ManifestShapeKind::Sphere;
            out.params = glm::vec3(desc->radius, 0.0f, 0.0f);
            return out;
        default:
            break;
    }
    // Outline points are relative to the collider, so the pose set above is kept. This test comes
    // before the bounding box so that a hull with an outline keeps its real edges.
    if (auto outline = physics.collider_outlines.find(collider);
        outline != physics.collider_outlines.end()) {
        out.kind = ManifestShapeKind::Convex;
        out.params = glm::vec3(0.0f);
        out.line_points = outline->second;
        return out;
    }
    // The box already includes the collider's rotation, so the pose is replaced by the box centre
    // and no rotation; keeping the old one would turn it twice.
    const Aabb box = *physics.collider_aabb(collider);
    out.position = (box.min + box.max) * 0.5f;
    out.rotation = glm::quat(1, 0, 0, 0);
    out.params = half_size(box);
    switch (desc->shape) {
        case ColliderShapeKind::TriMesh:
            out.kind = ManifestShapeKind::Mesh;
            break;
        case ColliderShapeKind::HeightField:
            out.kind = ManifestShapeKind::Heightfield;
            break;
        case ColliderShapeKind::Compound:
            out.kind = ManifestShapeKind::Compound;
            break;
        case ColliderShapeKind::ConvexHull:
            out.kind = ManifestShapeKind::Convex;
            break;
        default:
            // Cylinders, cones and single triangles end up here, with only their bounding box to
            // describe them.
            out.kind = ManifestShapeKind::Other;
            break;
    }
    return out;
}

// An entity registered for the collider itself wins over the owner of its parent body. The result
// is empty when neither is known.
std::optional<ecs::Entity> entity_of_collider(const PhysicsWorld& physics,
                                              ColliderHandle collider) {
    if (auto it = physics.collider_entities.find(collider); it != physics.collider_entities.end())
        return it->second;
    if (auto body = physics.collider_parent(collider)) {
        if (auto it = physics.body_entities.find(*body); it != physics.body_entities.end())
            return it->second;
    }
    return std::nullopt;
}

// Lists the colliders that can be traced to an entity; the rest are skipped.
std::vector<ManifestEntry> build_collider_manifest(const PhysicsWorld& physics) {
    std::vector<ManifestEntry> entries;
    for (ColliderHandle collider : physics.colliders()) {
        auto entity = entity_of_collider(physics, collider);
        if (!entity) continue;
        const ColliderDesc& desc = *physics.collider_desc(collider);
        ManifestEntry entry;
        entry.entity = *entity;
        entry.collider = collider;
        if (auto name = physics.collider_names.find(collider); name != physics.collider_names.end())
            entry.name = name->second;
        entry.kind = resolve_collider_shape(physics, collider, std::nullopt).kind;
        entry.role = ColliderRole::Static;
        // The sensor flag outranks the body's type, so a sensor on a moving body is still listed
        // as a sensor. A collider without a parent body keeps the static role set above.
        if (desc.sensor) {
            entry.role = ColliderRole::Sensor;
        } else if (auto body = physics.collider_parent(collider);
                   body && physics.contains_body(*body)) {
            switch (*physics.body_type(*body)) {
                case RigidBodyType::Dynamic:
                    entry.role = ColliderRole::Dynamic;
                    break;
                case RigidBodyType::Fixed:
                    entry.role = ColliderRole::Static;
                    break;
                default:
                    entry.role = ColliderRole::Kinematic;
                    break;
            }
        }
        entry.exact = shape_is_exact(desc);
        entries.push_back(std::move(entry));
    }
    // Sorting by entity, then collider index and generation, makes the result independent of the
    // order in which the world lists its colliders.
    std::sort(entries.begin(), entries.end(), [](const ManifestEntry& a, const ManifestEntry& b) {
        const auto ka = std::tuple(a.entity.to_bits(), a.collider.index, a.collider.generation);
        const auto kb = std::tuple(b.entity.to_bits(), b.collider.index, b.collider.generation);
        return ka < kb;
    });
    return entries;
}

// Gives the levels that detail_of reads. A name other than "low" or "high" means the middle level,
// 16 segments and 8 rings.
int tessellation_level(std::string_view name) {
    if (name == "low") return 0;
    if (name == "high") return 2;
    return 1;
}

// A compound is exact only if each of its parts is, checked recursively; one without parts counts
// as exact.
bool shape_is_exact(const ColliderDesc& shape) {
    if (shape.shape == ColliderShapeKind::Compound)
        return std::all_of(shape.parts.begin(), shape.parts.end(),
                           [](const CompoundPart& part) { return shape_is_exact(part.shape); });
    // Every other shape this engine builds has a surface of its own.
    return true;
}

// Bad indices in a mesh or hull throw std::out_of_range from here, while a rejected height field
// or a triangle without exactly three points gives an empty mesh.
ColliderMesh extract_collider_geometry(const ColliderDesc& shape, int level) {
    MeshBuilder mesh;
    triangulate(mesh, shape, level);
    ColliderMesh out = mesh.take();
    out.exact = shape_is_exact(shape);
    return out;
}

}  // namespace vorn::engine
