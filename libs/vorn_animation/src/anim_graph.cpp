/*
 * Plays and blends animation clips held in a flat list of nodes that refer to each other by index.
 * Each advance first finds which nodes carry weight, moves the clips among them, rewinds the idle
 * ones and then shifts the crossfade weights. Evaluation is separate and changes nothing: it walks
 * down from a node, samples clips into poses keyed by bone name and blends them by weight on the
 * way back up. Because poses are keyed by name, clips with different node numbering can be mixed.
 */
#include "vorn_animation/anim_graph.hpp"

#include <algorithm>
#include <cmath>

namespace vorn::animation {

namespace {

// Joins several lambdas into one callable, so that std::visit picks the overload that fits the
// node's type.
template <class... F>
struct Visit : F... {
    using F::operator()...;
};
template <class... F>
Visit(F...) -> Visit<F...>;

// A clip's channels sampled at the node's time: what each named node's channels give.
GraphPose sample_clip(const AnimClipNode& clip) {
    GraphPose pose;
    // Parts without a channel stay unset, so blend can tell "not animated" from a real zero. If
    // two channels drive the same part of a node, the later one wins.
    for (const NodeChannel& channel : clip.clip.channels) {
        if (channel.node >= clip.node_names.size() || clip.node_names[channel.node].empty())
            continue;
        PartialPose& out = pose[clip.node_names[channel.node]];
        switch (channel.path) {
            case ChannelPath::Translation:
                // No rest pose is known here, so zero translation, identity rotation and unit
                // scale stand where the player passes the node's rest values.
                out.translation = sample_translation_channel(channel.times, channel.values,
                                                             clip.time, channel.interpolation,
                                                             glm::vec3(0.0f), 1.0f)
                                      .value;
                break;
            case ChannelPath::Rotation:
                out.rotation = sample_rotation_channel(channel.times, channel.values, clip.time,
                                                       channel.interpolation, glm::quat(1, 0, 0, 0));
                break;
            case ChannelPath::Scale:
                out.scale = (channel.interpolation == Interpolation::CubicSpline
                                 ? sample_vec3_cubic(channel.times, channel.values, clip.time,
                                                     glm::vec3(1.0f), 1.0f)
                                 : sample_vec3_channel(channel.times, channel.values, clip.time,
                                                       channel.interpolation, glm::vec3(1.0f), 1.0f))
                                .value;
                break;
        }
    }
    return pose;
}

// The weighted blend of the poses: each part averaged over the inputs that give it, rotations
// turned into one hemisphere first.
GraphPose blend(const std::vector<std::pair<GraphPose, float>>& inputs) {
    struct Sum {
        glm::vec3 translation{0.0f}, scale{0.0f};
        glm::quat rotation{0, 0, 0, 0};
        float t = 0, r = 0, s = 0;
    };
    // Weights are summed per bone and per part, so the inputs need not add up to one, and a bone
    // missing from one pose is not pulled towards zero. Translations 0 and 4 with weights 1 and 3
    // give 12 / 4 = 3.
    std::map<std::string, Sum> sums;
    for (const auto& [pose, weight] : inputs) {
        for (const auto& [bone, part] : pose) {
            Sum& sum = sums[bone];
            if (part.translation) {
                sum.translation += *part.translation * weight;
                sum.t += weight;
            }
            if (part.rotation) {
                glm::quat q = *part.rotation;
                // q and -q are the same rotation, but adding them would cancel out. The sign is
                // matched to the sum so far, so the first input sets the hemisphere.
                if (sum.r > 0 && glm::dot(sum.rotation, q) < 0) q = -q;
                sum.rotation = sum.rotation + q * weight;
                sum.r += weight;
            }
            if (part.scale) {
                sum.scale += *part.scale * weight;
                sum.s += weight;
            }
        }
    }
    GraphPose out;
    for (const auto& [bone, sum] : sums) {
        PartialPose& part = out[bone];
        if (sum.t > 0) part.translation = sum.translation / sum.t;
        // Rotations that nearly cancel leave no direction to normalize, so the part stays unset
        // instead of dividing by almost zero.
        if (sum.r > 0 && glm::length(sum.rotation) > 1e-6f)
            part.rotation = glm::normalize(sum.rotation);
        if (sum.s > 0) part.scale = sum.scale / sum.s;
    }
    return out;
}

// Moves one clip on; true when it finished in this advance.
bool advance_clip(AnimClipNode& clip, float dt) {
    clip.time += clip.speed * dt;
    const float d = clip.clip.duration;
    auto stop = [&](float at) {
        clip.time = at;
        clip.playing = false;
        clip.finished = true;
        return true;
    };
    // Written as a negation so that a NaN duration stops the clip too. Even a looping clip ends
    // here, since fmod by zero gives NaN.
    if (!(d > 0.0f)) return stop(0.0f);
    if (clip.time >= d) {
        if (!clip.looping) return stop(d);
        // The overshoot is kept: with a duration of 2, a time of 2.2 becomes 0.2, and playing
        // backwards -0.5 becomes 1.5 in the branch below.
        clip.time = std::fmod(clip.time, d);
    } else if (clip.time < 0.0f) {
        if (!clip.looping) return stop(0.0f);
        clip.time = std::fmod(clip.time, d) + d;
    }
    return false;
}

}  // namespace

// The returned index is how mixers, blend spaces, the output and the crossfade name this node.
std::size_t AnimGraph::add(AnimGraphNode node) {
    nodes.push_back(std::move(node));
    return nodes.size() - 1;
}

// Weights fall with the square of the distance and are scaled to add up to one. Samples at
// distances 1 and 2 get 1 and 0.25, which become 0.8 and 0.2. No samples give an empty list.
std::vector<std::pair<std::size_t, float>> blend_space_weights(const AnimBlendSpace2D& space) {
    std::vector<std::pair<std::size_t, float>> weights;
    float total = 0.0f;
    for (const auto& sample : space.samples) {
        const float d = glm::length(sample.position - space.parameter);
        // A parameter on top of a sample takes that sample alone, which also avoids dividing by
        // zero.
        if (!(d > 1e-6f)) return {{sample.node, 1.0f}};
        const float w = 1.0f / (d * d);
        weights.emplace_back(sample.node, w);
        total += w;
    }
    for (auto& [node, w] : weights)
        w /= total;
    return weights;
}

void AnimGraph::collect_active(std::size_t node, std::set<std::size_t>& active) const {
    // The insert doubles as the visited check, so loops end and a node shared by several inputs is
    // walked once.
    if (node >= nodes.size() || std::holds_alternative<std::monostate>(nodes[node]) ||
        !active.insert(node).second)
        return;
    std::visit(Visit{[&](const AnimMixerNode& mixer) {
                         for (const auto& [input, weight] : mixer.inputs)
                             if (weight > 0.0f) collect_active(input, active);
                     },
                     [&](const AnimBlendSpace2D& space) {
                         for (const auto& [sample, weight] : blend_space_weights(space))
                             if (weight > 0.0f) collect_active(sample, active);
                     },
                     [](const auto&) {}},
               nodes[node]);
}

void AnimGraph::advance(float dt) {
    if (!playing) return;
    // Cleared after the playing check, so a paused graph keeps the list from its last running
    // advance.
    finished.clear();
    std::set<std::size_t> active;
    // Activity is judged by the weights from before this step; the new fade weights are set
    // further down.
    if (output) collect_active(*output, active);
    if (crossfade) collect_active(crossfade->mixer, active);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        auto* clip = std::get_if<AnimClipNode>(&nodes[i]);
        if (!clip) continue;
        if (active.count(i)) {
            if (clip->playing && !clip->finished && advance_clip(*clip, dt)) finished.push_back(i);
        } else if (clip->time > 0.0f) {
            // A clip without weight goes back to its start, so it begins from there when it is
            // faded in again.
            clip->time = 0.0f;
            clip->finished = false;
        }
    }
    if (!crossfade) return;
    AnimCrossfade& fade = *crossfade;
    fade.elapsed += dt;
    // With 0.3 of 0.5 seconds elapsed t is 0.6, so the old input gets 0.4 and the new one 0.6. A
    // duration of zero finishes the fade at once.
    const float t = fade.duration > 0.0f ? std::min(fade.elapsed / fade.duration, 1.0f) : 1.0f;
    if (fade.mixer < nodes.size()) {
        if (auto* mixer = std::get_if<AnimMixerNode>(&nodes[fade.mixer])) {
            auto set_first = [&](std::size_t node, float weight) {
                for (auto& input : mixer->inputs)
                    if (input.first == node) {
                        input.second = weight;
                        return;
                    }
            };
            set_first(fade.from, 1.0f - t);
            set_first(fade.to, t);
        }
    }
    if (t >= 1.0f) {
        output = fade.to;
        // The slot is emptied, not erased, because erasing would shift the indices that other
        // nodes hold.
        if (fade.mixer < nodes.size()) nodes[fade.mixer] = std::monostate{};
        if (fade.from < nodes.size() && std::holds_alternative<AnimClipNode>(nodes[fade.from]))
            nodes[fade.from] = std::monostate{};
        // Must come last, since fade refers to the value destroyed here.
        crossfade.reset();
    }
}

