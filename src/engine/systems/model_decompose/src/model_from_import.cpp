// The store form of an imported model.

#include "vorn_engine/model_from_import.hpp"

#include "vorn_engine/model_store.hpp"

#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

#include <algorithm>

namespace vorn::engine {
namespace {

// make_mat4 reads sixteen floats column by column, so a translation must sit in elements 12 to 14.
glm::mat4 to_glm(const assimp::Mat4& m) {
    return glm::make_mat4(m.data());
}

}  // namespace

// Nodes, meshes and skins keep their order and count, so indices taken from the import, such as
// skin joints, still point at the same entries.
Model model_from_import(const assimp::ImportedModel& imported) {
    Model model;
    const std::size_t node_count = imported.node_locals.size();
    model.nodes.reserve(node_count);
    // The matrices decide how many nodes there are; a shorter name or parent list leaves the later
    // nodes with their defaults.
    for (std::size_t i = 0; i < node_count; ++i) {
        ModelNode node;
        if (i < imported.node_names.size()) node.name = imported.node_names[i];
        node.local = to_glm(imported.node_locals[i]);
        // A parent past the node list (or the node itself) would loop or dangle: a root then.
        if (i < imported.node_parents.size() && imported.node_parents[i] &&
            *imported.node_parents[i] < node_count && *imported.node_parents[i] != i)
            node.parent = static_cast<std::size_t>(*imported.node_parents[i]);
        model.nodes.push_back(std::move(node));
    }
    for (const assimp::ImportedMesh& source : imported.meshes) {
        ModelMesh mesh;
        // A node index past the list is dropped and the mesh keeps its default node value.
        if (source.node < node_count) mesh.node = static_cast<std::size_t>(source.node);
        mesh.positions.reserve(source.vertices.size());
        mesh.normals.reserve(source.vertices.size());
        mesh.uvs.reserve(source.vertices.size());
        mesh.colors.reserve(source.vertices.size());
        // One non-zero weight anywhere makes the whole mesh skinned. Joints and weights are then
        // stored for each vertex, zeros included, so both lists are either empty or as long as the
        // positions. A single weighted vertex out of three still gives three entries.
        const bool skinned =
            std::any_of(source.vertices.begin(), source.vertices.end(), [](const auto& v) {
                return v.weights[0] != 0 || v.weights[1] != 0 || v.weights[2] != 0 ||
                       v.weights[3] != 0;
            });
        for (const assimp::ImportedVertex& v : source.vertices) {
            mesh.positions.emplace_back(v.position[0], v.position[1], v.position[2]);
            mesh.normals.emplace_back(v.normal[0], v.normal[1], v.normal[2]);
            mesh.uvs.emplace_back(v.uv[0], v.uv[1]);
            mesh.colors.emplace_back(v.color[0], v.color[1], v.color[2], v.color[3]);
            if (!skinned) continue;
            mesh.joints.push_back(v.joints);
            mesh.weights.emplace_back(v.weights[0], v.weights[1], v.weights[2], v.weights[3]);
        }
        mesh.indices = source.indices;
        // Position and normal deltas are copied at their own lengths, without padding to the
        // vertex count.
        for (const assimp::MorphTarget& target : source.morph_targets) {
            MorphTarget& to = mesh.morph_targets.emplace_back();
            for (const auto& d : target.positions)
                to.position_deltas.emplace_back(d[0], d[1], d[2]);
            for (const auto& d : target.normals)
                to.normal_deltas.emplace_back(d[0], d[1], d[2]);
        }
        model.meshes.push_back(std::move(mesh));
    }
    for (const assimp::ImportedSkin& source : imported.skins) {
        ModelSkin skin;
        for (std::uint64_t joint : source.joint_nodes)
            skin.joints.push_back(joint);
        // The import holds inverse bind matrices and the store holds the bind matrices, hence the
        // inversion: an inverse bind that moves by (0, -1, 0) is stored as a move by (0, 1, 0).
        for (const assimp::Mat4& inverse_bind : source.inverse_binds)
            skin.bind_matrices.push_back(glm::inverse(to_glm(inverse_bind)));
        skin.joint_names = source.joint_names;
        skin.joint_parents = source.joint_parents;
        model.skins.push_back(std::move(skin));
    }
    // Without bounds from the import, stored_bounds keeps its default.
    if (auto box = assimp::model_world_bounds(imported))
        model.stored_bounds = ModelBounds{{box->min[0], box->min[1], box->min[2]},
                                          {box->max[0], box->max[1], box->max[2]}};
    return model;
}

}  // namespace vorn::engine
