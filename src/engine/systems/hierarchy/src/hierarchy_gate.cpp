// The hierarchy gate and the end-of-frame clean-up of marked entities.

#include "vorn_engine/hierarchy.hpp"

#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/world_resources.hpp"
#include "vorn_profiling/profiling.hpp"

#include <vorn_components/hierarchy.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_log/log.hpp>

#include <ecs/hierarchy.hpp>
#include <ecs/system.hpp>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorn::engine {
namespace {

using components::hierarchy::Active;
using components::identity::EntityId;
using components::identity::MarkedForDeletion;
using components::identity::SceneOwner;
using components::rendering::MeshInstance;

struct Patch {
    std::string instance_name;
    RenderFlagSet flags;
};

}  // namespace

ecs::Entry hierarchy_gate_entry() {
    return ecs::system(
        "hierarchy_gate",
        [](ecs::Query<ecs::Read<ecs::ChildOf>> parents, ecs::Query<ecs::Read<Active>> active,
           ecs::Query<ecs::Entity, ecs::Read<EntityId>, ecs::Read<MeshInstance>,
                      ecs::Maybe<SceneOwner>>
               meshes,
           ecs::OptionalRes<SceneLayers> layers, ecs::ResMut<RenderScene> scene,
           ecs::ResMut<ComponentRenderables> renderables) {
            // Only meshes are patched, so the walk starts at them and climbs to their roots instead
            // of descending every tree: most entities of a large world carry no mesh. Each
            // ancestor's answer is kept for the frame, so shared chains are climbed once. Reads go
            // through read(): the resources are marked changed only when something is patched. Only
            // hidden_by_tree is inherited (a mesh's own visibility and its layer's stop at the
            // entity).
            std::unordered_map<ecs::Entity, bool> tree_hidden;
            std::vector<ecs::Entity> chain;
            std::optional<std::size_t> most_parents;
            auto disabled = [&](ecs::Entity e) {
                auto a = active.get(e);
                return a && !std::get<0>(*a).enabled;
            };
            auto parent_of = [&](ecs::Entity e) -> std::optional<ecs::Entity> {
                if (auto p = parents.get(e)) return std::get<0>(*p).parent;
                return std::nullopt;
            };
            auto hidden_by_tree = [&](ecs::Entity start) {
                // Only ancestors are remembered: a flat world climbs nothing and keeps no table.
                chain.clear();
                bool hidden = false;
                for (std::optional<ecs::Entity> parent = parent_of(start); parent;) {
                    ecs::Entity at = *parent;
                    if (auto known = tree_hidden.find(at); known != tree_hidden.end()) {
                        hidden = known->second;
                        break;
                    }
                    chain.push_back(at);
                    // A cycle left by a bad reparent ends the climb instead of spinning for ever:
                    // no chain is longer than the number of entities that have a parent.
                    if (chain.size() > 4096) {
                        if (!most_parents) most_parents = parents.count();
                        if (chain.size() > *most_parents) break;
                    }
                    parent = parent_of(at);
                }
                // From the top down: an entity is hidden when it or anything above it is disabled.
                for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                    hidden = hidden || disabled(*it);
                    tree_hidden[*it] = hidden;
                }
                return hidden || disabled(start);
            };

            meshes.each([&](ecs::Entity entity, const EntityId& id, const MeshInstance& instance,
                            const SceneOwner* owner) {
                bool tree = hidden_by_tree(entity);
                bool layer_hidden = false;
                if (owner != nullptr && layers)
                    if (const SceneLayer* layer = layers->get().find(owner->scene))
                        layer_hidden = !layer->visible;
                bool hidden = tree || !instance.visible || layer_hidden;

                const ComponentRenderables& registered = renderables.read();
                const auto* instances = registered.renderables_for_entity(id.id);
                std::vector<Patch> patches;
                if (instances != nullptr)
                    for (const RenderInstanceRecord& record : *instances) {
                        const RenderInstanceState* state =
                            registered.instance_state(record.instance_name);
                        if (state == nullptr || state->flags.hidden == hidden) continue;
                        RenderFlagSet flags = state->flags;
                        flags.hidden = hidden;
                        patches.push_back({record.instance_name, flags});
                    }
                if (tree && patches.empty() && instances == nullptr)
                    VORN_WARN(
                        "[hier-gate] '{}' disabled with MeshInstance but NO renderables registered",
                        id.id);
                for (const Patch& patch : patches) {
                    RenderScene& render_scene = scene.get();
                    std::size_t live = 0;
                    for (Renderable& renderable : render_scene.renderables)
                        if (renderable.instance_name == patch.instance_name) {
                            renderable.flags.hidden = hidden;
                            ++live;
                        }
                    render_scene.set_renderable_flags(patch.instance_name, patch.flags);
                    renderables.get().set_instance_flags(patch.instance_name, patch.flags);
                    VORN_INFO("[hier-gate] '{}' -> hidden={} (live render objects patched: {})",
                              patch.instance_name, hidden, live);
                }
            });
        });
}

ecs::Entry cleanup_marked_entities_entry(std::string label) {
    return ecs::system("cleanup_marked_entities",
                       [label = std::move(label)](
                           ecs::Query<ecs::Entity, ecs::With<MarkedForDeletion>> marked,
                           ecs::Commands commands, ecs::OptionalRes<SystemProfiler> profiler) {
                           double start = engine_clock_ms();
                           // Descendants go with their parent; a marked child despawned that way
                           // makes its own despawn a missing-entity command error (DEBUG only).
                           marked.each([&](ecs::Entity e) { commands.despawn(e); });
                           if (profiler) warn_slow_system(profiler->get(), label, start);
                       });
}

}  // namespace vorn::engine
