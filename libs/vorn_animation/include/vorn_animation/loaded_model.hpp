#pragma once
// A model loaded from a binary glTF file (GLB) as the animation side needs it: the node tree
// with each node's rest pose, the skins and, per animation, which node every channel drives.
// Meshes are not read here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <result/result.hpp>

#include "vorn_animation/node_sampling.hpp"

namespace vorn::animation {

struct ModelNode {
    std::optional<std::string> name;
    std::optional<std::size_t> parent;  // none for a root
    std::optional<glm::mat4> local;     // none when the file gives no matrix and no TRS values
};

struct ModelSkin {
    std::vector<std::size_t> joints;       // node index of each joint, in joint order
    std::vector<glm::mat4> inverse_binds;  // one per joint; identities when the file has none
};

// What a channel animates of its node: "translation", "rotation", "scale" or "weights", with
// its keyframes (none for weights, or when the file gives the channel no sampler).
struct AnimationChannel {
    std::size_t target_node = 0;
    std::string path;
    SharedKeys times;
    SharedKeys values;  // 3 or 4 floats per keyframe, three times as many for splines
    Interpolation interpolation = Interpolation::Linear;
};

struct AnimationClip {
    std::optional<std::string> name;
    std::vector<AnimationChannel> channels;  // only the channels that name a target node
    float duration = 0.0f;                   // the last keyframe time, seconds
};

// The clip as the player samples it: its translation, rotation and scale channels.
NodeAnimation node_animation(const AnimationClip& clip);

struct LoadedModel {
    std::vector<ModelNode> nodes;
    std::vector<ModelSkin> skins;
    std::vector<AnimationClip> animations;
    std::size_t byte_size = 0;  // of the file it came from

    // The node's rest matrix in model space: the locals of its ancestors from the root down,
    // a node without a local counting as the identity.
    glm::mat4 global_rest(std::size_t node) const;
};

// Reads a GLB file. Every index in it is checked: a node with two parents, a node tree with
// a cycle, a joint, child or channel target past the node list, or inverse bind matrices
// outside the binary chunk make the file invalid, with the reason as the error.
vorn::Result<LoadedModel> parse_glb(std::span<const std::uint8_t> bytes);

}  // namespace vorn::animation
