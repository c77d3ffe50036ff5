#include "vorn_engine/mesh/primitives.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <glm/geometric.hpp>

namespace vorn::engine::mesh {
namespace {

constexpr float kTwoPi = 6.283185307179586f;
constexpr float kPi = 3.141592653589793f;

std::uint32_t next_index(const MeshData& mesh) {
    return static_cast<std::uint32_t>(mesh.vertices.size());
}

// Appends the triangle counter-clockwise seen from the side `outward` points to (the front face
// of every pipeline), whatever order the caller listed the corners in.
void push_triangle(MeshData& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                   glm::vec3 outward) {
    const glm::vec3& pa = mesh.vertices[a].position;
    glm::vec3 facing = glm::cross(mesh.vertices[b].position - pa, mesh.vertices[c].position - pa);
    if (glm::dot(facing, outward) < 0.0f) std::swap(b, c);
    mesh.indices.insert(mesh.indices.end(), {a, b, c});
}

glm::vec3 centroid(const MeshData& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return (mesh.vertices[a].position + mesh.vertices[b].position + mesh.vertices[c].position) /
           3.0f;
}

// A quad a-b-c-d (corners in order around it) as two triangles facing `outward`.
void push_quad(MeshData& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
               glm::vec3 outward) {
    push_triangle(mesh, a, b, c, outward);
    push_triangle(mesh, a, c, d, outward);
}

// Rows of vertices around the y axis, each row `segments + 1` long (the seam repeated), joined
// by quads; a row of radius 0 is a pole and gets triangles only. Shared by sphere and capsule.
struct LatheRow {
    float y;
    float radius;
    float normal_y;  // the normal's y; its horizontal part is scaled to unit length
    float v;
};

void push_lathe(MeshData& mesh, const std::vector<LatheRow>& rows, std::uint32_t segments) {
    std::uint32_t first = next_index(mesh);
    for (const LatheRow& row : rows) {
        float horizontal = std::sqrt(std::max(0.0f, 1.0f - row.normal_y * row.normal_y));
        for (std::uint32_t s = 0; s <= segments; ++s) {
            float a = static_cast<float>(s) * kTwoPi / static_cast<float>(segments);
            glm::vec3 position(row.radius * std::sin(a), row.y, row.radius * std::cos(a));
            glm::vec3 normal(horizontal * std::sin(a), row.normal_y, horizontal * std::cos(a));
            float u = static_cast<float>(s) / static_cast<float>(segments);
            mesh.vertices.push_back(solid_vertex(position, normal, {u, row.v}));
        }
    }
    std::uint32_t stride = segments + 1;
    for (std::uint32_t r = 0; r + 1 < rows.size(); ++r) {
        for (std::uint32_t s = 0; s < segments; ++s) {
            std::uint32_t a = first + r * stride + s, b = a + 1, c = a + stride, d = c + 1;
            // Against a pole the quad collapses to one triangle; the collapsed one would have no
            // area.
            if (rows[r].radius > 0.0f) push_triangle(mesh, a, c, b, centroid(mesh, a, c, b));
            if (rows[r + 1].radius > 0.0f) push_triangle(mesh, b, c, d, centroid(mesh, b, c, d));
        }
    }
}

// A flat disc of `segments` around the y axis at height y, facing up or down.
void push_disc(MeshData& mesh, float y, float radius, std::uint32_t segments, bool up) {
    glm::vec3 normal(0.0f, up ? 1.0f : -1.0f, 0.0f);
    std::uint32_t centre = next_index(mesh);
    mesh.vertices.push_back(solid_vertex({0.0f, y, 0.0f}, normal, {0.5f, 0.5f}));
    for (std::uint32_t i = 0; i <= segments; ++i) {
        float a = static_cast<float>(i) * kTwoPi / static_cast<float>(segments);
        glm::vec3 position(radius * std::sin(a), y, radius * std::cos(a));
        mesh.vertices.push_back(
            solid_vertex(position, normal, {0.5f + 0.5f * std::sin(a), 0.5f - 0.5f * std::cos(a)}));
    }
    for (std::uint32_t i = 0; i < segments; ++i)
        push_triangle(mesh, centre, centre + i + 1, centre + i + 2, normal);
}

}  // namespace

MeshModel generate_cube() {
    // Each face: its normal and two in-face axes.
    static constexpr std::array<std::array<glm::vec3, 3>, 6> kFaces{{
        {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
        {{{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}},
        {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}},
        {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},
        {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}},
        {{{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}},
    }};
    static constexpr std::array<glm::vec2, 4> kCorners{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
    MeshData mesh;
    for (const auto& [normal, u_axis, v_axis] : kFaces) {
        std::uint32_t first = next_index(mesh);
        for (const glm::vec2& corner : kCorners) {
            glm::vec3 position = 0.5f * (normal + corner.x * u_axis + corner.y * v_axis);
            glm::vec2 uv(0.5f + 0.5f * corner.x, 0.5f - 0.5f * corner.y);
            mesh.vertices.push_back(solid_vertex(position, normal, uv));
        }
        push_quad(mesh, first, first + 1, first + 2, first + 3, normal);
    }
    return single_mesh_model(std::move(mesh));
}

MeshModel generate_sphere(std::uint32_t segments, std::uint32_t rings) {
    segments = std::max<std::uint32_t>(segments, 3);
    rings = std::max<std::uint32_t>(rings, 2);
    std::vector<LatheRow> rows;
    for (std::uint32_t r = 0; r <= rings; ++r) {
        float t = static_cast<float>(r) / static_cast<float>(rings);
        float phi = t * kPi;
        // The poles are exact so that their rows collapse to one point.
        float radius = (r == 0 || r == rings) ? 0.0f : 0.5f * std::sin(phi);
        float y = r == 0 ? 0.5f : r == rings ? -0.5f : 0.5f * std::cos(phi);
        rows.push_back({y, radius, y / 0.5f, t});
    }
    MeshData mesh;
    push_lathe(mesh, rows, segments);
    return single_mesh_model(std::move(mesh));
}

MeshModel generate_plane() {
    MeshData mesh;
    glm::vec3 up(0.0f, 1.0f, 0.0f);
    mesh.vertices.push_back(solid_vertex({-0.5f, 0.0f, -0.5f}, up, {0.0f, 0.0f}));
    mesh.vertices.push_back(solid_vertex({0.5f, 0.0f, -0.5f}, up, {1.0f, 0.0f}));
    mesh.vertices.push_back(solid_vertex({0.5f, 0.0f, 0.5f}, up, {1.0f, 1.0f}));
    mesh.vertices.push_back(solid_vertex({-0.5f, 0.0f, 0.5f}, up, {0.0f, 1.0f}));
    push_quad(mesh, 0, 1, 2, 3, up);
    return single_mesh_model(std::move(mesh));
}

MeshModel generate_cylinder(std::uint32_t segments) {
    segments = std::max<std::uint32_t>(segments, 3);
    MeshData mesh;
    // The side: a bottom and a top vertex per column, V running down from the top.
    for (std::uint32_t i = 0; i <= segments; ++i) {
        float a = static_cast<float>(i) * kTwoPi / static_cast<float>(segments);
        glm::vec3 normal(std::sin(a), 0.0f, std::cos(a));
        float u = static_cast<float>(i) / static_cast<float>(segments);
        mesh.vertices.push_back(
            solid_vertex({0.5f * normal.x, -0.5f, 0.5f * normal.z}, normal, {u, 1.0f}));
        mesh.vertices.push_back(
            solid_vertex({0.5f * normal.x, 0.5f, 0.5f * normal.z}, normal, {u, 0.0f}));
    }
    for (std::uint32_t i = 0; i < segments; ++i) {
        std::uint32_t a = 2 * i;
        glm::vec3 outward = centroid(mesh, a, a + 1, a + 3);
        outward.y = 0.0f;
        push_quad(mesh, a, a + 2, a + 3, a + 1, outward);
    }
    push_disc(mesh, 0.5f, 0.5f, segments, true);
    push_disc(mesh, -0.5f, 0.5f, segments, false);
    return single_mesh_model(std::move(mesh));
}

MeshModel generate_capsule() {
    constexpr std::uint32_t kSegments = 32;
    constexpr std::uint32_t kCapRows = 8;
    constexpr float kRadius = 0.25f;
    constexpr float kHalfStraight = 0.25f;
    // Top cap from its pole down to its rim, then the bottom cap from its rim to its pole; the
    // quads between the two rims are the straight section.
    std::vector<LatheRow> rows;
    for (int cap = 0; cap < 2; ++cap) {
        float centre = cap == 0 ? kHalfStraight : -kHalfStraight;
        for (std::uint32_t k = 0; k <= kCapRows; ++k) {
            float phi =
                (static_cast<float>(cap * kCapRows + k) / static_cast<float>(2 * kCapRows)) * kPi;
            bool pole = (cap == 0 && k == 0) || (cap == 1 && k == kCapRows);
            float radius = pole ? 0.0f : kRadius * std::sin(phi);
            float normal_y = pole ? (cap == 0 ? 1.0f : -1.0f) : std::cos(phi);
            float y = centre + kRadius * normal_y;
            rows.push_back({y, radius, normal_y, 0.5f - y});
        }
    }
    MeshData mesh;
    push_lathe(mesh, rows, kSegments);
    return single_mesh_model(std::move(mesh));
}

MeshModel generate_octahedron() {
    MeshData mesh;
    for (int face = 0; face < 8; ++face) {
        glm::vec3 sign((face & 1) ? -1.0f : 1.0f, (face & 2) ? -1.0f : 1.0f,
                       (face & 4) ? -1.0f : 1.0f);
        glm::vec3 normal = glm::normalize(sign);
        std::uint32_t first = next_index(mesh);
        for (glm::vec3 corner : {glm::vec3(sign.x * 0.5f, 0, 0), glm::vec3(0, sign.y * 0.5f, 0),
                                 glm::vec3(0, 0, sign.z * 0.5f)})
            mesh.vertices.push_back(
                solid_vertex(corner, normal, {0.5f + corner.x, 0.5f - corner.z}));
        push_triangle(mesh, first, first + 1, first + 2, normal);
    }
    return single_mesh_model(std::move(mesh));
}

}  // namespace vorn::engine::mesh
