/*
 * Measures an imported model: its total vertex count, and the box around its vertices after each
 * mesh is moved by its node's global transform. Those transforms are worked out on demand from the
 * parent links and cached per node within one call.
 */
#include "mat4.hpp"

#include <algorithm>

namespace vorn::assimp {

std::size_t model_vertex_count(const ImportedModel& model) {
    std::size_t count = 0;
    for (const ImportedMesh& mesh : model.meshes)
        count += mesh.vertices.size();
    return count;
}

std::optional<ModelBox> model_world_bounds(const ImportedModel& model) {
    const std::size_t nodes = model.node_locals.size();
    std::vector<std::optional<Mat4>> globals(nodes);
    // Parents first, each chain walked at most once per node count against a looping file.
    auto global = [&](std::size_t n) {
        std::vector<std::size_t> chain;
        std::optional<std::size_t> at = n;
        while (at && *at < nodes && !globals[*at] && chain.size() <= nodes) {
            chain.push_back(*at);
            at = *at < model.node_parents.size() && model.node_parents[*at]
                     ? std::optional<std::size_t>(*model.node_parents[*at])
                     : std::nullopt;
        }
        Mat4 m = at && *at < nodes && globals[*at] ? *globals[*at] : identity_mat4();
        // The chain runs from the node up to its ancestors, so it is multiplied backwards: for
        // nodes 2, 1, 0 with locals L2, L1, L0 this stores L0, then L0*L1, then L0*L1*L2.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            m = mul(m, model.node_locals[*it]);
            globals[*it] = m;
        }
        // A mesh whose node is out of range is placed with the identity.
        return n < nodes ? *globals[n] : identity_mat4();
    };
    std::optional<ModelBox> box;
    for (const ImportedMesh& mesh : model.meshes) {
        const Mat4 m = global(mesh.node);
        for (const ImportedVertex& v : mesh.vertices) {
            const auto p = transform_point(m, v.position);
            // The first point seeds the box, so a model without vertices returns no box.
            if (!box) box = ModelBox{p, p};
            for (int k = 0; k < 3; ++k) {
                box->min[k] = std::min(box->min[k], p[k]);
                box->max[k] = std::max(box->max[k], p[k]);
            }
        }
    }
    return box;
}

}  // namespace vorn::assimp
