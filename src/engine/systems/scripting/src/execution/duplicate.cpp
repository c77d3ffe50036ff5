/*
 * Copies an entity in two steps: its components are read into a DuplicateRecord, and the finished
 * record is later turned into mutation commands. Between the two, build_duplicate_plan fills in
 * the new id, the parent and the root's name, so commands must not be derived from a freshly read
 * record. The second step does not touch the world; it works from the record, the overrides and
 * the map of old to new ids.
 */
#include "execution/duplicate.hpp"

#include <algorithm>

#include <vorn_components/hierarchy.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_components/scripting.hpp>

#include "execution/world_support.hpp"
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/commands/materials.hpp>
#include <vorn_scripting/commands/transform.hpp>

namespace vorn::engine::detail {

namespace identity = components::identity;
namespace transform = components::transform;
namespace hierarchy = components::hierarchy;
namespace rendering = components::rendering;

// A component the entity lacks leaves its optional field empty. The new id, parent and root flag
// are not set here, because they depend on the whole hierarchy.
DuplicateRecord read_duplicate_record(ecs::World& world, ecs::Entity entity,
                                      const std::string& old_id) {
    DuplicateRecord record;
    record.old_id = old_id;
    const auto* name = world.get<identity::Name>(entity);
    // The fallback also feeds the root's default name, so an unnamed source is copied as "Entity
    // (copy)".
    record.name = name ? name->name : "Entity";
    if (const auto* transform = world.get<transform::Transform>(entity))
        record.transform = *transform;
    record.hidden = world.has<hierarchy::Hidden>(entity);
    if (const auto* attributes = world.get<components::scripting::Attributes>(entity)) {
        for (const auto& [key, value] : attributes->data)
            record.attributes.emplace_back(key, value.get());
        // Sorting by key fixes the order of the attribute commands, whatever order the container
        // iterates in.
        std::sort(record.attributes.begin(), record.attributes.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    if (const auto* components = world.get<components::scripting::ScriptComponents>(entity)) {
        for (const auto& entry : components->instances) {
            DuplicateComponent copy{entry.type_name, entry.instance_name, std::nullopt};
            // Data stays unset when the entry has none, which keeps "no data" apart from a JSON
            // null.
            if (entry.init_data) copy.data = entry.init_data->get();
            record.script_components.push_back(std::move(copy));
        }
    }
    // These two values live in the runtime under the old id, not in a component, and stay empty
    // without a runtime.
    if (auto* runtime = runtime_of(world)) {
        record.participation = runtime->entity_participation(old_id);
        record.network_scope = runtime->entity_network_scope(old_id);
    }
    if (const auto* layer = world.get<rendering::RenderLayer>(entity))
        record.render_layer = layer->mask;
    if (const auto* material = world.get<rendering::MaterialRef>(entity))
        record.material = material->id;
    if (const auto* values = world.get<rendering::MaterialOverride>(entity))
        record.material_override = *values;
    return record;
}

// Splits the four-part colour: {1, 0.5, 0, 0.25} becomes colour (1, 0.5, 0) with alpha 0.25.
scripting::EntityMaterialSet material_override_command(const std::string& entity,
                                                       const rendering::MaterialOverride& values) {
    scripting::EntityMaterialSet set;
    set.entity = entity;
    set.color = scripting::MutationVec3{values.color[0], values.color[1], values.color[2]};
    set.alpha = values.color[3];
    set.roughness = values.roughness;
    set.metallic = values.metallic;
    set.emissive = values.emissive;
    return set;
}

// The spawn comes first because the commands after it address the entity by its new id. The ids
// map covers the whole hierarchy, so a value can be remapped to an entity whose own record comes
// later.
std::vector<scripting::ScriptMutationCommand> duplicate_record_commands(
    const DuplicateRecord& record, const scripting::EntityDuplicate& command,
    const std::map<std::string, std::string>& ids) {
    std::vector<scripting::ScriptMutationCommand> out;
    scripting::EntitySpawn spawn;
    spawn.name = record.name;
    spawn.id = record.new_id;
    spawn.parent = record.parent;
    spawn.hidden = record.hidden;
    // Set for each copy, since the record holds no active state of the source.
    spawn.active = true;
    out.emplace_back(std::move(spawn));
    if (record.transform) {
        const auto& t = *record.transform;
        out.emplace_back(scripting::TransformSetPosition{
            record.new_id, {t.translation.x, t.translation.y, t.translation.z}});
        out.emplace_back(scripting::TransformSetRotation{
            record.new_id, {t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w}});
        out.emplace_back(
            scripting::TransformSetScale{record.new_id, {t.scale.x, t.scale.y, t.scale.z}});
    }
    for (const auto& [key, value] : record.attributes) {
        out.emplace_back(scripting::EntityAttributeSet{
            record.new_id, key, vorn::reflect::JsonValue(remap_entity_ids(value, ids))});
    }
    for (const auto& component : record.script_components) {
        scripting::ScriptComponentAdd add;
        add.entity = record.new_id;
        add.type = component.component_type;
        add.instance_name = component.instance_name;
        // Overrides name the source entity by its old id, and the first match wins. Instance names
        // are compared as optionals, so an override without a name matches only a component
        // without one.
        const scripting::DuplicateOverride* override_value = nullptr;
        for (const auto& o : command.overrides) {
            if (o.entity_id == record.old_id && o.component_type == component.component_type &&
                o.instance_name == component.instance_name) {
                override_value = &o;
                break;
            }
        }
        // An override replaces the copied data as a whole, with no merging of fields. With
        // neither, the add command carries no data.
        if (override_value) {
            add.data = vorn::reflect::JsonValue(remap_entity_ids(override_value->value.get(), ids));
        } else if (component.data) {
            add.data = vorn::reflect::JsonValue(remap_entity_ids(*component.data, ids));
        }
        out.emplace_back(std::move(add));
    }
    // Only the material assignment is emitted here. The record's participation, network scope,
    // render layer and material override produce no command in this function.
    if (record.material)
        out.emplace_back(scripting::MaterialApply{*record.material, record.new_id});
    return out;
}

}  // namespace vorn::engine::detail
