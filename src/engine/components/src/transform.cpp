/*
 * Describes five transform-related components for reflection and names them for automatic
 * registration. The two that wrap a single transform are built as tuple records, the other three
 * as records with named fields. Each description is a function-local static, built on the first
 * info() call and returned by reference from then on.
 */
#include "vorn_components/transform.hpp"

#include <vorn_reflect/registry.hpp>

using namespace vorn::engine::components::transform;
using vorn::reflect::StructBuilder;
using vorn::reflect::TupleStructBuilder;
using vorn::reflect::TypeInfo;

// Has to stay a string literal: adjacent literals are joined at compile time, so TRANSFORM_PATH
// "Velocity" becomes "vorn::engine::components::transform::Velocity".
#define TRANSFORM_PATH "vorn::engine::components::transform::"

const TypeInfo& vorn::reflect::Reflect<PreviousTransform>::info() {
    static const TypeInfo info =
        TupleStructBuilder<PreviousTransform>(TRANSFORM_PATH "PreviousTransform")
            .element<&PreviousTransform::transform>()
            .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<VizTransform>::info() {
    // A tuple record has no field name of its own: by-name JSON insertion takes {"scale": [2, 2,
    // 2]} directly, without a "transform" key around it.
    static const TypeInfo info = TupleStructBuilder<VizTransform>(TRANSFORM_PATH "VizTransform")
                                     .element<&VizTransform::transform>()
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<ObjectTransform>::info() {
    static const TypeInfo info = StructBuilder<ObjectTransform>(TRANSFORM_PATH "ObjectTransform")
                                     .field<&ObjectTransform::matrix>("matrix")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<LocalBounds>::info() {
    static const TypeInfo info = StructBuilder<LocalBounds>(TRANSFORM_PATH "LocalBounds")
                                     .field<&LocalBounds::min>("min")
                                     .field<&LocalBounds::max>("max")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<Velocity>::info() {
    static const TypeInfo info = StructBuilder<Velocity>(TRANSFORM_PATH "Velocity")
                                     .field<&Velocity::linear>("linear")
                                     .field<&Velocity::angular>("angular")
                                     .build();
    return info;
}

VORN_REFLECT_AUTO_REGISTER(PreviousTransform, PreviousTransform)
VORN_REFLECT_AUTO_REGISTER(VizTransform, VizTransform)
VORN_REFLECT_AUTO_REGISTER(ObjectTransform, ObjectTransform)
VORN_REFLECT_AUTO_REGISTER(LocalBounds, LocalBounds)
VORN_REFLECT_AUTO_REGISTER(Velocity, Velocity)
