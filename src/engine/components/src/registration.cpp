#include "vorn_components/registration.h"

#include "vorn_components/anim_graph.h"
#include "vorn_components/animation.h"
#include "vorn_components/camera.h"
#include "vorn_components/data_request.h"
#include "vorn_components/hierarchy.h"
#include "vorn_components/identity.h"
#include "vorn_components/inventory.h"
#include "vorn_components/physics.h"
#include "vorn_components/rendering.h"
#include "vorn_components/scripting.h"
#include "vorn_components/sync.h"
#include "vorn_components/tool.h"
#include "vorn_components/transform.h"
#include "vorn_components/ui_theme.h"

namespace vorn::engine::components {

void register_engine_components(ecs::World& world, vorn_reflect::ReflectRegistry& registry) {
  vorn_reflect::register_automatic(registry.type_registry);

  constexpr bool insertable = true;
  constexpr bool removable_only = false;
  auto& r = registry;

  // In the engine's table order: only the world's component ids depend on it.
  r.enter<ecs::Transform>(world, removable_only);
  r.enter<transform::PreviousTransform>(world, removable_only);
  r.enter<transform::Velocity>(world, removable_only);
  r.enter<transform::ObjectTransform>(world, removable_only);
  r.enter<transform::VizTransform>(world, insertable);
  r.enter<transform::LocalBounds>(world, removable_only);

  r.enter<rendering::TextureRef>(world, removable_only);
  r.enter<rendering::MaterialRef>(world, insertable);
  r.enter<rendering::MaterialOverride>(world, insertable);
  r.enter<rendering::BaseColor>(world, removable_only);
  r.enter<rendering::Visible>(world, insertable);
  r.enter<rendering::Highlight>(world, removable_only);
  r.enter<rendering::EntityVisuals>(world, insertable);
  r.enter<rendering::RenderLayer>(world, insertable);
  r.enter<rendering::VisibilityRange>(world, insertable);
  r.enter<rendering::MeshInstance>(world, insertable);
  r.enter<rendering::Tessellation>(world, insertable);
  r.enter<rendering::Light>(world, insertable);
  r.enter<rendering::Sky>(world, insertable);
  r.enter<rendering::TextInstance>(world, insertable);
  r.enter<rendering::UiWidget>(world, insertable);

  r.enter<physics::Physics>(world, insertable);
  r.enter<physics::Collider>(world, insertable);
  r.enter<physics::Grounded>(world, insertable);
  r.enter<physics::PhysicsJoint>(world, insertable);
  r.enter<physics::CollisionGroups>(world, insertable);
  r.enter<physics::TransformConstraints>(world, insertable);
  r.enter<physics::WheelCollider>(world, insertable);
  r.enter<sync::SyncEntity>(world, insertable);
  r.enter<sync::SyncExclude>(world, insertable);
  r.enter<camera::Camera>(world, insertable);
  r.enter<camera::CameraData>(world, insertable);

  r.enter<identity::EntityId>(world, removable_only);
  r.enter<identity::Name>(world, insertable);
  r.enter<identity::Tags>(world, removable_only);
  r.enter<ecs::ChildOf>(world, removable_only);
  r.enter<ecs::Children>(world, removable_only);
  r.enter<hierarchy::Active>(world, insertable);
  r.enter<hierarchy::Temporary>(world, insertable);
  r.enter<hierarchy::Hidden>(world, insertable);
  r.enter<identity::PlayerOwned>(world, insertable);
  r.enter<identity::MarkedForDeletion>(world, insertable);

  r.enter<animation::AnimationPlayerComponent>(world, removable_only);
  r.enter<animation::ActiveAnimation>(world, removable_only);
  r.enter<animation::AnimationBlend>(world, removable_only);
  r.enter<animation::BoneAttachment>(world, removable_only);
  r.enter<animation::Skeleton>(world, insertable);
  r.enter<animation::RetargetProfile>(world, insertable);
  r.enter<anim_graph::AnimGraphComponent>(world, insertable);
  r.enter<scripting::EntityHooks>(world, removable_only);

  // World components that are not reachable by name.
  world.register_component<identity::StreamedWorldObject>();
  world.register_component<identity::SceneOwner>();
  world.register_component<identity::LocalPlayerIdentity>();
  world.register_component<inventory::Inventory>();
  world.register_component<scripting::LuaComponent>();
  world.register_component<scripting::ScriptComponents>();
  world.register_component<scripting::ScriptBehavior>();
  world.register_component<scripting::Attributes>();
  world.register_component<scripting::LuaComponents>();

  vorn_reflect::add_native_component_names(registry.collect_registered_names());
  vorn_reflect::add_native_insertable_names(registry.collect_insertable_names());
}

}  // namespace vorn::engine::components
