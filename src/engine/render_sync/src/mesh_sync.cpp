// MeshInstance components into the renderables the renderer draws: one "<id>::Model"
// renderable per entity, the users of every asset mesh counted so that the decoded model and
// the GPU mesh go with the last of them, and Visible / EntityVisuals kept equal to the
// instance's fields.

#include "vorn_engine/render_sync.hpp"

#include "system_guard.hpp"

#include "vorn_engine/builtin_primitives.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/renderer_state.hpp"

#include <ecs/commands.hpp>
#include <ecs/system.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vorn::engine {
namespace {

using components::identity::EntityId;
using components::rendering::EntityVisuals;
using components::rendering::MeshInstance;
using components::rendering::MeshTransformSlot;
using components::rendering::Visible;

std::string label(const char* name) {
    return std::string("system.schedule.post_logic.") + name;
}

std::string renderable_name(const std::string& id) {
    return mesh_instance_renderable_name(id);
}

RenderInstanceState renderable_of(const std::string& id, const MeshInstance& instance) {
    RenderInstanceState state;
    state.owner = id;
    state.instance_name = renderable_name(id);
    state.model = drawn_mesh_key(instance.mesh);
    state.flags.hidden = !instance.visible;
    state.flags.casts_shadows = instance.casts_shadows;
    state.flags.receives_shadows = instance.receives_shadows;
    state.flags.update_when_offscreen = instance.update_when_offscreen;
    state.from_mesh_instance = true;
    return state;
}

Renderer* renderer_of(const ecs::OptionalResMut<RendererResource>& resource) {
    RendererResource* held = resource.get();
    return held == nullptr ? nullptr : held->renderer.get();
}

}  // namespace

std::string drawn_mesh_key(const std::string& mesh) {
    // The component keeps the name as written, so a scene saved back still says "cube"; only
    // what is drawn, counted and freed goes by the store's key.
    if (auto key = builtin_primitive_key_for(mesh)) return *key;
    return mesh;
}

bool is_asset_guid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

void count_mesh_user(MeshRefCounts& counts, const std::string& mesh) {
    if (is_asset_guid(mesh)) ++counts.counts[mesh];
}

void release_mesh_user(MeshRefCounts& counts, const std::string& mesh, const ModelStore* models,
                       Renderer* renderer) {
    if (!is_asset_guid(mesh)) return;
    auto found = counts.counts.find(mesh);
    if (found == counts.counts.end()) return;
    if (found->second > 1) {
        --found->second;
        return;
    }
    counts.counts.erase(found);
    if (!counts.resident.contains(mesh)) free_mesh(mesh, models, renderer);
}

void free_mesh(const std::string& guid, const ModelStore* models, Renderer* renderer) {
    bool cpu = false;
    if (models != nullptr) {
        auto guard = models->lock();
        cpu = guard->erase(guid) > 0;
    }
    const bool gpu = renderer != nullptr && remove_mesh(*renderer, guid);
    if (renderer != nullptr && renderer->state) renderer->state->failed_mesh_uploads.erase(guid);
    if (cpu || gpu) VORN_INFO("[component_sync] freed mesh '{}' (cpu={}, gpu={})", guid, cpu, gpu);
}

ecs::Entry sync_mesh_instance_added_entry() {
    return ecs::system(
        "cs.sync_mesh_instance_added",
        [](ecs::Query<ecs::Entity, ecs::Read<EntityId>, ecs::Read<MeshInstance>,
                      ecs::Added<MeshInstance>>
               added,
           ecs::ResMut<ComponentRenderables> renderables, ecs::Res<ModelStore> models,
           ecs::ResMut<MeshRefCounts> counts, ecs::OptionalResMut<RendererResource> renderer,
           ecs::OptionalRes<SystemProfiler> profiler) {
            detail::SlowSystemGuard guard(label("cs.sync_mesh_instance_added"), profiler);
            added.each([&](ecs::Entity entity, const EntityId& id, const MeshInstance& instance) {
                // Removed and added again since the last frame: the renderable is still there,
                // with its user, and is taken over here (the removal event is passed over).
                if (const RenderInstanceState* known =
                        renderables.read().instance_state(renderable_name(id.id)))
                    release_mesh_user(*counts, known->model, &models.get(), renderer_of(renderer));
                count_mesh_user(*counts, drawn_mesh_key(instance.mesh));
                counts->owners[entity.to_bits()] = id.id;
                VORN_DEBUG("[component_sync] MeshInstance added: entity='{}' mesh_guid='{}'", id.id,
                           instance.mesh);
                renderables->register_instance(renderable_of(id.id, instance));
            });
        });
}

