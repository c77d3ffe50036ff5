#include "vorn_engine/procedural_primitives.hpp"

#include <vorn_engine/mesh/primitives.hpp>

#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstring>

namespace vorn::engine {
namespace {

using asset_loader::ProceduralKind;

glm::vec4 unpack_color(std::uint32_t color) {
    auto channel = [&](int shift) { return static_cast<float>((color >> shift) & 0xFFu) / 255.0f; };
    return {channel(0), channel(8), channel(16), channel(24)};
}

// A hexagon of circumradius 0.5 with a corner on +x; UVs map the xz square it fits in.
mesh::MeshModel generate_ground_hex() {
    constexpr float kPi = 3.14159265358979f;
    const glm::vec3 up(0.0f, 1.0f, 0.0f);
    mesh::MeshData hex;
    hex.vertices.push_back(mesh::solid_vertex({0.0f, 0.0f, 0.0f}, up, {0.5f, 0.5f}));
    for (int i = 0; i < 6; ++i) {
        const float a = static_cast<float>(i) * kPi / 3.0f;
        const float x = 0.5f * std::cos(a);
        const float z = 0.5f * std::sin(a);
        hex.vertices.push_back(mesh::solid_vertex({x, 0.0f, z}, up, {x + 0.5f, z + 0.5f}));
    }
    // Counter-clockwise seen from above, as the pipelines' front faces are.
    for (std::uint32_t i = 0; i < 6; ++i)
        hex.indices.insert(hex.indices.end(), {0, 1 + (i + 1) % 6, 1 + i});
    return mesh::single_mesh_model(std::move(hex));
}

assimp::ImportedModel imported_from_mesh_model(const mesh::MeshModel& generated) {
    assimp::ImportedModel model;
    for (std::size_t n = 0; n < generated.nodes.size(); ++n) {
        const mesh::MeshNode& node = generated.nodes[n];
        assimp::Mat4 local;
        std::memcpy(local.data(), glm::value_ptr(node.transform), sizeof(float) * 16);
        model.node_locals.push_back(local);
        model.node_names.push_back(node.name);
        model.node_parents.push_back(std::nullopt);
    }
    for (std::size_t n = 0; n < generated.nodes.size(); ++n)
        for (std::size_t child : generated.nodes[n].children)
            if (child != 0 && child < generated.nodes.size() && child != n &&
                !model.node_parents[child])
                model.node_parents[child] = n;
    for (std::size_t n = 0; n < generated.nodes.size(); ++n) {
        for (std::size_t index : generated.nodes[n].meshes) {
            if (index >= generated.meshes.size()) continue;
            const mesh::MeshData& source = generated.meshes[index];
            assimp::ImportedMesh mesh;
            mesh.node = n;
            mesh.indices = source.indices;
            mesh.index_count = static_cast<std::uint32_t>(source.indices.size());
            for (const mesh::MeshVertex& v : source.vertices) {
                assimp::ImportedVertex vertex;
                vertex.position = {v.position.x, v.position.y, v.position.z};
                vertex.normal = {v.normal.x, v.normal.y, v.normal.z};
                vertex.uv = {v.uv.x, v.uv.y};
                vertex.color = {v.color.r, v.color.g, v.color.b, v.color.a};
                vertex.node = static_cast<std::uint32_t>(n);
                mesh.vertices.push_back(vertex);
            }
            model.mesh_nodes.push_back(n);
            model.meshes.push_back(std::move(mesh));
        }
    }
    return model;
}

}  // namespace

std::optional<assimp::ImportedModel> procedural_primitive_model(ProceduralKind kind,
                                                                std::uint32_t color) {
    mesh::MeshModel generated;
    switch (kind) {
        case ProceduralKind::Cube:
            generated = mesh::generate_cube();
            break;
        case ProceduralKind::Sphere:
            generated = mesh::generate_sphere(36, 24);
            break;
        case ProceduralKind::Plane:
            generated = mesh::generate_plane();
            break;
        case ProceduralKind::Cylinder:
            generated = mesh::generate_cylinder(36);
            break;
        case ProceduralKind::Capsule:
            generated = mesh::generate_capsule();
            break;
        case ProceduralKind::GroundQuad:
        case ProceduralKind::GroundHex: {
            generated =
                kind == ProceduralKind::GroundQuad ? mesh::generate_plane() : generate_ground_hex();
            const glm::vec4 tint = unpack_color(color);
            for (mesh::MeshData& data : generated.meshes)
                for (mesh::MeshVertex& vertex : data.vertices)
                    vertex.color = tint;
            break;
        }
        case ProceduralKind::Foliage:
            return std::nullopt;
    }
    return imported_from_mesh_model(generated);
}

}  // namespace vorn::engine
