/*
 * Registers the engine's built-in component types with one ECS world and with the reflection
 * registry, then passes on the resulting name lists. The work runs in a fixed order: reflected
 * types first, then the components known to both registry and world, then the components known to
 * the world alone, and last the names gathered from the registry. Each registry call also carries
 * a flag that says whether the component counts as insertable. The world and the registry are both
 * changed in place, and nothing is returned.
 */
#include "vorn_components/registration.hpp"

#include <vorn_audio/components.hpp>

#include "vorn_components/anim_graph.hpp"
#include "vorn_components/animation.hpp"
#include "vorn_components/camera.hpp"
#include "vorn_components/data_request.hpp"
#include "vorn_components/hierarchy.hpp"
#include "vorn_components/identity.hpp"
#include "vorn_components/inventory.hpp"
#include "vorn_components/physics.hpp"
#include "vorn_components/rendering.hpp"
#include "vorn_components/scripting.hpp"
#include "vorn_components/sync.hpp"
#include "vorn_components/tool.hpp"
#include "vorn_components/transform.hpp"
#include "vorn_components/ui_theme.hpp"

namespace vorn::engine::components {

// The caller keeps ownership of both arguments. Component types meant to be found by name belong
// in the calls through the registry, while the direct world calls near the end never touch the
// registry.
void register_engine_components(ecs::World& world, vorn::reflect::ReflectRegistry& registry) {
    // The type registry is filled before any component is registered, so the type descriptions are
    // already there when the component calls start.
    vorn::reflect::register_automatic(registry.type_registry);

    // The two constants only give the boolean argument a readable name at each call. A component
    // marked with the second one is still registered with the registry and the world; it just
    // isn't flagged as insertable.
    constexpr bool insertable = true;
    constexpr bool removable_only = false;
    auto& r = registry;

    // In the engine's table order: only the world's component ids depend on it.
    r.register_native_component<ecs::Transform>(world, removable_only);
    // Position in this sequence matters even though each call stands alone: a line added in the
    // middle shifts the world ids of the components registered after it.
    r.register_native_component<transform::PreviousTransform>(world, removable_only);
    r.register_native_component<transform::Velocity>(world, removable_only);
    r.register_native_component<transform::ObjectTransform>(world, removable_only);
    // The flag is chosen per component, not per group: this is the one transform type here marked
    // insertable, while its neighbours are not.
    r.register_native_component<transform::VizTransform>(world, insertable);
    r.register_native_component<transform::LocalBounds>(world, removable_only);

    // Being described by reflection doesn't make a type a component. MeshTransformSlot has a
    // description beside these rendering types, yet it gets no call in this function.
    r.register_native_component<rendering::TextureRef>(world, removable_only);
    r.register_native_component<rendering::MaterialRef>(world, insertable);
    r.register_native_component<rendering::MaterialOverride>(world, insertable);
    r.register_native_component<rendering::BaseColor>(world, removable_only);
    r.register_native_component<rendering::Visible>(world, insertable);
    r.register_native_component<rendering::Highlight>(world, removable_only);
    r.register_native_component<rendering::EntityVisuals>(world, insertable);
    r.register_native_component<rendering::RenderLayer>(world, insertable);
    r.register_native_component<rendering::VisibilityRange>(world, insertable);
    r.register_native_component<rendering::MeshInstance>(world, insertable);
    r.register_native_component<rendering::Tessellation>(world, insertable);
    r.register_native_component<rendering::Light>(world, insertable);
    r.register_native_component<rendering::Sky>(world, insertable);
    r.register_native_component<rendering::TextInstance>(world, insertable);
    r.register_native_component<rendering::UiWidget>(world, insertable);

    r.register_native_component<physics::Physics>(world, insertable);
    r.register_native_component<physics::Collider>(world, insertable);
    r.register_native_component<physics::Grounded>(world, insertable);
    r.register_native_component<physics::PhysicsJoint>(world, insertable);
    r.register_native_component<physics::CollisionGroups>(world, insertable);
    r.register_native_component<physics::TransformConstraints>(world, insertable);
    r.register_native_component<physics::WheelCollider>(world, insertable);
    r.register_native_component<sync::SyncEntity>(world, insertable);
    r.register_native_component<sync::SyncExclude>(world, insertable);
    r.register_native_component<vorn::audio::components::AudioSource>(world, insertable);
    r.register_native_component<vorn::audio::components::AudioListener>(world, insertable);
    r.register_native_component<camera::Camera>(world, insertable);
    r.register_native_component<camera::CameraData>(world, insertable);

    r.register_native_component<identity::EntityId>(world, removable_only);
    r.register_native_component<identity::Name>(world, insertable);
    r.register_native_component<identity::Tags>(world, removable_only);
    // The parent and child links come from the ecs namespace and are both marked as not
    // insertable, unlike the Active, Temporary and Hidden markers that follow.
    r.register_native_component<ecs::ChildOf>(world, removable_only);
    r.register_native_component<ecs::Children>(world, removable_only);
    r.register_native_component<hierarchy::Active>(world, insertable);
    r.register_native_component<hierarchy::Temporary>(world, insertable);
    r.register_native_component<hierarchy::Hidden>(world, insertable);
    r.register_native_component<identity::PlayerOwned>(world, insertable);
    r.register_native_component<identity::MarkedForDeletion>(world, insertable);

    r.register_native_component<animation::AnimationPlayerComponent>(world, removable_only);
    r.register_native_component<animation::ActiveAnimation>(world, removable_only);
    r.register_native_component<animation::AnimationBlend>(world, removable_only);
    r.register_native_component<animation::BoneAttachment>(world, removable_only);
    r.register_native_component<animation::Skeleton>(world, insertable);
    r.register_native_component<animation::RetargetProfile>(world, insertable);
    r.register_native_component<anim_graph::AnimGraphComponent>(world, insertable);
    r.register_native_component<scripting::EntityHooks>(world, removable_only);

    // World components that are not reachable by name.
    world.register_component<identity::StreamedWorldObject>();
    // These calls take no registry and no flag, so the types get a component id in this world but
    // add nothing to the name lists collected below. Several of them, such as ScriptComponents,
    // still have a reflected type description.
    world.register_component<identity::SceneOwner>();
    world.register_component<identity::LocalPlayerIdentity>();
    world.register_component<inventory::Inventory>();
    world.register_component<scripting::LuaComponent>();
    world.register_component<scripting::ScriptComponents>();
    world.register_component<scripting::ScriptBehavior>();
    world.register_component<scripting::Attributes>();
    world.register_component<scripting::LuaComponents>();

    // Both lists are read from the registry, so this has to follow the last registry call; a
    // component registered after it would be absent from them.
    vorn::reflect::add_native_component_names(registry.collect_registered_names());
    vorn::reflect::add_native_insertable_names(registry.collect_insertable_names());
}

}  // namespace vorn::engine::components
