#pragma once
// An entity's own animation graph: clip nodes, mixers and 2D blend spaces in one node list,
// advanced by the frame time and evaluated from an output node into a pose by bone name.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "vorn_animation/node_sampling.hpp"

namespace vorn::animation {

struct AnimClipNode {
    NodeAnimation clip;
    // The name of each node the clip's channels address (by their node index); a channel whose
    // node has no name here poses nothing.
    std::vector<std::string> node_names;
    float time = 0.0f;  // seconds
    float speed = 1.0f;
    bool looping = true;
    bool playing = true;
    bool finished = false;
};

struct AnimMixerNode {
    std::vector<std::pair<std::size_t, float>> inputs;  // (node index, weight)
};

// Samples placed on a plane; the parameter picks the blend of the samples nearest it.
struct AnimBlendSpace2D {
    struct Sample {
        std::size_t node = 0;
        glm::vec2 position{0.0f};
    };
    std::vector<Sample> samples;
    glm::vec2 parameter{0.0f};
};

using AnimGraphNode = std::variant<std::monostate, AnimClipNode, AnimMixerNode, AnimBlendSpace2D>;

// A running crossfade: the mixer's weight moves from `from` to `to` over `duration` seconds.
struct AnimCrossfade {
    std::size_t mixer = 0;
    std::size_t from = 0;
    std::size_t to = 0;
    float duration = 0.0f;
    float elapsed = 0.0f;
};

struct PartialPose {
    std::optional<glm::vec3> translation;
    std::optional<glm::quat> rotation;
    std::optional<glm::vec3> scale;
};
using GraphPose = std::map<std::string, PartialPose>;

struct AnimGraphClipSnapshot {
    std::size_t node_id = 0;
    std::string name;
    double time = 0, duration = 0, speed = 1;
    bool looping = false, playing = false, finished = false;
};

struct AnimGraphSnapshot {
    std::size_t node_count = 0;
    std::optional<std::size_t> output_node;
    bool playing = false;
    std::vector<AnimGraphClipSnapshot> clips;
};

struct AnimGraph {
    std::optional<std::size_t> output;
    std::optional<AnimCrossfade> crossfade;
    std::vector<AnimGraphNode> nodes;  // a std::monostate slot is vacant
    std::vector<std::size_t> finished;  // clip nodes that finished during the last advance
    bool playing = true;

    std::size_t add(AnimGraphNode node);

    // Adds the node and what feeds it: a mixer's inputs of positive weight, a blend space's
    // weighted samples. An index past the list, a vacant slot or a node already met stops there.
    void collect_active(std::size_t node, std::set<std::size_t>& active) const;

    // Moves the active clips on by dt x their speed (wrapping the looping ones, stopping the
    // others at either end), rewinds the inactive ones and runs the crossfade; nothing while
    // the graph is not playing.
    void advance(float dt);

    // The blend of the active clips' samples reachable from `node`, by bone name.
    GraphPose evaluate(std::size_t node) const;

    AnimGraphSnapshot snapshot() const;
};

// The weights of a blend space's samples at its parameter (inverse-distance, summing to 1; a
// sample on the parameter takes all of it), each with its node index.
std::vector<std::pair<std::size_t, float>> blend_space_weights(const AnimBlendSpace2D& space);

}  // namespace vorn::animation
