#pragma once
// The component that gives one entity its own animation graph.

#include <memory>

#include <vorn_reflect/record.hpp>

namespace vorn::animation {
struct AnimGraph;
}

namespace vorn::engine::components::anim_graph {

// The node graph the animation systems evaluate into a pose; the animation library's, only
// held here.
using AnimGraph = vorn::animation::AnimGraph;

struct AnimGraphComponent {
    std::shared_ptr<AnimGraph> graph;  // kept out of reflection; has no empty value
};

}  // namespace vorn::engine::components::anim_graph

VORN_REFLECT_DECLARE(vorn::engine::components::anim_graph::AnimGraphComponent);
