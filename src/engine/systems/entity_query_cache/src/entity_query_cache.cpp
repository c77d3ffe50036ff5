#include "vorn_engine/entity_query_cache.hpp"

#include <chrono>
#include <mutex>

#include <ecs/hierarchy.hpp>
#include <ecs/query.hpp>
#include <ecs/schedule.hpp>
#include <ecs/system.hpp>
#include <ecs/transform.hpp>
#include <vorn_components/hierarchy.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_components/sync.hpp>
#include <vorn_log/log.hpp>

#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/scene_layers.hpp"
#include "vorn_profiling/profiling.hpp"

namespace vorn::engine {

namespace {

using components::hierarchy::Hidden;
using components::identity::EntityId;
using components::identity::Name;
using components::identity::SceneOwner;
using components::scripting::ScriptComponents;
using components::sync::SyncEntity;

constexpr const char* kLabel = "system.schedule.post_logic.update_entity_query_cache";

void fill_script_components(CachedEntity& record, const ScriptComponents& scripts) {
    record.component_types.clear();
    record.components.clear();
    for (const auto& entry : scripts.instances) {
        record.component_types.push_back(entry.type_name);
        record.components[entry.type_name] =
            CachedScriptComponent{entry.instance_id, entry.type_name, entry.instance_name,
                                  entry.init_data, entry.enabled};
    }
}

std::optional<std::string> parent_id_of(const EntityIdIndex& index, const ecs::ChildOf& link) {
    if (auto it = index.entity_to_id.find(link.parent); it != index.entity_to_id.end())
        return it->second;
    return std::nullopt;
}

CachedEntity build_record(const EntityId& id, const Name* name, const SceneOwner* owner,
                          const ScriptComponents* scripts, const ecs::ChildOf* parent,
                          const ecs::Transform* transform, const SyncEntity* sync, bool hidden,
                          const EntityIdIndex& index, const SceneLayers* layers) {
    CachedEntity record;
    record.id = id.id;
    record.name = name ? name->name : id.id;
    if (owner) {
        record.scene = owner->scene;
        if (layers && !record.scene.empty())
            record.scene_name = scene_layer_name(*layers, record.scene).value_or(std::string());
    }
    if (scripts) fill_script_components(record, *scripts);
    if (parent) record.parent_id = parent_id_of(index, *parent);
    if (transform) {
        record.position = std::array<float, 3>{transform->translation.x, transform->translation.y,
                                               transform->translation.z};
        record.rotation = std::array<float, 4>{transform->rotation.x, transform->rotation.y,
                                               transform->rotation.z, transform->rotation.w};
        record.scale =
            std::array<float, 3>{transform->scale.x, transform->scale.y, transform->scale.z};
    }
    if (sync) {
        record.sync_id = sync->sync_id;
        record.owner = sync->owner;
    }
    record.hidden = hidden;
    return record;
}

using AddedEntities =
    ecs::Query<ecs::Read<EntityId>, ecs::Maybe<Name>, ecs::Maybe<SceneOwner>,
               ecs::Maybe<ScriptComponents>, ecs::Maybe<ecs::ChildOf>, ecs::Maybe<ecs::Transform>,
               ecs::Maybe<SyncEntity>, ecs::Maybe<Hidden>, ecs::Added<EntityId>>;
using LinkedEntities = ecs::Query<ecs::Read<EntityId>, ecs::Read<ecs::ChildOf>>;
using RenamedEntities = ecs::Query<ecs::Read<EntityId>, ecs::Read<Name>, ecs::Changed<Name>>;
using ScriptedEntities =
    ecs::Query<ecs::Read<EntityId>, ecs::Read<ScriptComponents>, ecs::Changed<ScriptComponents>>;
using ReparentedEntities =
    ecs::Query<ecs::Read<EntityId>, ecs::Read<ecs::ChildOf>, ecs::Changed<ecs::ChildOf>>;
using HiddenEntities = ecs::Query<ecs::Read<EntityId>, ecs::With<Hidden>, ecs::Changed<Hidden>>;

void run_update(ecs::OptionalRes<EntityIdIndex> index_res,
                ecs::OptionalRes<EntityQueryCache> cache_res,
                ecs::OptionalRes<SceneLayers> layers_res, ecs::OptionalRes<SystemProfiler> profiler,
                AddedEntities added_entities, LinkedEntities linked, RenamedEntities renamed,
                ScriptedEntities scripted, ReparentedEntities reparented,
                HiddenEntities hidden_changed, ecs::RemovedComponents<EntityId> removed_ids) {
    if (!index_res || !cache_res) return;
    auto start = std::chrono::steady_clock::now();
    const EntityIdIndex& index = index_res->get();
    EntityQueryCacheData& data = *cache_res->get().shared;
    const SceneLayers* layers = layers_res.get();

    std::size_t added = 0, removed = 0, changed = 0;
    {
        std::unique_lock lock(data.lock);
        auto& entities = data.entities;
        added_entities.each([&](const EntityId& id, const Name* name, const SceneOwner* owner,
                                const ScriptComponents* scripts, const ecs::ChildOf* parent,
                                const ecs::Transform* transform, const SyncEntity* sync,
                                const Hidden* hidden) {
            entities.insert_or_assign(
                id.id, build_record(id, name, owner, scripts, parent, transform, sync,
                                    hidden != nullptr, index, layers));
            ++added;
        });

        // A child may be indexed before its parent: give it the parent's id once that exists.
        if (added > 0) {
            linked.each([&](const EntityId& id, const ecs::ChildOf& link) {
                auto it = entities.find(id.id);
                if (it != entities.end() && !it->second.parent_id)
                    it->second.parent_id = parent_id_of(index, link);
            });
        }

        for (ecs::Entity entity : removed_ids) {
            if (auto it = index.entity_to_id.find(entity); it != index.entity_to_id.end())
                entities.erase(it->second);
            ++removed;
        }

        renamed.each([&](const EntityId& id, const Name& name) {
            auto it = entities.find(id.id);
            if (it == entities.end()) return;
            it->second.name = name.name;
            ++changed;
        });
        scripted.each([&](const EntityId& id, const ScriptComponents& scripts) {
            auto it = entities.find(id.id);
            if (it == entities.end()) return;
            fill_script_components(it->second, scripts);
            ++changed;
        });
        reparented.each([&](const EntityId& id, const ecs::ChildOf& link) {
            auto it = entities.find(id.id);
            if (it == entities.end()) return;
            it->second.parent_id = parent_id_of(index, link);
            ++changed;
        });
        hidden_changed.each([&](const EntityId& id) {
            auto it = entities.find(id.id);
            if (it == entities.end()) return;
            it->second.hidden = true;
            ++changed;
        });

        if (added > 0 || removed > 0)
            VORN_DEBUG("[EntityQueryCache] +{} -{} ~{} (total: {})", added, removed, changed,
                       entities.size());
    }

    if (profiler) {
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed < std::chrono::steady_clock::duration::zero())
            elapsed = std::chrono::steady_clock::duration::zero();
        profiler->get().record_duration(
            kLabel, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
    }
}

}  // namespace

std::optional<CachedEntity> cached_entity(const EntityQueryCache& cache, const std::string& id) {
    std::shared_lock lock(cache.shared->lock);
    auto it = cache.shared->entities.find(id);
    if (it == cache.shared->entities.end()) return std::nullopt;
    return it->second;
}

std::size_t cached_entity_count(const EntityQueryCache& cache) {
    std::shared_lock lock(cache.shared->lock);
    return cache.shared->entities.size();
}

ecs::Entry update_entity_query_cache_system() {
    return ecs::system("update_entity_query_cache", run_update);
}

}  // namespace vorn::engine
