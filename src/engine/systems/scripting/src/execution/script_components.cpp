// Script component arms of the immediate applier; removal and enabling also serve the
// router's deferred drain.

#include <fmt/format.h>
#include <vorn_components/identity.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/ffi_callbacks/entity_cache.hpp>
#include <vorn_scripting/mutation_queue.hpp>
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/entity.hpp>

#include "execution/applier_support.hpp"
#include "execution/world_support.hpp"

namespace vorn::engine::detail {

using components::scripting::ScriptComponents;

glm::quat axis_angle(const scripting::MutationVec3& axis, float angle) {
    glm::vec3 n = to_glm(axis);
    const float length = glm::length(n);
    if (!(length > 0.0f)) return glm::quat(1, 0, 0, 0);
    return glm::angleAxis(angle, n / length);
}

std::vector<components::physics::CompoundChild> compound_children_from_json(
    const nlohmann::json& children) {
    auto vec = [](const nlohmann::json& object, const char* member) {
        glm::vec3 out(0.0f);
        if (!object.contains(member) || !object[member].is_object()) return out;
        const auto& v = object[member];
        auto axis = [&](const char* name) {
            return v.contains(name) && v[name].is_number() ? v[name].get<float>() : 0.0f;
        };
        return glm::vec3(axis("x"), axis("y"), axis("z"));
    };
    std::vector<components::physics::CompoundChild> out;
    for (const auto& child : children) {
        if (!child.is_object()) continue;
        components::physics::CompoundChild compound{};
        compound.offset = vec(child, "offset");
        compound.half_extents = vec(child, "half_extents");
        out.push_back(compound);
    }
    return out;
}

void log_duplicate_spawn(std::string_view name, std::string_view id) {
    // Sync reconciliation repeats spawns on purpose; this is not worth an INFO line each time.
    VORN_DEBUG(
        "[entity_spawn] ignoring duplicate id: entity_spawn('{}', id='{}') — an entity with this "
        "id already exists; "
        "keeping the existing one (idempotent sync reconciliation).",
        name, id);
}

void register_component_type(scripting::ComponentRegistry& registry,
                             const scripting::ComponentTypeRegister& command) {
    registry.register_type(command.name, command.source);
    VORN_INFO("[script-component] registered type '{}'", command.name);
}

std::optional<std::string> instance_scene(ecs::World& world, std::optional<ecs::Entity> entity) {
    if (entity && world.contains(*entity)) {
        if (auto scene = scene_of_entity(world, *entity)) return scene;
    }
    return root_layer_guid(world);
}

void attach_script_component_row(ecs::World& world, ecs::Entity entity, std::string type,
                                 std::string instance_id, std::optional<std::string> instance_name,
                                 std::optional<vorn::reflect::JsonValue> data) {
    // The scripts' copy of the row lacks the component until it is fetched again, as after a
    // removal; without this an add to an entity that already existed never shows.
    if (const auto* id = world.get<components::identity::EntityId>(entity))
        scripting::entity_cache_mark_dirty(id->id);
    if (auto* components = world.get_mut<ScriptComponents>(entity)) {
        components->add_with_instance_id(std::move(type), std::move(instance_name),
                                         std::move(instance_id), std::move(data));
        return;
    }
    ScriptComponents fresh;
    fresh.add_with_instance_id(std::move(type), std::move(instance_name), std::move(instance_id),
                               std::move(data));
    (void)world.insert(entity, std::move(fresh));
}

bool remove_script_component_row(ecs::World& world, ecs::Entity entity, std::string_view type,
                                 std::optional<std::string_view> instance_name) {
    auto* components = world.get_mut<ScriptComponents>(entity);
    return components && components->remove_by_type(type, instance_name).has_value();
}

bool apply_entity_component_add(ecs::World& world, const scripting::EntityComponentAdd& c) {
    auto* runtime = runtime_of(world);
    std::string type = c.component;
    if (runtime) {
        if (auto resolved = runtime->resolve_component_type(c.component)) type = *resolved;
    }
    // Not a component type: a render-flag name or a script's mistake, both the router's to
    // handle, since only its run holds the render flags and reports to the script log.
    const auto* registry = world.resource<scripting::ComponentRegistry>();
    if (!registry || !registry->contains(type)) return false;
    auto entity = live_entity_by_id(world, c.entity);
    if (!entity) {
        // An instance without an entity row could never be torn down by a despawn.
        VORN_ERROR("[sync] ComponentAdd '{}' on '{}' failed: entity '{}' not found", c.component,
                   c.entity, c.entity);
        return true;
    }
    scripting::InstanceRequest request{c.entity, type, std::nullopt, instance_scene(world, entity),
                                       c.props};
    auto created = runtime ? runtime->create_instance(request)
                           : Result<scripting::InstanceCreated>(
                                 Error{std::string(scripting::kNoScriptingContext)});
    if (!created) {
        VORN_ERROR("[sync] ComponentAdd '{}' on '{}' failed: {}", c.component, c.entity,
                   created.error());
        return true;
    }
    for (auto& raised : created->awake_mutations)
        scripting::queue_script_mutation(*runtime->script_host(), std::move(raised));
    attach_script_component_row(world, *entity, type, created->instance_id, std::nullopt, c.props);
    return true;
}

bool apply_script_component_add_now(ecs::World& world, const scripting::ScriptComponentAdd& c) {
    auto* runtime = runtime_of(world);
    std::string type = c.type;
    if (runtime) {
        auto resolved = runtime->resolve_component_type(c.type);
        if (!resolved) {
            VORN_ERROR("[sync] ScriptComponentAdd: ambiguous component type '{}': {}", c.type,
                       resolved.error());
            return true;
        }
        type = *resolved;
    }
    const auto* registry = world.resource<scripting::ComponentRegistry>();
    if (!registry || !registry->contains(type)) {
        VORN_ERROR("[sync] ScriptComponentAdd: unknown component type '{}' — skipping", c.type);
        return true;
    }
    auto entity = live_entity_by_id(world, c.entity);
    scripting::InstanceRequest request{c.entity, type, c.instance_name,
                                       instance_scene(world, entity), c.data};
    auto created = runtime ? runtime->create_instance(request)
                           : Result<scripting::InstanceCreated>(
                                 Error{std::string(scripting::kNoScriptingContext)});
    if (!created) {
        VORN_ERROR("[sync] ScriptComponentAdd '{}' on '{}' failed: {}", c.type, c.entity,
                   created.error());
        return true;
    }
    for (auto& raised : created->awake_mutations)
        scripting::queue_script_mutation(*runtime->script_host(), std::move(raised));
    entity = live_entity_by_id(world, c.entity);
    if (entity) {
        attach_script_component_row(world, *entity, type, created->instance_id, c.instance_name,
                                    c.data);
    } else {
        VORN_DEBUG(
            "[script-component:sync] entity '{}' not resolvable for ScriptComponentAdd iid='{}' "
            "type='{}' — queuing "
            "ECS-only attach for deferred drain",
            c.entity, created->instance_id, type);
        scripting::queue_script_mutation(
            *runtime->script_host(),
            scripting::ScriptComponentAddEcsOnly{c.entity, type, created->instance_id,
                                                 c.instance_name, c.data});
    }
    return true;
}

bool apply_script_component_add_ecs_only_now(ecs::World& world,
                                             const scripting::ScriptComponentAddEcsOnly& c) {
    auto entity = live_entity_by_id(world, c.entity);
    if (!entity) {
        VORN_DEBUG(
            "[script-component:sync] entity '{}' not resolvable yet — deferring "
            "ScriptComponentAddEcsOnly iid='{}' "
            "type='{}'",
            c.entity, c.instance_id, c.type);
        return false;
    }
    attach_script_component_row(world, *entity, c.type, c.instance_id, c.instance_name, c.data);
    VORN_DEBUG("[script-component:sync] attached iid='{}' type='{}' to entity '{}' ({})",
               c.instance_id, c.type, c.entity, ecs::to_string(*entity));
    return true;
}

void apply_script_component_remove(ecs::World& world, const scripting::ScriptComponentRemove& c) {
    auto* runtime = runtime_of(world);
    std::string resolved = c.type;
    if (runtime) {
        if (auto r = runtime->resolve_component_type(c.type)) resolved = *r;
    }
    std::optional<std::string> instance_id = c.instance_id;
    if (!instance_id && runtime)
        instance_id = runtime->find_component_instance_id(c.entity, resolved, c.instance_name);
    if (instance_id) {
        auto released = runtime ? runtime->release_instance(*instance_id)
                                : Result<void>(Error{std::string(scripting::kNoScriptingContext)});
        if (!released) {
            VORN_DEBUG(
                "[script-component] remove: instance '{}' for '{}' had no live env (already "
                "released)",
                *instance_id, c.entity);
        }
    }
    if (runtime) runtime->component_removed(c.entity, resolved);
    bool removed = false;
    if (auto entity = live_entity_by_id(world, c.entity)) {
        std::optional<std::string_view> name;
        if (c.instance_name) name = *c.instance_name;
        removed = remove_script_component_row(world, *entity, resolved, name);
        // The scripts' copy of the row still lists the component until it is fetched again.
        if (removed) scripting::entity_cache_mark_dirty(c.entity);
    }
    if (!removed) {
        if (instance_id) {
            VORN_WARN(
                "[script-component] remove on entity '{}': env '{}' cleared but no "
                "ScriptComponents row matched type='{}' "
                "(resolved='{}') instance_name={} — investigate the path that added the component "
                "without an ECS row",
                c.entity, *instance_id, c.type, resolved,
                c.instance_name ? *c.instance_name : std::string("none"));
        } else {
            VORN_ERROR("[script-component] remove: no instance of '{}' found on entity '{}'",
                       c.type, c.entity);
        }
    }
    if (instance_id && runtime) runtime->purge_entity_script_state(*instance_id);
}

void apply_script_component_set_enabled(ecs::World& world,
                                        const scripting::ScriptComponentSetEnabled& c) {
    auto* runtime = runtime_of(world);
    std::optional<std::string> instance_id;
    if (runtime)
        instance_id = runtime->find_component_instance_id(c.entity, c.type, c.instance_name);
    if (!instance_id) {
        VORN_ERROR("[script-component] set_enabled: no instance of '{}' found on entity '{}'",
                   c.type, c.entity);
    } else if (auto set = runtime->set_instance_enabled(*instance_id, c.enabled); !set) {
        VORN_ERROR("[script-component] set_enabled failed for '{}' (instance '{}'): {}", c.type,
                   *instance_id, set.error());
    }
    std::string resolved = c.type;
    if (runtime) {
        if (auto r = runtime->resolve_component_type(c.type)) resolved = *r;
    }
    if (auto entity = live_entity_by_id(world, c.entity)) {
        if (auto* components = world.get_mut<ScriptComponents>(*entity)) {
            std::optional<std::string_view> name;
            if (c.instance_name) name = *c.instance_name;
            if (auto* row = components->find_by_type(resolved, name)) row->enabled = c.enabled;
        }
    }
}

}  // namespace vorn::engine::detail
