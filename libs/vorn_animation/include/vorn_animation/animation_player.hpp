#pragma once
// The playback state of one animated object (its clips, time, speed, looping and root
// anchoring) and the per-frame update that samples it into node, global and joint matrices.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "vorn_animation/loaded_model.hpp"
#include "vorn_animation/node_sampling.hpp"

namespace vorn::animation {

struct AnimationPlayer {
    std::vector<NodeAnimation> animations;  // only the first is sampled and timed
    // The y of the root node's translation in the first clip at time 0, when that clip moves it.
    std::optional<float> anim_root_y;
    std::size_t root_node = 0;
    float time = 0.0f;         // seconds
    float speed = 1.0f;        // playback rate
    float limit_scale = 1.0f;  // factor of the sampler's magnitude guards
    float root_y_offset = 0.0f;
    bool playing = true;
    bool looping = true;

    static AnimationPlayer create(std::vector<NodeAnimation> animations);

    // Anchors the root: the offset that puts the clip's root height at time 0 on the model's
    // own root height (`model_root_translation`, the rest translation of the node).
    void set_root_node(glm::vec3 model_root_translation, std::size_t node);

    // Moves time by dt x speed: wrapped into the first clip's duration when looping, else held at
    // either end, which stops playing.
    void advance(float dt);
};

// What the update reads of a model.
struct AnimationModel {
    std::vector<glm::mat4> rest_locals;  // one per node; their number is the node count
    std::vector<std::optional<std::size_t>> parents;
    std::vector<std::string> node_names;  // per node; may be empty
    std::vector<std::size_t> order;       // parents before children
    bool order_valid = false;
    bool has_world_rests = false;
    std::vector<ModelSkin> skins;
    std::vector<glm::vec3> rest_scales;  // per node
    std::vector<float> bone_lengths;     // per node
};

struct AnimatedObject {
    std::optional<std::size_t> root;
    std::optional<std::string> model_name;
    std::optional<AnimationPlayer> player;  // none: posed at rest
    std::optional<float> root_y_override;   // absolute y of the root node's translation
};

struct ObjectTag {
    std::uint64_t value = 0;
    std::uint8_t byte = 0;
};

struct ObjectAnimationResult {
    std::vector<glm::mat4> locals;
    std::vector<glm::mat4> globals;
    std::optional<std::vector<glm::mat4>> joint_matrices;  // first skin: global x inverse bind
    std::optional<std::vector<glm::mat4>> joint_globals;
    bool root_moved = false;
    float root_delta_y = 0.0f;  // meaningful only when root_moved
    std::size_t object_index = 0;
    std::uint64_t tag_value = 0;
    std::size_t invalid_globals = 0;
    std::size_t invalid_joints = 0;
    std::uint8_t tag_byte = 0;
};

// The node's local matrix sampled from the player's first clip at its time, starting from
// `base`; none when no channel of the clip drives the node (the caller keeps `base`).
std::optional<glm::mat4> sample_animation_nodes(const AnimationPlayer& player, std::size_t node,
                                                const glm::mat4& base,
                                                std::optional<float> root_height);

using AnimationModelLookup = std::function<const AnimationModel*(std::string_view name)>;

// One result per object whose model is found, in list order; object_index counts every object.
std::vector<ObjectAnimationResult> update_animated_objects(std::span<const AnimatedObject> objects,
                                                           std::span<const ObjectTag> tags,
                                                           const AnimationModelLookup& models);
// The same into `results`, reusing the storage of what it held (the last frame's results).
void update_animated_objects(std::span<const AnimatedObject> objects,
                             std::span<const ObjectTag> tags, const AnimationModelLookup& models,
                             std::vector<ObjectAnimationResult>& results);

// Global matrices from locals: by walking each node's parents (a cycle or an index past the
// node list gives the identity), or in a parents-first order. `globals` holds one identity per
// node on entry.
void compute_global_transforms(std::span<const glm::mat4> locals,
                               std::span<const std::optional<std::size_t>> parents,
                               std::vector<glm::mat4>& globals);
void compute_global_transforms_ordered(std::span<const glm::mat4> locals,
                                       std::span<const std::optional<std::size_t>> parents,
                                       std::span<const std::size_t> order,
                                       std::vector<glm::mat4>& globals);
// Re-derives every node of a skinned model from its stabilised parent, snapping scales within
// 0.01 of the rest scale to it and joint bone lengths within 1 % of the rest length to it.
void stabilize_skinned_globals(std::span<const glm::mat4> locals, const AnimationModel& model,
                               std::vector<glm::mat4>& globals);

}  // namespace vorn::animation
