#pragma once
// Arms shared by the immediate applier and the router's deferred steps.

#include <string_view>
#include <vector>

#include <ecs/world.hpp>
#include <glm/gtc/quaternion.hpp>
#include <nlohmann/json.hpp>
#include <vorn_components/physics.hpp>
#include <vorn_scripting/component_registry.hpp>
#include <vorn_scripting/mutation.hpp>
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/entity.hpp>

namespace vorn::engine::detail {

// q(axis, angle) with the axis normalised; a zero axis gives no turn.
glm::quat axis_angle(const scripting::MutationVec3& axis, float angle);

// Compound children from a "children" array: objects only, each with "offset" and
// "half_extents" objects of numeric x, y, z (anything else reads as 0).
std::vector<components::physics::CompoundChild> compound_children_from_json(
    const nlohmann::json& children);

void log_duplicate_spawn(std::string_view name, std::string_view id);

void register_component_type(scripting::ComponentRegistry& registry,
                             const scripting::ComponentTypeRegister& command);

// The owning scene of a new instance: the entity's SceneOwner, else the root layer.
std::optional<std::string> instance_scene(ecs::World& world, std::optional<ecs::Entity> entity);

// Adds a ScriptComponents row (inserting the component when absent); a row with the same
// instance id already there keeps its data.
void attach_script_component_row(ecs::World& world, ecs::Entity entity, std::string type,
                                 std::string instance_id, std::optional<std::string> instance_name,
                                 std::optional<vorn::reflect::JsonValue> data);
// Removes the first row matching (type, instance name); false when none.
bool remove_script_component_row(ecs::World& world, ecs::Entity entity, std::string_view type,
                                 std::optional<std::string_view> instance_name);

// False for a type that is not a registered component type: the router takes those.
bool apply_entity_component_add(ecs::World& world, const scripting::EntityComponentAdd& command);
bool apply_script_component_add_now(ecs::World& world,
                                    const scripting::ScriptComponentAdd& command);
bool apply_script_component_add_ecs_only_now(ecs::World& world,
                                             const scripting::ScriptComponentAddEcsOnly& command);
void apply_script_component_remove(ecs::World& world,
                                   const scripting::ScriptComponentRemove& command);
void apply_script_component_set_enabled(ecs::World& world,
                                        const scripting::ScriptComponentSetEnabled& command);

// An instance's own report replaces the one it made before; what the engine recorded for
// the same instance stays.
void report_component_error(ecs::World& world, ecs::Entity entity,
                            const scripting::ComponentErrorReport& command);
// Drops what the instance reported itself; the entity loses ComponentErrors once nothing is left.
void clear_reported_component_errors(ecs::World& world, ecs::Entity entity,
                                     std::string_view instance_id);

}  // namespace vorn::engine::detail
