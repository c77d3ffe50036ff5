/*
 * Describes the entity handle and the hierarchy and transform components to the reflection system,
 * then registers the components. Each description is a function-local static, built on first call,
 * so it can be asked for in any order, even during static initialisation.
 */
#include "vorn_reflect/ecs_types.hpp"

#include "vorn_reflect/record.hpp"
#include "vorn_reflect/registry.hpp"

using vorn::reflect::StructBuilder;
using vorn::reflect::TupleStructBuilder;
using vorn::reflect::TypeInfo;

const TypeInfo& vorn::reflect::Reflect<ecs::Entity>::info() {
    static const TypeInfo info = [] {
        // The entity is a leaf without fields, so equality, hashing and debug text have to be
        // supplied here. Entities that compare equal must also give equal to_bits(), or hashed
        // lookups would miss them.
        TypeInfo leaf = make_opaque<ecs::Entity>("ecs::Entity");
        leaf.opaque_equals = [](const void* a, const void* b) {
            return *static_cast<const ecs::Entity*>(a) == *static_cast<const ecs::Entity*>(b);
        };
        leaf.opaque_hash = [](const void* self, uint64_t& out) {
            out = static_cast<const ecs::Entity*>(self)->to_bits();
            return true;
        };
        leaf.opaque_debug = [](const void* self) {
            return ecs::to_string(*static_cast<const ecs::Entity*>(self));
        };
        return leaf;
    }();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<ecs::Transform>::info() {
    // These names become the JSON keys in reflect_to_json, so renaming one changes the written
    // format.
    static const TypeInfo info = StructBuilder<ecs::Transform>("ecs::transform::Transform")
                                     .field<&ecs::Transform::translation>("translation")
                                     .field<&ecs::Transform::rotation>("rotation")
                                     .field<&ecs::Transform::scale>("scale")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<ecs::ChildOf>::info() {
    // With a single element, reflect_to_json writes the parent itself, not an array around it.
    static const TypeInfo info = TupleStructBuilder<ecs::ChildOf>("ecs::hierarchy::ChildOf")
                                     .element<&ecs::ChildOf::parent>()
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<ecs::Children>::info() {
    static const TypeInfo info = TupleStructBuilder<ecs::Children>("ecs::hierarchy::Children")
                                     .element<&ecs::Children::entities>()
                                     .build();
    return info;
}

VORN_REFLECT_AUTO_REGISTER(ecs::Transform, EcsTransform)
VORN_REFLECT_AUTO_REGISTER(ecs::ChildOf, EcsChildOf)
VORN_REFLECT_AUTO_REGISTER(ecs::Children, EcsChildren)
