/*
 * Turns a script's material values into the override an entity carries and into a registered
 * material of its own. A command is first merged over the entity's current override, and the
 * merged, limited values are then written both to the component and to the material, so the two
 * agree on the fields the command named. In the other direction, a registered material is resolved
 * and read back as a complete set of override values, with defaults for what it lacks.
 */
#include "execution/materials.hpp"

#include <algorithm>

#include <vorn_engine/world_resources.hpp>

namespace vorn::engine::detail {

namespace {

namespace rendering = components::rendering;

float unit_clamp(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}
// Not-a-number emission would poison the lighting; it reads as none.
float non_negative(float v) {
    return v > 0.0f ? v : 0.0f;
}

}  // namespace

rendering::MaterialOverride entity_material_override(const ecs::World& world, ecs::Entity entity,
                                                     const scripting::EntityMaterialSet& c) {
    rendering::MaterialOverride values;
    if (const auto* current = world.get<rendering::MaterialOverride>(entity)) values = *current;
    // A colour given without alpha is written as opaque, whatever alpha the entity had before.
    // Fields the command leaves out keep their current values.
    if (c.color) values.color = {c.color->x, c.color->y, c.color->z, c.alpha.value_or(1.0f)};
    if (c.roughness) values.roughness = unit_clamp(*c.roughness);
    if (c.metallic) values.metallic = unit_clamp(*c.metallic);
    if (c.emissive) values.emissive = non_negative(*c.emissive);
    return values;
}

std::string apply_entity_material_set(ecs::World& world, ecs::Entity entity,
                                      const scripting::EntityMaterialSet& c) {
    const rendering::MaterialOverride values = entity_material_override(world, entity, c);
    (void)world.insert(entity, values);
    std::string name = write_entity_material(world, values, c);
    (void)world.insert(entity, rendering::MaterialRef{name});
    return name;
}

std::string write_entity_material(ecs::World& world, const rendering::MaterialOverride& values,
                                  const scripting::EntityMaterialSet& c) {
    // The name depends only on the entity's id, so later commands for the same entity find and
    // change the same material.
    std::string name = "__entity_" + c.entity;
    if (auto* registry = world.resource_mut<MaterialRegistryResource>()) {
        ScriptMaterial* material = registry->get(name);
        if (!material) {
            ScriptMaterial fresh;
            fresh.name = name;
            (void)registry->register_material(std::move(fresh));
            // The fresh material was moved into the registry, so it is fetched again to write to
            // the registered one. The check below covers a registration that did not take.
            material = registry->get(name);
        }
        if (material) {
            // The command decides which properties are written, but the numbers come from the
            // merged values: a roughness of 1.7 is stored as 1 here as in the override.
            if (c.color)
                material->set_property(
                    "base_color", MaterialPropertyValue::vec4(values.color[0], values.color[1],
                                                              values.color[2], values.color[3]));
            if (c.roughness)
                material->set_property("roughness",
                                       MaterialPropertyValue::number(values.roughness));
            if (c.metallic)
                material->set_property("metallic", MaterialPropertyValue::number(values.metallic));
            if (c.emissive)
                material->set_property("emissive", MaterialPropertyValue::number(values.emissive));
            material->properties_changed = true;
        }
    }
    return name;
}

std::variant<rendering::MaterialOverride, std::string> material_apply_values(
    ecs::World& world, const std::string& material) {
    const auto* registry = world.resource<MaterialRegistryResource>();
    if (!registry) return std::string("material registry unavailable");
    auto resolved = registry->resolve(material);
    if (auto* error = std::get_if<std::string>(&resolved)) return std::move(*error);
    const auto& definition = std::get<ScriptMaterial>(resolved);
    // A property of another kind than the one asked for counts as missing, so the default set
    // before each lookup stays.
    const auto property = [&](const char* key, std::uint8_t kind) -> const MaterialPropertyValue* {
        auto it = definition.properties.find(key);
        return it != definition.properties.end() && it->second.kind == kind ? &it->second : nullptr;
    };
    rendering::MaterialOverride values;
    values.color = {1, 1, 1, 1};
    if (const auto* color = property("base_color", 3)) values.color = color->values;
    values.roughness = 0.5f;
    if (const auto* roughness = property("roughness", 0))
        values.roughness = unit_clamp(roughness->values[0]);
    values.metallic = 0.0f;
    if (const auto* metallic = property("metallic", 0))
        values.metallic = unit_clamp(metallic->values[0]);
    values.emissive = 0.0f;
    if (const auto* emissive = property("emissive_intensity", 0))
        values.emissive = non_negative(emissive->values[0]);
    // A texture reference that stands for a solid colour replaces the base colour, alpha included.
    // The first such slot in the container's order wins; other textures leave the colour alone.
    for (const auto& [slot, reference] : definition.textures) {
        if (auto solid = solid_color_of_texture_reference(reference)) {
            values.color = *solid;
            break;
        }
    }
    return values;
}

}  // namespace vorn::engine::detail
