/*
 * Builds a skeleton from a model's skin, with bones numbered in the order of the skin's joints.
 * skeleton_from_skin gathers names, parents and rest matrices, passes them to skeleton_new for the
 * name lookup and core arrays, then adds the local matrices and node lookups.
 */
#include "vorn_animation/skeleton.hpp"

#include <glm/matrix.hpp>

namespace vorn::animation {

std::string bone_name_for_node(const LoadedModel& model, std::size_t node) {
    // An index out of range or an unnamed node yields a generated name, such as "node_7".
    if (node < model.nodes.size() && model.nodes[node].name) return *model.nodes[node].name;
    return "node_" + std::to_string(node);
}

SkeletonData skeleton_from_skin(const LoadedModel& model, const ModelSkin& skin) {
    std::map<std::size_t, std::int32_t> bone_of_node;
    for (std::size_t i = 0; i < skin.joints.size(); ++i)
        bone_of_node.emplace(skin.joints[i], static_cast<std::int32_t>(i));

    std::vector<std::string> names;
    std::vector<std::int32_t> parents;
    std::vector<glm::mat4> rest_globals, rest_locals;
    for (std::size_t node : skin.joints) {
        names.push_back(bone_name_for_node(model, node));
        std::int32_t parent = -1;
        // Climbs past nodes that are not joints to the nearest ancestor that is one; -1 marks a
        // bone with none.
        for (auto at = model.nodes[node].parent; at; at = model.nodes[*at].parent) {
            if (auto found = bone_of_node.find(*at); found != bone_of_node.end()) {
                parent = found->second;
                break;
            }
        }
        parents.push_back(parent);
        rest_globals.push_back(model.global_rest(node));
        rest_locals.push_back(model.nodes[node].local.value_or(glm::mat4(1.0f)));
    }
    std::vector<glm::mat4> inverse_binds = skin.inverse_binds;
    // Keeps one matrix per joint: missing ones become identity and extras are cut off.
    inverse_binds.resize(skin.joints.size(), glm::mat4(1.0f));
    SkeletonData skeleton = skeleton_new(std::move(names), std::move(parents),
                                         std::move(rest_globals), std::move(inverse_binds));
    skeleton.rest_locals = std::move(rest_locals);
    for (std::size_t i = 0; i < skin.joints.size(); ++i) {
        skeleton.node_indices.push_back(skin.joints[i]);
        skeleton.bone_by_node.emplace(skin.joints[i], i);
    }
    return skeleton;
}

SkeletonData skeleton_new(std::vector<std::string> names, std::vector<std::int32_t> parents,
                          std::vector<glm::mat4> rest_globals,
                          std::vector<glm::mat4> inverse_binds) {
    SkeletonData skeleton;
    // Runs before `names` is moved away. emplace keeps the first entry, so a repeated name
    // resolves to the lowest bone index.
    for (std::size_t i = 0; i < names.size(); ++i)
        skeleton.bone_by_name.emplace(names[i], i);
    skeleton.bone_names = std::move(names);
    skeleton.parent_indices = std::move(parents);
    skeleton.inverse_binds = std::move(inverse_binds);
    skeleton.bind_globals = std::move(rest_globals);
    return skeleton;
}

}  // namespace vorn::animation
