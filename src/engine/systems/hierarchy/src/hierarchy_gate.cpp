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
    return ecs::system("hierarchy_gate", [](ecs::Query<ecs::Entity, ecs::Without<ecs::ChildOf>>
                                                roots,
                                            ecs::Query<ecs::Read<ecs::Children>> children,
                                            ecs::Query<ecs::Read<Active>> active,
                                            ecs::Query<ecs::Read<EntityId>, ecs::Read<MeshInstance>,
                                                       ecs::Maybe<SceneOwner>>
                                                meshes,
                                            ecs::OptionalRes<SceneLayers> layers,
                                            ecs::ResMut<RenderScene> scene,
                                            ecs::ResMut<ComponentRenderables> renderables) {
        // Only meshes are patched: a world without one has nothing to walk for.
        if (meshes.empty()) return;
        // Reads go through read(): the resources are marked changed only when something is patched.
        // Depth first with an explicit stack: trees can be deep, and only hidden_by_tree is
        // inherited (a mesh's own visibility and its layer's stop at the entity).
        std::vector<std::pair<ecs::Entity, bool>> stack;
        roots.each([&](ecs::Entity e) { stack.emplace_back(e, false); });
        while (!stack.empty()) {
            auto [entity, inherited] = stack.back();
            stack.pop_back();
            bool hidden_by_tree = inherited;
            if (auto a = active.get(entity); a && !std::get<0>(*a).enabled) hidden_by_tree = true;

            if (auto mesh = meshes.get(entity)) {
                const auto& [id, instance, owner] = *mesh;
                bool layer_hidden = false;
                if (owner != nullptr && layers)
                    if (const SceneLayer* layer = layers->get().find(owner->scene))
                        layer_hidden = !layer->visible;
                bool hidden = hidden_by_tree || !instance.visible || layer_hidden;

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
                if (hidden_by_tree && patches.empty() && instances == nullptr)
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
            }
            if (auto list = children.get(entity))
                for (ecs::Entity child : std::get<0>(*list).entities)
                    stack.emplace_back(child, hidden_by_tree);
        }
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
