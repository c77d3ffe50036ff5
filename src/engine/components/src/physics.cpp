/*
 * Builds the reflection records for the physics components, from bodies and colliders to joints,
 * constraints and wheels. Each info() runs its builder chain once, stores the result in a local
 * static and returns a reference to it. Across the chains, handles and entity references go
 * through runtime_only, while settings, and also some state such as the interpolation poses, are
 * ordinary fields. The registration lines at the end then cover each described type.
 */
#include "vorn_components/physics.hpp"

#include <vorn_reflect/record.hpp>
#include <vorn_reflect/registry.hpp>

using namespace vorn::engine::components::physics;
using vorn::reflect::StructBuilder;
using vorn::reflect::TypeInfo;

// Joined to the following literal at compile time: PHYSICS_PATH "Grounded" yields
// "vorn::engine::components::physics::Grounded". Without the trailing colons the type name would
// run into the namespace name. Changing this one line renames the path of every type described
// below.
#define PHYSICS_PATH "vorn::engine::components::physics::"

const TypeInfo& vorn::reflect::Reflect<Physics>::info() {
    // Rotation and translation locks are six separate entries, one per axis, not a nested
    // AxisMask. handle is the only member kept apart through runtime_only, so the thirteen others
    // are what the record offers as ordinary fields.
    static const TypeInfo info = StructBuilder<Physics>(PHYSICS_PATH "Physics")
                                     .field<&Physics::body_type>("body_type")
                                     .field<&Physics::gravity_scale>("gravity_scale")
                                     .field<&Physics::mass>("mass")
                                     .field<&Physics::linear_damping>("linear_damping")
                                     .field<&Physics::angular_damping>("angular_damping")
                                     .field<&Physics::ccd>("ccd")
                                     .field<&Physics::interpolation>("interpolation")
                                     .field<&Physics::lock_rotation_x>("lock_rotation_x")
                                     .field<&Physics::lock_rotation_y>("lock_rotation_y")
                                     .field<&Physics::lock_rotation_z>("lock_rotation_z")
                                     .field<&Physics::lock_translation_x>("lock_translation_x")
                                     .field<&Physics::lock_translation_y>("lock_translation_y")
                                     .field<&Physics::lock_translation_z>("lock_translation_z")
                                     .runtime_only<&Physics::handle>("handle")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<PhysicsInterpolation>::info() {
    // The previous and current poses and primed are all ordinary fields here, although they sit
    // beside types whose handles are runtime_only. Code that walks the fields of this type will
    // therefore meet all five.
    static const TypeInfo info =
        StructBuilder<PhysicsInterpolation>(PHYSICS_PATH "PhysicsInterpolation")
            .field<&PhysicsInterpolation::previous_position>("previous_position")
            .field<&PhysicsInterpolation::previous_rotation>("previous_rotation")
            .field<&PhysicsInterpolation::current_position>("current_position")
            .field<&PhysicsInterpolation::current_rotation>("current_rotation")
            .field<&PhysicsInterpolation::primed>("primed")
            .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<Grounded>::info() {
    // Both members are listed separately, so reading ground_normal through the record says nothing
    // about is_grounded; a reader that needs both must fetch both.
    static const TypeInfo info = StructBuilder<Grounded>(PHYSICS_PATH "Grounded")
                                     .field<&Grounded::is_grounded>("is_grounded")
                                     .field<&Grounded::ground_normal>("ground_normal")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<MeshPartColliders>::info() {
    // handles is the sole entry and is runtime_only, so the record has no ordinary fields, much
    // like Tags among the identity types.
    static const TypeInfo info = StructBuilder<MeshPartColliders>(PHYSICS_PATH "MeshPartColliders")
                                     .runtime_only<&MeshPartColliders::handles>("handles")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<PhysicsJoint>::info() {
    // The other end of the joint appears twice: connected_entity_id is an ordinary field, while
    // connected_entity is runtime_only along with handle. Keep that split when adding members, so
    // that references valid only in the running world stay out of the ordinary fields.
    static const TypeInfo info =
        StructBuilder<PhysicsJoint>(PHYSICS_PATH "PhysicsJoint")
            .field<&PhysicsJoint::joint_type>("joint_type")
            .field<&PhysicsJoint::connected_entity_id>("connected_entity_id")
            .field<&PhysicsJoint::anchor_self>("anchor_self")
            .field<&PhysicsJoint::anchor_other>("anchor_other")
            .field<&PhysicsJoint::axis>("axis")
            .field<&PhysicsJoint::break_force>("break_force")
            .field<&PhysicsJoint::stiffness>("stiffness")
            .field<&PhysicsJoint::damping>("damping")
            .field<&PhysicsJoint::rest_length>("rest_length")
            .field<&PhysicsJoint::max_distance>("max_distance")
            .runtime_only<&PhysicsJoint::handle>("handle")
            .runtime_only<&PhysicsJoint::connected_entity>("connected_entity")
            .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<CollisionGroups>::info() {
    // membership and filter are registered as two whole values. Any meaning of single bits inside
    // them is not part of the record.
    static const TypeInfo info = StructBuilder<CollisionGroups>(PHYSICS_PATH "CollisionGroups")
                                     .field<&CollisionGroups::membership>("membership")
                                     .field<&CollisionGroups::filter>("filter")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<AxisMask>::info() {
    // x, y and z are named entries, so they are found by name and not by index as the elements of
    // a tuple record are.
    static const TypeInfo info = StructBuilder<AxisMask>(PHYSICS_PATH "AxisMask")
                                     .field<&AxisMask::x>("x")
                                     .field<&AxisMask::y>("y")
                                     .field<&AxisMask::z>("z")
                                     .build();
    return info;
}

// The local alias shortens the member pointers only. It has no effect inside string literals, so
// the path still has to spell out TransformConstraintEntry.
const TypeInfo& vorn::reflect::Reflect<TransformConstraintEntry>::info() {
    using E = TransformConstraintEntry;
    // Follows the same split as PhysicsJoint: target_entity_id is an ordinary field and
    // target_entity is runtime_only. The position, rotation and scale targets are three
    // independent entries, as are axes, offset and weight.
    static const TypeInfo info = StructBuilder<E>(PHYSICS_PATH "TransformConstraintEntry")
                                     .field<&E::constraint_type>("constraint_type")
                                     .field<&E::target_entity_id>("target_entity_id")
                                     .field<&E::target_position>("target_position")
                                     .field<&E::target_rotation>("target_rotation")
                                     .field<&E::target_scale>("target_scale")
                                     .field<&E::axes>("axes")
                                     .field<&E::offset>("offset")
                                     .field<&E::weight>("weight")
                                     .field<&E::enabled>("enabled")
                                     .field<&E::tag>("tag")
                                     .runtime_only<&E::target_entity>("target_entity")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<TransformConstraints>::info() {
    // The chain does not name the type of constraints; the builder receives it through the member
    // pointer. Changes to what a single entry holds belong in the TransformConstraintEntry chain
    // above, not here.
    static const TypeInfo info =
        StructBuilder<TransformConstraints>(PHYSICS_PATH "TransformConstraints")
            .field<&TransformConstraints::constraints>("constraints")
            .build();
    return info;
}

// W stands for WheelCollider inside this function only, so it cannot clash with the alias E used
// above.
const TypeInfo& vorn::reflect::Reflect<WheelCollider>::info() {
    using W = WheelCollider;
    // Values such as compression, is_grounded and hit_point are ordinary fields just like radius
    // or spring_rate; the record draws no line between them. Only prev_steer_angle is
    // runtime_only, whereas steer_angle itself is an ordinary field, so the two are treated
    // differently in spite of their similar names.
    static const TypeInfo info = StructBuilder<W>(PHYSICS_PATH "WheelCollider")
                                     .field<&W::suspension_distance>("suspension_distance")
                                     .field<&W::spring_rate>("spring_rate")
                                     .field<&W::damper_rate>("damper_rate")
                                     .field<&W::target_position>("target_position")
                                     .field<&W::radius>("radius")
                                     .field<&W::width>("width")
                                     .field<&W::motor_torque>("motor_torque")
                                     .field<&W::brake_torque>("brake_torque")
                                     .field<&W::steer_angle>("steer_angle")
                                     .field<&W::forward_friction>("forward_friction")
                                     .field<&W::sideways_friction>("sideways_friction")
                                     .field<&W::rolling_resistance>("rolling_resistance")
                                     .field<&W::is_2d>("is_2d")
                                     .field<&W::compression>("compression")
                                     .field<&W::angular_velocity>("angular_velocity")
                                     .field<&W::is_grounded>("is_grounded")
                                     .field<&W::hit_point>("hit_point")
                                     .field<&W::hit_normal>("hit_normal")
                                     .runtime_only<&W::prev_steer_angle>("prev_steer_angle")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<Collider>::info() {
    // Eleven members are ordinary fields. handle, applied_scale and geometry_pending are
    // runtime_only, so code that copies a collider field by field should not count on those three
    // being carried over. heights, heightfield_extent and mesh_guid are listed for every collider,
    // since the record is per type and cannot vary with the value of shape.
    static const TypeInfo info = StructBuilder<Collider>(PHYSICS_PATH "Collider")
                                     .field<&Collider::shape>("shape")
                                     .field<&Collider::size>("size")
                                     .field<&Collider::explicit_size>("explicit_size")
                                     .field<&Collider::is_trigger>("is_trigger")
                                     .field<&Collider::friction>("friction")
                                     .field<&Collider::restitution>("restitution")
                                     .field<&Collider::name>("name")
                                     .field<&Collider::children>("children")
                                     .field<&Collider::heights>("heights")
                                     .field<&Collider::heightfield_extent>("heightfield_extent")
                                     .field<&Collider::mesh_guid>("mesh_guid")
                                     .runtime_only<&Collider::handle>("handle")
                                     .runtime_only<&Collider::applied_scale>("applied_scale")
                                     .runtime_only<&Collider::geometry_pending>("geometry_pending")
                                     .build();
    return info;
}

// A new component needs a line here as well as its info() definition. The short names resolve
// through the using directive at the top, so a type from another namespace would first have to be
// brought into scope.
VORN_REFLECT_AUTO_REGISTER(Physics, Physics)
VORN_REFLECT_AUTO_REGISTER(PhysicsInterpolation, PhysicsInterpolation)
VORN_REFLECT_AUTO_REGISTER(Grounded, Grounded)
VORN_REFLECT_AUTO_REGISTER(MeshPartColliders, MeshPartColliders)
VORN_REFLECT_AUTO_REGISTER(PhysicsJoint, PhysicsJoint)
VORN_REFLECT_AUTO_REGISTER(CollisionGroups, CollisionGroups)
VORN_REFLECT_AUTO_REGISTER(AxisMask, AxisMask)
VORN_REFLECT_AUTO_REGISTER(TransformConstraintEntry, TransformConstraintEntry)
VORN_REFLECT_AUTO_REGISTER(TransformConstraints, TransformConstraints)
VORN_REFLECT_AUTO_REGISTER(WheelCollider, WheelCollider)
VORN_REFLECT_AUTO_REGISTER(Collider, Collider)
