#include "vorn_engine/mesh/mesh_model.hpp"

#include <utility>

namespace vorn::engine::mesh {

MeshVertex solid_vertex(glm::vec3 position, glm::vec3 normal, glm::vec2 uv) {
    MeshVertex vertex;
    vertex.position = position;
    vertex.normal = normal;
    vertex.uv = uv;
    return vertex;
}

MeshModel single_mesh_model(MeshData mesh) {
    MeshModel model;
    model.meshes.push_back(std::move(mesh));
    MeshNode root;
    root.name = "root";
    root.meshes.push_back(0);
    model.nodes.push_back(std::move(root));
    return model;
}

}  // namespace vorn::engine::mesh
