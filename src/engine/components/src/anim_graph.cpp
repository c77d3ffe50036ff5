#include "vorn_components/anim_graph.hpp"

#include <vorn_reflect/registry.hpp>

using namespace vorn::engine::components::anim_graph;
using vorn::reflect::StructBuilder;
using vorn::reflect::TypeInfo;

const TypeInfo& vorn::reflect::Reflect<AnimGraphComponent>::info() {
    static const TypeInfo info = StructBuilder<AnimGraphComponent>(
                                     "vorn::engine::components::anim_graph::AnimGraphComponent")
                                     .runtime_only<&AnimGraphComponent::graph>("graph")
                                     .without_construction()
                                     .build();
    return info;
}

VORN_REFLECT_AUTO_REGISTER(AnimGraphComponent, AnimGraphComponent)
