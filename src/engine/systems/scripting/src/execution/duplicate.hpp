#pragma once
// The duplication plan: one record per entity of the copied hierarchy, built before anything
// is applied, then turned into derived commands by either applier.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <ecs/world.hpp>
#include <nlohmann/json.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_scripting/mutation.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/commands/materials.hpp>

#include "execution/world_support.hpp"

namespace vorn::engine::detail {

struct DuplicateComponent {
    std::string component_type;
    std::optional<std::string> instance_name;
    std::optional<nlohmann::json> data;
};

struct DuplicateRecord {
    std::string old_id;
    std::string new_id;
    std::string name;
    std::optional<components::transform::Transform> transform;
    std::optional<std::string> parent;
    bool hidden = false;
    bool is_root = false;
    std::vector<std::pair<std::string, nlohmann::json>> attributes;
    std::vector<DuplicateComponent> script_components;
    std::optional<std::string> participation;
    std::optional<std::string> network_scope;
    std::optional<std::uint32_t> render_layer;
    std::optional<std::string> material;
    std::optional<components::rendering::MaterialOverride> material_override;
};

struct DuplicatePlan {
    std::map<std::string, std::string> id_map;
    std::vector<DuplicateRecord> records;
    std::size_t hierarchy_size = 0;
};

// `ids` lists the hierarchy, parents before children, the source first; `resolve` maps an
// id to a live entity.
template <class Resolve>
DuplicatePlan build_duplicate_plan(ecs::World& world, const scripting::EntityDuplicate& command,
                                   const std::vector<std::string>& ids, Resolve&& resolve);

// The derived commands of one record, in order: spawn, transform, attributes, script
// components (with overrides applied), the material assignment.
std::vector<scripting::ScriptMutationCommand> duplicate_record_commands(
    const DuplicateRecord& record, const scripting::EntityDuplicate& command,
    const std::map<std::string, std::string>& ids);

DuplicateRecord read_duplicate_record(ecs::World& world, ecs::Entity entity,
                                      const std::string& old_id);

// The router's form of a copied MaterialOverride.
scripting::EntityMaterialSet material_override_command(
    const std::string& entity, const components::rendering::MaterialOverride& values);

template <class Resolve>
DuplicatePlan build_duplicate_plan(ecs::World& world, const scripting::EntityDuplicate& command,
                                   const std::vector<std::string>& ids, Resolve&& resolve) {
    DuplicatePlan plan;
    plan.hierarchy_size = ids.size();
    for (const auto& id : ids)
        plan.id_map[id] = id == command.source_id ? command.new_id : new_entity_id();
    for (const auto& id : ids) {
        auto entity = resolve(id);
        if (!entity) continue;
        DuplicateRecord record = read_duplicate_record(world, *entity, id);
        record.new_id = plan.id_map[id];
        record.is_root = id == command.source_id;
        std::optional<std::string> parent_id;
        if (auto parent = world.parent_of(*entity)) parent_id = entity_id_of(world, *parent);
        if (record.is_root) {
            record.name = command.new_name ? *command.new_name : record.name + " (copy)";
            record.parent = parent_id;
        } else if (parent_id) {
            auto mapped = plan.id_map.find(*parent_id);
            record.parent = mapped == plan.id_map.end() ? parent_id : std::optional(mapped->second);
        }
        plan.records.push_back(std::move(record));
    }
    return plan;
}

}  // namespace vorn::engine::detail
