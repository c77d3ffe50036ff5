// The immediate sink: each command offered goes to its kind's applier, direct, while the
// script that made it is still running, so that the script reads its own writes back at once.

#include <mutex>
#include <unordered_set>

#include <ecs/world.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/scene_layers.hpp>
#include <vorn_engine/script_mutations.hpp>
#include <vorn_log/log.hpp>

#include "execution/physics_support.hpp"
#include "execution/world_support.hpp"
#include "mutations/appliers.hpp"
#include <vorn_scripting/commands/entity.hpp>

namespace vorn::engine {

namespace detail {

void warn_no_rigid_body(std::string_view entity_id, std::string_view operation) {
    static std::mutex lock;
    static std::unordered_set<std::string> warned;
    {
        std::lock_guard guard(lock);
        if (warned.count(std::string(entity_id))) return;
        if (warned.size() >= 1024) warned.clear();
        warned.emplace(entity_id);
    }
    VORN_LOG_TYPED(log::RecordLevel::Warn, "SCRIPT",
                   "[physics] {} on '{}' did nothing: the entity carries no rigid body. Add a "
                   "Physics component (and a "
                   "collider) before writing physics state — physics.isSleeping(id) answers nil "
                   "while there is no body.",
                   operation, entity_id);
}

}  // namespace detail

bool apply_script_mutation(ecs::World& world, scripting::ScriptMutationCommand command) {
    MutationContext ctx(world);
    return apply_mutation(ctx, command);
}

namespace {

// The entity's component of a type the spawn record carries, by the id the index keeps for it
// when spawns have asked for it, which spares finding the type's id.
template <class T>
const T* record_component(const ecs::World& world, ecs::ComponentId known, ecs::Entity entity) {
    if (known == ecs::ComponentId{}) return world.get<T>(entity);
    return static_cast<const T*>(world.get_by_id(entity, known));
}

// A despawn's edit lands on the scene of every entity in its subtree that carries an id: one
// walk down from the entity, found once, in place of a lookup per id of the subtree.
void track_despawn_edits(const ecs::World& world, ecs::Entity root,
                         const SpawnComponentIds& record) {
    namespace identity = components::identity;
    const ecs::ComponentId id_component = record.known(&world, SpawnComponentIds::kEntityId);
    const ecs::ComponentId owner_component =
        record.known(&world, SpawnComponentIds::kSceneOwner);
    auto walk = [&](auto& self, ecs::Entity entity) -> void {
        const auto* entity_id =
            record_component<identity::EntityId>(world, id_component, entity);
        if (!entity_id) return;
        if (const auto* owner =
                record_component<identity::SceneOwner>(world, owner_component, entity))
            scripting::track_edit_mode_write(owner->scene, entity_id->id);
        if (const auto* children = world.children_of(entity))
            for (ecs::Entity child : *children)
                self(self, child);
    };
    walk(walk, root);
}

}  // namespace

scripting::MutationSink make_immediate_sink(ecs::World& world) {
    ecs::World* bound = &world;
    return [bound](scripting::ScriptMutationCommand& command) {
        // Edits are only recorded in edit mode; outside it the walks and lookups that find
        // where an edit lands would be thrown away, once per script call.
        const bool tracking = scripting::edit_mode_tracking_active();
        // The entity a despawn names is looked up once, for its edits and for the despawn.
        if (const auto* despawn = command.as<scripting::EntityDespawn>()) {
            // The index and the id's key go down with the entity: the despawn unbinds it.
            detail::DespawnLookup lookup;
            lookup.index = bound->resource_mut<EntityIdIndex>();
            std::optional<ecs::Entity> root;
            if (lookup.index != nullptr) {
                lookup.key = IdSlots::key_of(despawn->id);
                if (auto found = lookup.index->lookup(lookup.key, despawn->id);
                    found && bound->contains(*found))
                    root = found;
            }
            if (root && tracking)
                track_despawn_edits(*bound, *root, lookup.index->spawn_components);
            detail::despawn_entity_direct(*bound, despawn->id, root, root ? &lookup : nullptr);
            return true;
        }
        static const std::optional<std::string> kNoLayer;
        // The layers are asked once, for where the spawn's edit lands and for the scene the
        // spawn is attributed to.
        if (auto* spawn = command.as<scripting::EntitySpawn>()) {
            const auto* layers = bound->resource<SceneLayers>();
            if (tracking)
                detail::track_command_edits(
                    command, layers ? layers->root_layer_guid : kNoLayer,
                    [](std::string_view) { return std::optional<std::string>(); },
                    [](std::string_view) { return std::vector<std::string>(); });
            return apply_spawn_direct(*bound, *spawn, layers);
        }
        if (tracking) {
            // Only a spawn's edit reads the active layer.
            detail::track_command_edits(
                command, kNoLayer,
                [&](std::string_view id) -> std::optional<std::string> {
                    auto entity = detail::live_entity_by_id(*bound, id);
                    return entity ? detail::scene_of_entity(*bound, *entity) : std::nullopt;
                },
                [&](std::string_view id) {
                    auto entity = detail::live_entity_by_id(*bound, id);
                    return entity ? detail::collect_subtree_ids(*bound, *entity)
                                  : std::vector<std::string>{std::string(id)};
                });
        }
        // In place: an applier that declines a command at once does so before it takes
        // anything from it, so a declined command reaches the router whole.
        MutationContext ctx(*bound);
        return apply_mutation(ctx, command);
    };
}

void install_immediate_sink(ecs::World& world, scripting::ScriptHost& host) {
    scripting::install_mutation_sink(host, make_immediate_sink(world));
}

}  // namespace vorn::engine
