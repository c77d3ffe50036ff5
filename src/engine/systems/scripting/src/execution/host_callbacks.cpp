// The host callbacks scripts reach the world through outside the tables: the rows of the
// script entity cache and the immediate spawn.

#include <cmath>

#include <fmt/format.h>
#include <ecs/hierarchy.hpp>
#include <ecs/query.hpp>
#include <nlohmann/json.hpp>
#include <vorn_components/hierarchy.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_components/tool.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/engine_callback_slots.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/scene_layers.hpp>
#include <vorn_engine/script_mutations.hpp>
#include <vorn_log/log.hpp>
#include <vorn_reflect/json_value.hpp>
#include <vorn_scripting/component_instances.hpp>
#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/ffi_callbacks/entity_cache.hpp>

#include "execution/world_support.hpp"

namespace vorn::engine {

namespace {

namespace identity = components::identity;
namespace hierarchy = components::hierarchy;
using components::scripting::Attributes;
using components::scripting::ScriptComponents;
using components::tool::Tool;
using nlohmann::json;

// How far up the parent chain a Hidden ancestor is looked for.
constexpr int kHiddenAncestorLimit = 4096;

// Non-finite numbers become null, as every JSON the engine writes.
json number(float value) {
    // The cast widens to the double that the JSON library stores, so 0.1f is written as
    // 0.10000000149011612. The null is chosen here, not when the text is written, so code that
    // reads the value in memory sees it too.
    return std::isfinite(value) ? json(static_cast<double>(value)) : json(nullptr);
}

// Only a missing Name component falls back to the id; a Name that is present but empty is returned
// as it stands.
std::string display_name(const ecs::World& world, ecs::Entity entity, const std::string& id) {
    const auto* name = world.get<identity::Name>(entity);
    return name ? name->name : id;
}

// The entity itself is looked at first, then each parent in turn, until a Hidden is met or the
// chain ends at a missing parent or one no longer in the world. The loop counts from 0 to 4096
// inclusive, so it sees at most 4097 entities: the start and 4096 ancestors. A chain that loops
// back on itself therefore still ends, and answers false if nothing on it is Hidden.
bool hidden_with_ancestors(const ecs::World& world, ecs::Entity entity) {
    ecs::Entity current = entity;
    for (int step = 0; step <= kHiddenAncestorLimit; ++step) {
        if (world.get<hierarchy::Hidden>(current)) return true;
        const auto* parent = world.get<ecs::ChildOf>(current);
        if (!parent || !world.contains(parent->parent)) return false;
        current = parent->parent;
    }
    return false;
}

// Building a row is not a pure read: it also hands the entity's own active flag to the scripting
// side. The single-row lookup and the full reload both come through here, so that flag and the
// row's "active" are set from the same value. The keys transform, parentId and children are left
// out when there is nothing to put in them, while components and the two layer keys are present in
// each row.
json build_row(const ecs::World& world, ecs::Entity entity, const std::string& id) {
    json row = json::object();
    row["id"] = id;
    row["name"] = display_name(world, entity, id);
    row["hidden"] = hidden_with_ancestors(world, entity);
    const auto* active = world.get<hierarchy::Active>(entity);
    // An entity without an Active component counts as active. This is its own flag only; unlike
    // "hidden", no ancestor is asked.
    const bool is_active = active ? active->enabled : true;
    row["active"] = is_active;
    scripting::set_entity_self_active(id, is_active);
    row["temporary"] = world.get<hierarchy::Temporary>(entity) != nullptr;
    row["origin"] = "unknown";

    json components = json::object();
    if (const auto* scripts = world.get<ScriptComponents>(entity)) {
        for (const auto& entry : scripts->instances) {
            json item = {{"instance_id", entry.instance_id},
                         {"type", entry.type_name},
                         {"enabled", entry.enabled}};
            if (entry.instance_name) item["name"] = *entry.instance_name;
            if (entry.init_data) item["init_data"] = entry.init_data->get();
            // The key is the type name, so a second instance of the same type takes the place of
            // the first in the row.
            components[entry.type_name] = std::move(item);
        }
    }
    // The value under "Tool" is a plain array of names, not an object as for the script entries,
    // so a reader must go by the key.
    if (const auto* tool = world.get<Tool>(entity)) {
        json names = json::array();
        for (const auto& definition : tool->tools)
            names.push_back(definition.name);
        components["Tool"] = std::move(names);
    }
    if (const auto* attributes = world.get<Attributes>(entity);
        attributes && !attributes->data.empty()) {
        json data = json::object();
        for (const auto& [key, value] : attributes->data)
            data[key] = value.get();
        components["Attributes"] = {{"data", std::move(data)}};
    }
    row["components"] = std::move(components);

    if (const auto* t = world.get<ecs::Transform>(entity)) {
        row["transform"] = {
            {"position",
             {{"x", number(t->translation.x)},
              {"y", number(t->translation.y)},
              {"z", number(t->translation.z)}}},
            {"rotation",
             {{"x", number(t->rotation.x)},
              {"y", number(t->rotation.y)},
              {"z", number(t->rotation.z)},
              {"w", number(t->rotation.w)}}},
            {"scale",
             {{"x", number(t->scale.x)}, {"y", number(t->scale.y)}, {"z", number(t->scale.z)}}}};
    }
    if (const auto* parent = world.get<ecs::ChildOf>(entity)) {
        // A parent that has no EntityId leaves parentId out, and the row then looks like that of
        // an entity without a parent.
        if (const auto* parent_id = world.get<identity::EntityId>(parent->parent))
            row["parentId"] = parent_id->id;
    }
    const auto* owner = world.get<identity::SceneOwner>(entity);
    // Without an owner the layer is the empty string, which also skips the name lookup below. The
    // name stays empty too when the world has no SceneLayers or the layer is not found in it.
    const std::string layer = owner ? owner->scene : std::string();
    row["sceneLayer"] = layer;
    std::string layer_name;
    if (const auto* layers = world.resource<SceneLayers>(); layers && !layer.empty()) {
        if (const auto* info = layers->find(layer)) layer_name = info->name;
    }
    row["sceneLayerName"] = layer_name;
    if (const auto* children = world.get<ecs::Children>(entity)) {
        json listed = json::array();
        for (ecs::Entity child : children->entities) {
            const auto* child_id = world.get<identity::EntityId>(child);
            // A child without an id is left out of the list. If that leaves nothing, the children
            // key is not written at all.
            if (!child_id) continue;
            listed.push_back(
                {{"name", display_name(world, child, child_id->id)}, {"id", child_id->id}});
        }
        if (!listed.empty()) row["children"] = std::move(listed);
    }
    return row;
}

}  // namespace

std::optional<vorn::reflect::JsonValue> entity_cache_row(ecs::World& world, std::string_view id) {
    auto entity = find_entity_by_id(world, id);
    if (!entity || !world.contains(*entity)) return std::nullopt;
    const auto* own = world.get<identity::EntityId>(*entity);
    // The id found through the lookup must also be the one the entity carries now, so an entry
    // that leads to an entity with another id gives no row.
    if (!own || own->id != id) return std::nullopt;
    return vorn::reflect::JsonValue(build_row(world, *entity, own->id));
}

void entity_cache_full_reload(ecs::World& world) {
    scripting::ScriptArray rows;
    // The query matches only entities with an EntityId, so the others never get a row. The rows
    // are gathered in full first and handed over in one replace, which means the cache is not
    // filled piecemeal during the walk.
    world.query<ecs::Entity, ecs::Read<identity::EntityId>>().each(
        [&](ecs::Entity entity, const identity::EntityId& id) {
            rows.push_back(scripting::script_value_from_json(
                vorn::reflect::JsonValue(build_row(world, entity, id.id))));
        });
    scripting::entity_cache_replace(std::move(rows));
}

std::vector<std::string> spawn_entities_now(ecs::World& world, std::string_view prefix,
                                            std::uint64_t count, std::string_view scene_owner) {
    std::vector<std::string> ids;
    if (count == 0) return ids;
    ids.reserve(count);
    // Numbering starts at 1 and is joined to the prefix directly: prefix "crate" with a count of 3
    // gives crate1, crate2 and crate3. It starts afresh on each call, so names can repeat between
    // calls; the ids tell the entities apart.
    for (std::uint64_t n = 1; n <= count; ++n) {
        detail::SpawnFields fields;
        fields.id = detail::new_entity_id();
        fields.name = fmt::format("{}{}", prefix, n);
        fields.scene_owner = std::string(scene_owner);
        const ecs::Entity entity = detail::spawn_entity_record(world, fields);
        detail::cache_spawned_entity(world, entity, fields, std::nullopt);
        // The id is moved out last, because both the spawn and the cache call above still read it
        // from the fields.
        ids.push_back(std::move(fields.id));
    }
    VORN_INFO("[entity.batchSpawn] spawned {} entities (prefix='{}')", count, prefix);
    return ids;
}

}  // namespace vorn::engine