GraphPose AnimGraph::evaluate(std::size_t node) const {
    // The depth bound keeps a graph whose mixers feed each other from recursing without end.
    struct Walk {
        const AnimGraph& graph;
        GraphPose at(std::size_t index, int depth) const {
            if (index >= graph.nodes.size() || depth > 64) return {};
            return std::visit(
                Visit{[](const std::monostate&) { return GraphPose{}; },
                      [](const AnimClipNode& clip) { return sample_clip(clip); },
                      [&](const AnimMixerNode& mixer) {
                          // An input with an empty pose adds no weight in blend, so the other
                          // inputs fill its share.
                          std::vector<std::pair<GraphPose, float>> inputs;
                          for (const auto& [input, weight] : mixer.inputs)
                              if (weight > 0.0f) inputs.emplace_back(at(input, depth + 1), weight);
                          return blend(inputs);
                      },
                      [&](const AnimBlendSpace2D& space) {
                          std::vector<std::pair<GraphPose, float>> inputs;
                          for (const auto& [sample, weight] : blend_space_weights(space))
                              if (weight > 0.0f) inputs.emplace_back(at(sample, depth + 1), weight);
                          return blend(inputs);
                      }},
                graph.nodes[index]);
        }
    };
    return Walk{*this}.at(node, 0);
}

AnimGraphSnapshot AnimGraph::snapshot() const {
    AnimGraphSnapshot out;
    out.node_count = nodes.size();
    out.output_node = output;
    out.playing = playing;
    // Reports clip nodes by their index in the graph, while node_count also includes emptied
    // slots.
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (const auto* clip = std::get_if<AnimClipNode>(&nodes[i]))
            out.clips.push_back({i, clip->clip.name, clip->time, clip->clip.duration, clip->speed,
                                 clip->looping, clip->playing, clip->finished});
    return out;
}

}  // namespace vorn::animation
