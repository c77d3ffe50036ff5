#pragma once
// The model record of procedural geometry: meshes of full vertices and 32-bit triangle
// indices, placed by a tree of named nodes whose first entry is the root.
//
// Every generator here winds its triangles the same way: seen from outside the solid, the
// corners of a triangle run counter-clockwise, so the right-hand normal of a triangle points
// out of the solid along its vertex normals, and back-face culling keeps the outside.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace vorn::engine::mesh {

struct MeshVertex {
    glm::vec3 position{0.0f};
    glm::vec3 normal{0.0f};
    glm::vec2 uv{0.0f};
    glm::vec4 color{1.0f};    // generated solids are white
    glm::vec4 tangent{0.0f};  // unset by the generators
};

struct MeshData {
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;  // triangle list
};

struct MeshNode {
    std::string name;
    glm::mat4 transform{1.0f};          // relative to the parent node
    std::vector<std::size_t> meshes;    // indices into MeshModel::meshes
    std::vector<std::size_t> children;  // indices into MeshModel::nodes
};

struct MeshModel {
    std::vector<MeshData> meshes;
    std::vector<MeshNode> nodes;  // nodes[0] is the root
};

// A white vertex with the given position, normal and texture coordinate.
MeshVertex solid_vertex(glm::vec3 position, glm::vec3 normal, glm::vec2 uv);

// One mesh under a single identity node named "root": the form every generator returns.
MeshModel single_mesh_model(MeshData mesh);

}  // namespace vorn::engine::mesh
