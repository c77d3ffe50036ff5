/*
 * Builds the runtime descriptions of the engine's unit enums and of CompoundChild, which the JSON,
 * apply and registry code reads. Each info() keeps its description in a function-local static, so
 * it is built on the first call, with initialisation guarded by the language against concurrent
 * callers, and later calls return the same object. That fixed address matters, because
 * descriptions are compared by pointer. The enums go through one shared helper, and kind_name
 * reads its text back out of the finished description.
 */
#include "vorn_reflect/types.hpp"

#include <initializer_list>
#include <string_view>

#include "vorn_reflect/record.hpp"
#include "vorn_reflect/registry.hpp"

namespace vorn::reflect {

namespace {

// A variant's index is its position in `variants`, and `json_names` refers to variants by that
// index. Reordering or inserting a variant therefore means renumbering the aliases: {"kinematic",
// 2} names the third entry of {"Static", "Dynamic", "Kinematic"}.
template <class E>
TypeInfo unit_enum(std::string_view name, std::initializer_list<std::string_view> variants,
                   std::initializer_list<std::pair<std::string_view, size_t>> json_names) {
    EnumBuilder<E> builder(std::string("vorn_reflect::types::") + std::string(name));
    for (std::string_view variant : variants)
        builder.variant(variant);
    for (auto [lower, index] : json_names)
        builder.json_name(lower, index);
    return builder.build();
}

}  // namespace

using namespace types;

const TypeInfo& Reflect<PhysicsBodyType>::info() {
    static const TypeInfo info =
        unit_enum<PhysicsBodyType>("PhysicsBodyType", {"Static", "Dynamic", "Kinematic"},
                                   {{"static", 0}, {"dynamic", 1}, {"kinematic", 2}});
    return info;
}

const TypeInfo& Reflect<LightType>::info() {
    // `Area` has no lower-case alias; it is reached through the variant-name match.
    static const TypeInfo info =
        unit_enum<LightType>("LightType", {"Point", "Directional", "Ambient", "Spot", "Area"},
                             {{"point", 0}, {"directional", 1}, {"ambient", 2}, {"spot", 3}});
    return info;
}

const TypeInfo& Reflect<AudioSourceType>::info() {
    // Two aliases share index 0, so both "soundeffect" and "sound_effect" reach SoundEffect.
    static const TypeInfo info = unit_enum<AudioSourceType>(
        "AudioSourceType", {"SoundEffect", "Music", "Ambient"},
        {{"soundeffect", 0}, {"sound_effect", 0}, {"music", 1}, {"ambient", 2}});
    return info;
}

const TypeInfo& Reflect<PhysicsJointType>::info() {
    static const TypeInfo info = unit_enum<PhysicsJointType>(
        "PhysicsJointType", {"Fixed", "Hinge", "Ball", "Prismatic", "Spring", "Rope"},
        {{"fixed", 0}, {"hinge", 1}, {"ball", 2}, {"prismatic", 3}, {"spring", 4}, {"rope", 5}});
    return info;
}

const TypeInfo& Reflect<ConstraintType>::info() {
    static const TypeInfo info = unit_enum<ConstraintType>(
        "ConstraintType", {"Position", "Rotation", "Scale", "LookAt", "Parent", "Aim"},
        {{"position", 0}, {"rotation", 1}, {"scale", 2}, {"lookat", 3}, {"parent", 4}, {"aim", 5}});
    return info;
}

const TypeInfo& Reflect<CollisionDetectionMode>::info() {
    static const TypeInfo info = unit_enum<CollisionDetectionMode>(
        "CollisionDetectionMode", {"Discrete", "Continuous", "ContinuousSpeculative"},
        {{"discrete", 0}, {"continuous", 1}, {"continuousspeculative", 2}});
    return info;
}

const TypeInfo& Reflect<ColliderShape>::info() {
    static const TypeInfo info = unit_enum<ColliderShape>(
        "ColliderShape", {"Box", "Sphere", "Capsule", "Mesh", "Convex", "Compound", "Heightfield"},
        {{"box", 0},
         {"sphere", 1},
         {"capsule", 2},
         {"mesh", 3},
         {"convex", 4},
         {"compound", 5},
         {"heightfield", 6}});
    return info;
}

namespace types {

// The returned view points into the static description, so it does not depend on any object of the
// caller.
std::string_view kind_name(ColliderShape shape) {
    // Read from the reflected variants so the names are written once, where the VFS and
    // scripts read them.
    const auto& variants = Reflect<ColliderShape>::info().variants;
    const auto index = static_cast<size_t>(shape);
    // Relies on the enumerators being numbered in the order the variants are listed. A value
    // outside the list falls back to the first entry: 9 is not below the 7 variants, so the result
    // is "Box".
    return variants[index < variants.size() ? index : 0].name;
}

}  // namespace types

const TypeInfo& Reflect<CompoundChild>::info() {
    // with_default lets a CompoundChild be built from a source that lacks some fields; the absent
    // ones keep their default values.
    static const TypeInfo info = StructBuilder<CompoundChild>("vorn_reflect::types::CompoundChild")
                                     .field<&CompoundChild::offset>("offset")
                                     .field<&CompoundChild::half_extents>("half_extents")
                                     .with_default()
                                     .build();
    return info;
}

}  // namespace vorn::reflect
