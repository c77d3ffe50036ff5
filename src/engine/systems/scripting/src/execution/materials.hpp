#pragma once
// The per-entity material writes both appliers share: the entity's own material built from
// override values, and the override a registered material gives an entity it is applied to.

#include <optional>
#include <string>
#include <variant>

#include <ecs/world.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_scripting/mutation.hpp>
#include <vorn_scripting/commands/materials.hpp>

namespace vorn::engine::detail {

// The entity's MaterialOverride with the present fields of the command written over it (or
// over the values a new override starts from), clamped as the renderer expects.
components::rendering::MaterialOverride entity_material_override(
    const ecs::World& world, ecs::Entity entity, const scripting::EntityMaterialSet& command);

// Inserts the override, writes the present values into the entity's own material
// "__entity_<id>" (registered on first use when the world has a material registry) and
// names that material in the entity's MaterialRef. Returns the material name.
std::string apply_entity_material_set(ecs::World& world, ecs::Entity entity,
                                      const scripting::EntityMaterialSet& command);
// The registry half of the above: the material's name after its values were written.
std::string write_entity_material(ecs::World& world,
                                  const components::rendering::MaterialOverride& values,
                                  const scripting::EntityMaterialSet& command);

// The override values of a registered material resolved through its parents, or the error
// text of the resolution. Without a registry the error is "material registry unavailable".
std::variant<components::rendering::MaterialOverride, std::string> material_apply_values(
    ecs::World& world, const std::string& material);

}  // namespace vorn::engine::detail