ecs::Entry sync_mesh_instance_changed_entry() {
    return ecs::system(
        "cs.sync_mesh_instance_changed",
        [](ecs::Query<ecs::Entity, ecs::Read<EntityId>, ecs::Read<MeshInstance>,
                      ecs::Maybe<Visible>, ecs::Maybe<EntityVisuals>, ecs::Changed<MeshInstance>>
               changed,
           ecs::ResMut<ComponentRenderables> renderables, ecs::Res<ModelStore> models,
           ecs::ResMut<MeshRefCounts> counts, ecs::OptionalResMut<RendererResource> renderer,
           ecs::Commands commands, ecs::OptionalRes<SystemProfiler> profiler) {
            detail::SlowSystemGuard guard(label("cs.sync_mesh_instance_changed"), profiler);
            changed.each([&](ecs::Entity entity, const EntityId& id, const MeshInstance& instance,
                             const Visible* visible, const EntityVisuals* visuals) {
                const RenderInstanceState* known =
                    renderables.read().instance_state(renderable_name(id.id));
                const std::string drawn = drawn_mesh_key(instance.mesh);
                if (known == nullptr || known->model != drawn) {
                    if (known != nullptr)
                        release_mesh_user(*counts, known->model, &models.get(),
                                          renderer_of(renderer));
                    count_mesh_user(*counts, drawn);
                    counts->owners[entity.to_bits()] = id.id;
                    VORN_INFO(
                        "[component_sync] MeshInstance mesh changed: entity='{}' mesh_guid='{}'",
                        id.id, instance.mesh);
                    renderables->register_instance(renderable_of(id.id, instance));
                }
                if (visible == nullptr || visible->visible != instance.visible)
                    commands.insert(entity, Visible{instance.visible});
                const EntityVisuals wanted{
                    {instance.tint_r, instance.tint_g, instance.tint_b, instance.tint_blend},
                    {instance.outline_r, instance.outline_g, instance.outline_b,
                     instance.outline_intensity}};
                if (visuals == nullptr || visuals->tint != wanted.tint ||
                    visuals->outline != wanted.outline)
                    commands.insert(entity, wanted);
            });
        });
}

ecs::Entry sync_mesh_instance_removed_entry() {
    return ecs::system(
        "cs.sync_mesh_instance_removed",
        [](ecs::RemovedComponents<MeshInstance> removed, ecs::Query<ecs::Read<EntityId>> ids,
           ecs::Query<ecs::Read<MeshInstance>> current,
           ecs::ResMut<ComponentRenderables> renderables, ecs::Res<ModelStore> models,
           ecs::ResMut<MeshRefCounts> counts, ecs::OptionalResMut<RendererResource> renderer,
           ecs::Commands commands, ecs::OptionalRes<SystemProfiler> profiler) {
            detail::SlowSystemGuard guard(label("cs.sync_mesh_instance_removed"), profiler);
            for (ecs::Entity entity : removed) {
                if (current.contains(entity)) continue;  // added again: the added sync kept it
                std::string id;
                auto owner = counts->owners.find(entity.to_bits());
                if (auto found = ids.get(entity)) {
                    id = std::get<0>(*found).id;
                    // Its slot goes back below; the entity must not keep writing into it.
                    commands.remove<MeshTransformSlot>(entity);
                } else if (!ids.contains(entity) && owner != counts->owners.end() &&
                           !renderables.read().instance_state(renderable_name(owner->second))) {
                    continue;
                } else if (owner != counts->owners.end()) {
                    // Despawned (or lost its id): its renderable and mesh user still go, else
                    // its slot and its mesh would be held for ever.
                    id = owner->second;
                } else {
                    continue;
                }
                if (owner != counts->owners.end() && !ids.contains(entity) &&
                    !current.contains(entity))
                    counts->owners.erase(owner);
                const std::string name = renderable_name(id);
                VORN_INFO("[component_sync] MeshInstance removed: entity='{}'", id);
                const RenderInstanceState* known = renderables.read().instance_state(name);
                if (known == nullptr) continue;
                const std::string mesh = known->model;
                renderables->remove_instance(name);
                release_mesh_user(*counts, mesh, &models.get(), renderer_of(renderer));
            }
        });
}

