#pragma once

#include <optional>
#include <string_view>

#include <ecs/world.hpp>
#include <vorn_engine/physics_world.hpp>

namespace vorn::engine {

// The engine's body type for a text, lower-cased but not trimmed.
std::optional<RigidBodyType> engine_body_type(std::string_view text);
// The Physics component's handle, else the body created on demand for the entity.
std::optional<RigidBodyHandle> entity_body_handle(ecs::World& world, ecs::Entity entity);

namespace detail {
// Logs once per entity id (until 1024 ids were warned about) that a physics write found no body.
void warn_no_rigid_body(std::string_view entity_id, std::string_view operation);
}  // namespace detail

}  // namespace vorn::engine
