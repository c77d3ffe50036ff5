#include "vorn_engine/model_store.hpp"

#include <glm/matrix.hpp>
#include <glm/vec4.hpp>

#include <limits>

namespace vorn::engine {

glm::mat4 Model::node_matrix(std::size_t node) const {
    if (node >= nodes.size()) return glm::mat4(1.0f);
    std::vector<glm::mat4> locals;
    locals.reserve(nodes.size());
    for (const auto& n : nodes)
        locals.push_back(n.local);
    return global_node_transforms(*this, locals)[node];
}

std::optional<ModelBounds> Model::bounds() const {
    if (stored_bounds) return stored_bounds;
    std::vector<glm::mat4> globals;
    bool have_globals = false;
    glm::vec3 lo(std::numeric_limits<float>::infinity());
    glm::vec3 hi(-std::numeric_limits<float>::infinity());
    bool any = false;
    for (const auto& mesh : meshes) {
        glm::mat4 place(1.0f);
        if (mesh.node && *mesh.node < nodes.size()) {
            if (!have_globals) {
                std::vector<glm::mat4> locals;
                locals.reserve(nodes.size());
                for (const auto& n : nodes)
                    locals.push_back(n.local);
                globals = global_node_transforms(*this, locals);
                have_globals = true;
            }
            place = globals[*mesh.node];
        }
        for (const auto& p : mesh.positions) {
            glm::vec3 q(place * glm::vec4(p, 1.0f));
            lo = glm::min(lo, q);
            hi = glm::max(hi, q);
            any = true;
        }
    }
    if (any) return ModelBounds{lo, hi};
    return fallback_bounds;
}

std::vector<glm::mat4> skin_joint_matrices(const ModelSkin& skin,
                                           const std::vector<glm::mat4>& nodes) {
    std::vector<glm::mat4> out;
    out.reserve(skin.joints.size());
    for (std::size_t j = 0; j < skin.joints.size(); ++j) {
        const glm::mat4 world =
            skin.joints[j] < nodes.size() ? nodes[skin.joints[j]] : glm::mat4(1.0f);
        out.push_back(j < skin.bind_matrices.size() ? world * glm::inverse(skin.bind_matrices[j])
                                                    : world);
    }
    return out;
}

std::vector<glm::mat4> global_node_transforms(const Model& model,
                                              const std::vector<glm::mat4>& locals) {
    const std::size_t count = model.nodes.size();
    auto local_of = [&](std::size_t i) { return i < locals.size() ? locals[i] : glm::mat4(1.0f); };
    auto parent_of = [&](std::size_t i) -> std::optional<std::size_t> {
        auto parent = model.nodes[i].parent;
        if (parent && (*parent >= count || *parent == i)) return std::nullopt;
        return parent;
    };
    std::vector<glm::mat4> globals(count);
    if (model.node_order) {
        std::vector<bool> done(count, false);
        for (std::size_t i : *model.node_order) {
            if (i >= count || done[i]) continue;
            auto parent = parent_of(i);
            globals[i] = parent && done[*parent] ? globals[*parent] * local_of(i) : local_of(i);
            done[i] = true;
        }
        // Nodes the order left out still get a matrix.
        for (std::size_t i = 0; i < count; ++i)
            if (!done[i]) globals[i] = local_of(i);
        return globals;
    }
    enum class Mark : unsigned char { Open, Visiting, Done };
    std::vector<Mark> marks(count, Mark::Open);
    std::vector<std::size_t> chain;
    for (std::size_t start = 0; start < count; ++start) {
        // Climb to the first node already done (or a root, or a loop), then come back down.
        chain.clear();
        std::size_t at = start;
        while (marks[at] == Mark::Open) {
            marks[at] = Mark::Visiting;
            chain.push_back(at);
            auto parent = parent_of(at);
            if (!parent || marks[*parent] == Mark::Visiting) break;
            at = *parent;
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            auto parent = parent_of(*it);
            globals[*it] = parent && marks[*parent] == Mark::Done ? globals[*parent] * local_of(*it)
                                                                  : local_of(*it);
            marks[*it] = Mark::Done;
        }
    }
    return globals;
}

const Model* model_map_get(const ModelMap& models, std::string_view key) {
    auto found = models.find(std::string(key));
    return found == models.end() ? nullptr : &found->second;
}

}  // namespace vorn::engine