ecs::Entry apply_pending_renderable_slots_entry(bool timed) {
    return ecs::system(
        "apply_pending_renderable_slots",
        [timed](ecs::Query<ecs::Entity, ecs::Read<EntityId>,
                           ecs::Maybe<components::transform::ObjectTransform>>
                    owners,
                ecs::ResMut<RenderSlotTable> slots, ecs::ResMut<ComponentRenderables> renderables,
                ecs::Commands commands, ecs::OptionalRes<SystemProfiler> profiler) {
            const ComponentRenderables& pending = renderables.read();
            if (pending.pending_slot_writes.empty() && pending.freed_slots.empty()) return;
            detail::SlowSystemGuard guard(
                label("apply_pending_renderable_slots"),
                timed ? profiler : ecs::OptionalRes<SystemProfiler>(std::nullopt));
            ComponentRenderables& records = *renderables;
            for (std::uint32_t slot : records.freed_slots)
                if (!slots->release(slot))
                    VORN_WARN(
                        "[slots] slot {} freed while already free — ignoring the second release, "
                        "which would otherwise hand one slot to two renderables",
                        slot);
            records.freed_slots.clear();
            std::vector<PendingSlotWrite> writes = std::move(records.pending_slot_writes);
            records.pending_slot_writes.clear();

            struct Owner {
                ecs::Entity entity;
                const components::transform::ObjectTransform* transform;
            };
            std::unordered_map<std::string_view, Owner> by_id;
            by_id.reserve(writes.size());
            for (const PendingSlotWrite& write : writes)
                by_id.emplace(write.model_key, Owner{});
            owners.each([&](ecs::Entity entity, const EntityId& id,
                            const components::transform::ObjectTransform* transform) {
                auto found = by_id.find(id.id);
                if (found != by_id.end()) found->second = {entity, transform};
            });
            for (const PendingSlotWrite& write : writes) {
                auto list = records.entity_lists.find(write.model_key);
                if (list == records.entity_lists.end()) continue;
                auto record = std::find_if(list->second.begin(), list->second.end(),
                                           [&](const RenderInstanceRecord& r) {
                                               return r.instance_name == write.instance_name;
                                           });
                if (record == list->second.end()) continue;
                if (record->slot == kNoRenderSlot || slots->is_free(record->slot)) {
                    record->slot = slots->acquire();
                    records.slot_records[write.instance_name] = record->slot;
                }
                slots->set_local(record->slot, write.local);
                auto owner = by_id.find(write.model_key);
                if (owner == by_id.end() || owner->second.entity.is_null()) continue;
                if (owner->second.transform != nullptr) {
                    SlotMatrix parent;
                    std::memcpy(parent.data(), &owner->second.transform->matrix[0][0], 64);
                    slots->set_parent_world(record->slot, parent);
                }
                commands.insert(owner->second.entity, MeshTransformSlot{record->slot});
            }
        });
}

}  // namespace vorn::engine
