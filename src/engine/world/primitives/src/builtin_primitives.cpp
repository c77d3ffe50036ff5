#include "vorn_engine/builtin_primitives.hpp"

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <vorn_engine/mesh/primitives.hpp>
#include <vorn_log/log.hpp>
#include <vorn_persistence_core/ids.hpp>

namespace vorn::engine {
namespace {

mesh::MeshModel sphere() {
    return mesh::generate_sphere(32, 32);
}
mesh::MeshModel cylinder() {
    return mesh::generate_cylinder(32);
}

constexpr std::array<BuiltinPrimitive, 7> kPrimitives{{
    {"cube", mesh::generate_cube},
    {"sphere", sphere},
    {"plane", mesh::generate_plane},
    {"cylinder", cylinder},
    {"capsule", mesh::generate_capsule},
    {"cone", generate_cone},
    {"octahedron", mesh::generate_octahedron},
}};

}  // namespace

std::span<const BuiltinPrimitive> builtin_primitives() {
    return kPrimitives;
}

mesh::MeshModel generate_cone() {
    constexpr std::uint32_t kSegments = 32;
    constexpr float kTwoPi = 6.283185307179586f;
    // The slanted side rises 1 over a run of 0.5, so its unit normal is (run-direction, 0.5)
    // divided by the slant length sqrt(1.25).
    const float slant = std::sqrt(1.25f);
    const float normal_y = 0.5f / slant;

    mesh::MeshData cone;
    for (std::uint32_t i = 0; i <= kSegments; ++i) {
        float a = static_cast<float>(i) * kTwoPi / static_cast<float>(kSegments);
        float u = static_cast<float>(i) / static_cast<float>(kSegments);
        glm::vec3 normal(std::sin(a) / slant, normal_y, std::cos(a) / slant);
        // Each column has its own apex vertex: one shared apex could carry only one U and one
        // normal, and the side would shade and texture as if pinched.
        cone.vertices.push_back(
            mesh::solid_vertex({0.5f * std::sin(a), -0.5f, 0.5f * std::cos(a)}, normal, {u, 1.0f}));
        cone.vertices.push_back(mesh::solid_vertex({0.0f, 0.5f, 0.0f}, normal, {u, 0.0f}));
    }
    // Counter-clockwise seen from outside, as every pipeline's front faces are.
    for (std::uint32_t i = 0; i < kSegments; ++i)
        cone.indices.insert(cone.indices.end(), {2 * i, 2 * i + 2, 2 * i + 1});

    const std::uint32_t centre = static_cast<std::uint32_t>(cone.vertices.size());
    const glm::vec3 down(0.0f, -1.0f, 0.0f);
    cone.vertices.push_back(mesh::solid_vertex({0.0f, -0.5f, 0.0f}, down, {0.5f, 0.5f}));
    for (std::uint32_t i = 0; i <= kSegments; ++i) {
        float a = static_cast<float>(i) * kTwoPi / static_cast<float>(kSegments);
        cone.vertices.push_back(
            mesh::solid_vertex({0.5f * std::sin(a), -0.5f, 0.5f * std::cos(a)}, down,
                               {0.5f + 0.5f * std::sin(a), 0.5f - 0.5f * std::cos(a)}));
    }
    for (std::uint32_t i = 0; i < kSegments; ++i)
        cone.indices.insert(cone.indices.end(), {centre, centre + i + 2, centre + i + 1});
    return mesh::single_mesh_model(std::move(cone));
}

std::string builtin_primitive_key(std::string_view name) {
    std::string path = "runtime::primitives.";
    path += name;
    return persistence::asset_guid_from_path(path).str();
}

std::optional<std::string> builtin_primitive_key_for(std::string_view name) {
    auto strip_prefix = [&name](std::string_view prefix) {
        if (!name.starts_with(prefix)) return false;
        name.remove_prefix(prefix.size());
        return true;
    };
    auto strip_suffix = [&name](std::string_view suffix) {
        if (!name.ends_with(suffix)) return false;
        name.remove_suffix(suffix.size());
        return true;
    };
    if (strip_prefix("/vorn/source/libs/@builtin/meshes/") || strip_prefix("@builtin/meshes/")) {
        strip_suffix("/data.vmsh");
        // A library path names the folder asset, so the suffix is what makes it a mesh.
        if (!strip_suffix(".mesh")) return std::nullopt;
    } else {
        (void)(strip_prefix("@builtin::meshes.") || strip_prefix("runtime::primitives.") ||
               strip_prefix("primitives://") || strip_prefix("procedural://"));
    }
    for (const BuiltinPrimitive& primitive : kPrimitives)
        if (primitive.name == name) return builtin_primitive_key(primitive.name);
    return std::nullopt;
}

Model loaded_model_from_mesh_model(const mesh::MeshModel& generated) {
    Model model;
    model.nodes.reserve(generated.nodes.size());
    for (const mesh::MeshNode& node : generated.nodes)
        model.nodes.push_back(ModelNode{node.name, node.transform, std::nullopt});
    for (std::size_t n = 0; n < generated.nodes.size(); ++n) {
        for (std::size_t child : generated.nodes[n].children) {
            // The root stays a root, and a node keeps its first parent: a child listed twice, back
            // at the root or out of range would otherwise give the tree a loop or a dangling link.
            if (child == 0 || child >= model.nodes.size() || child == n ||
                model.nodes[child].parent)
                continue;
            model.nodes[child].parent = n;
        }
    }
    for (std::size_t n = 0; n < generated.nodes.size(); ++n) {
        for (std::size_t index : generated.nodes[n].meshes) {
            if (index >= generated.meshes.size()) continue;
            const mesh::MeshData& source = generated.meshes[index];
            ModelMesh placed;
            placed.node = n;
            placed.indices = source.indices;
            placed.positions.reserve(source.vertices.size());
            placed.normals.reserve(source.vertices.size());
            placed.uvs.reserve(source.vertices.size());
            placed.colors.reserve(source.vertices.size());
            for (const mesh::MeshVertex& vertex : source.vertices) {
                placed.positions.push_back(vertex.position);
                placed.normals.push_back(vertex.normal);
                placed.uvs.push_back(vertex.uv);
                placed.colors.push_back(vertex.color);
            }
            model.meshes.push_back(std::move(placed));
        }
    }
    return model;
}

void register_builtin_primitives(ModelMap& models) {
    // The solids are the same for every world of the process: generated once, copied after.
    static const auto* generated = [] {
        auto* keyed = new std::vector<std::pair<std::string, Model>>();
        for (const BuiltinPrimitive& primitive : kPrimitives)
            keyed->emplace_back(builtin_primitive_key(primitive.name),
                                loaded_model_from_mesh_model(primitive.generate()));
        return keyed;
    }();
    for (const auto& [key, model] : *generated)
        models[key] = model;
    VORN_INFO(
        "[init] Pre-generated {} builtin primitive meshes (guid-keyed; canonical identity: "
        "runtime::primitives.*)",
        kPrimitives.size());
}

}  // namespace vorn::engine
