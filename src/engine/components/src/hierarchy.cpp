/*
 * Provides reflection records for Hidden, Active and Temporary, built on first use and kept in
 * local statics. Only Active lists a member.
 */
#include "vorn_components/hierarchy.hpp"

#include <vorn_reflect/registry.hpp>

using namespace vorn::engine::components::hierarchy;
using vorn::reflect::StructBuilder;
using vorn::reflect::TypeInfo;

const TypeInfo& vorn::reflect::Reflect<Hidden>::info() {
    static const TypeInfo info =
        StructBuilder<Hidden>("vorn::engine::components::hierarchy::Hidden").build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<Active>::info() {
    // enabled is registered by name, so the record can tell an Active component's value as well as
    // its type.
    static const TypeInfo info =
        StructBuilder<Active>("vorn::engine::components::hierarchy::Active")
            .field<&Active::enabled>("enabled")
            .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<Temporary>::info() {
    static const TypeInfo info =
        StructBuilder<Temporary>("vorn::engine::components::hierarchy::Temporary").build();
    return info;
}

VORN_REFLECT_AUTO_REGISTER(Hidden, Hidden)
VORN_REFLECT_AUTO_REGISTER(Active, Active)
VORN_REFLECT_AUTO_REGISTER(Temporary, Temporary)
