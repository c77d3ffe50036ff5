#pragma once
// Reflection of the entity-component framework's own types: the entity handle (an opaque
// leaf, read out as "<ecs::Entity>"), the local transform and the two sides of the
// hierarchy. The engine enters the three components by short name beside its own.

#include <ecs/entity.hpp>
#include <ecs/hierarchy.hpp>
#include <ecs/transform.hpp>

#include "vorn_reflect/type_info.hpp"

VORN_REFLECT_DECLARE(ecs::Entity);
VORN_REFLECT_DECLARE(ecs::Transform);
VORN_REFLECT_DECLARE(ecs::ChildOf);
VORN_REFLECT_DECLARE(ecs::Children);
