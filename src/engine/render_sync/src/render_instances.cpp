// The world's render objects replayed onto the renderer's instances: the cache fed from the
// component renderables, the replay of its layout log, healing after the renderer lost its
// instances, material refresh, slot retries and the per-slot instance records and vertex-pull
// entries; then the hand-over of the slot table's buffers to the renderer, so that the frame
// draws every renderable at its own stable slot.

#include "vorn_engine/render_sync.hpp"

#include "system_guard.hpp"

#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/render_object_order.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/skinning_prepass.hpp"
#include "vorn_engine/world_resources.hpp"

#include <ecs/system.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace vorn::engine {
namespace {

using components::identity::EntityId;
using components::rendering::MaterialRef;

// The two sizes belong together: 92 bytes are 23 words of four bytes. slab_entry divides by the
// first and multiplies by the second, so changing one alone would shift the start of each slab
// mesh that doesn't sit at offset 0.
constexpr std::uint32_t kStandardVertexBytes = 92;
constexpr std::uint32_t kStandardVertexWords = 23;

// A slab mesh's first vertex as the words of standard 92-byte vertices; a mesh with buffers
// of its own (or none on the GPU yet) starts at word 0.
VertexPullEntry slab_entry(const GpuMesh& mesh) {
    if (mesh.own_vertices) return {0, kVertexPullSlab};
    // Byte offset to word offset by way of the vertex number: offset 920 is vertex 10, which
    // starts at word 230. The integer division drops a remainder, so the offset has to be a
    // multiple of 92 to come out exact.
    const auto vertex = static_cast<std::uint32_t>(mesh.vertex_offset / kStandardVertexBytes);
    return {vertex * kStandardVertexWords, kVertexPullSlab};
}

// The entry by the owner's key first (a packed mesh is filed under it), then by the mesh.
// Skinned slots are pointed at the post-skinned buffer once their job has a slice.
VertexPullEntry vertex_pull_of(const RendererState& state, const RenderObjectRecord& object,
                               const std::string& id) {
    // An object without an owner is looked up under its own id instead.
    const std::string& key = object.owner_entity_id ? *object.owner_entity_id : id;
    auto packed = state.gpu_meshes.find(key);
    // An entry under the owner's key counts only if it sits in the packed pool; with another pool
    // the search goes on to the mesh guid below.
    if (packed != state.gpu_meshes.end() && packed->second.pool == VertexPool::PackedStatic)
        return slab_entry(packed->second);
    if (!object.mesh_guid) return {};
    auto found = state.gpu_meshes.find(*object.mesh_guid);
    // A mesh that isn't on the GPU yet gets the default entry for now. write_slots puts such an id
    // on pending_mesh_retries, which leads to a second write later.
    return found == state.gpu_meshes.end() ? VertexPullEntry{} : slab_entry(found->second);
}

// Keeps a missing text apart from an empty one in the log: the first prints None, the second
// Some("").
std::string debug_text(const std::optional<std::string>& text) {
    return text ? "Some(\"" + *text + "\")" : std::string("None");
}

// Keyed by entity id and looked up by an object's owner id. An entity whose material has no
// definition in the registry appears in `material` only, so its shader stays unset and its alpha
// mode falls back to Opaque.
struct MaterialMaps {
    std::unordered_map<std::string, std::string> material, shader;
    std::unordered_map<std::string, AlphaMode> alpha;
};

// Guards g_dumped, which lets the material dump in the setup run once per process, not once per
// world.
std::mutex g_dump_lock;
bool g_dumped = false;

// The renderer's side of the setup; absent when the world has no renderer.
RendererState* renderer_state(ecs::OptionalResMut<RendererResource>& renderer) {
    // A missing resource and a resource without a renderer both come back as null, so callers have
    // a single pointer to test.
    RendererResource* held = renderer.get();
    return held != nullptr && held->renderer ? held->renderer->state.get() : nullptr;
}

// An id that was never recorded and one recorded with kInvalidRenderSlot give the same empty
// answer; the setup reads both as "no slot yet" and doesn't tell them apart.
std::optional<std::uint32_t> slot_of(const ComponentRenderables& renderables,
                                     const std::string& id) {
    auto found = renderables.slot_records.find(id);
    if (found == renderables.slot_records.end() || found->second == kInvalidRenderSlot)
        return std::nullopt;
    return found->second;
}

// Files one handle under the object's id and, if it has an owner, under the owner's id too. When
// several objects share an owner, the owner's key holds the handle filed last. Both callers hold
// map.lock.
void file_handle(EntityToInstance& map, const RenderObjectRecord& object, const std::string& id,
                 std::uint64_t handle) {
    map.handles[id] = handle;
    if (object.owner_entity_id) map.handles[*object.owner_entity_id] = handle;
}

// The frame's per-slot writes of `written`; ids still without a slot come back.
std::vector<std::string> write_slots(RenderObjectCache& cache, const LayoutMutations& changes,
                                     const EntityToInstance& map, RendererState& state,
                                     RenderSlotTable& table) {
    std::vector<std::string> retry;
    const auto& objects = cache.render_objects();
    for (const auto& [id, position] : changes.written) {
        // The position is checked before the object is read, and the slot before the table is
        // indexed. An object without a slot, or with one the table hasn't grown to, goes back to
        // the caller instead of being written.
        if (position >= objects.size() || objects[position].slot == kInvalidRenderSlot ||
            objects[position].slot >= table.capacity()) {
            retry.push_back(id);
            continue;
        }
        const RenderObjectRecord& object = objects[position];
        const std::uint32_t slot = object.slot;
        // An id without a handle keeps the slot's instance record untouched but still gets its
        // vertex-pull entry below.
        if (auto handle = map.handles.find(id); handle != map.handles.end()) {
            InstanceData& data = table.instance_data[slot];
            // The mirroring flag is the compose's, kept from the slot's last record.
            const std::uint32_t mirrored = data.flags & kInstanceMirrored;
            // A handle can outlive its instance. One that is out of range or no longer live gives
            // the slot a default record rather than another instance's data.
            if (handle->second < state.instances.size() && state.instances[handle->second].live) {
                RendererInstance& record = state.instances[handle->second];
                // Clears the shadow bit and sets it again from the object, leaving the other flags
                // alone. The result is stored in the renderer's own record as well, so both sides
                // agree after a flag change.
                record.flags = (record.flags & ~kInstanceReceivesShadows) |
                               (object.receives_shadows ? kInstanceReceivesShadows : 0u);
                data = InstanceData{record.node_offset, record.joint_offset, record.material_index,
                                    (record.flags & ~kInstanceMirrored) | mirrored};
            } else {
                data = InstanceData{};
            }
        }
        // This also overwrites the entry of a skinned slot; point_skinned_vertex_pulls notices the
        // difference when it is next given that slot and points it back.
        table.vertex_pull[slot] = vertex_pull_of(state, object, id);
        auto& waiting = cache.pending_mesh_retries;
        // The search keeps an id on the list once, even if `written` names it several times or it
        // was already waiting.
        if (object.mesh_guid && !state.gpu_meshes.contains(*object.mesh_guid) &&
            std::find(waiting.begin(), waiting.end(), id) == waiting.end())
            waiting.push_back(id);
    }
    // One flag covers the whole batch, because upload sends the instance and vertex-pull arrays in
    // full.
    table.instances_dirty = true;
    return retry;
}

// Brings the setup's own lists, the handles and the renderer's instances back to empty once the
// cache has no render objects. It also works without a renderer: the cache side is cleared and the
// renderer part is skipped.
void clear_path(RenderObjectCache& cache, SceneInstanceIds& ids, EntityToInstance& map,
                RendererState* state) {
    ids.ids.clear();
    // The change flag is raised only when there was something to clear, so a world that stays
    // empty doesn't report a change each time it comes through here.
    if (!cache.instanced.empty()) {
        cache.instanced.clear();
        cache.instanced_changed = true;
    }
    // The log's positions refer to rows that were just cleared; replaying them onto lists filled
    // later would hit the wrong objects.
    cache.discard_log();
    cache.pending_mesh_retries.clear();
    cache.pending_rewrites.clear();
    {
        // The inner scope releases the handle lock before the renderer's instances are cleared.
        std::unique_lock lock(map.lock);
        map.handles.clear();
    }
    if (state == nullptr) return;
    clear_render_instances(*state);
    // Nothing is left to heal: without this the moved-on generation would reopen the setup
    // every frame of an empty world.
    cache.last_instance_generation = state->instance_generation;
}

// What the last run saw of the renderer's meshes, for the vertex-pull entries that wait.
struct SetupRun {
    // The mesh count at the last run. While ids wait for a mesh, any difference from it is taken
    // as an arrival and their entries are written again.
    std::size_t gpu_meshes = 0;
};

}  // namespace

// Compares the component renderables with the cache by name: objects whose renderable is gone are
// removed, new ones are added, and known ones are either patched in place or replaced. It touches
// the cache only; the renderer's instances follow in setup_render_instances.
ecs::Entry sync_component_renderables_entry() {
    return ecs::system(
        "sync_component_renderables",
        [seen = std::make_shared<std::uint64_t>(~std::uint64_t{0})](
            ecs::ResMut<RenderObjectCache> cache, ecs::Res<ComponentRenderables> renderables,
            ecs::OptionalRes<SystemProfiler> profiler) {
            detail::SlowSystemGuard guard("system.schedule.render.sync_component_renderables",
                                          profiler);
            // The walk is skipped while the generation stands still. `seen` starts with all bits
            // set, so generation 0 still counts as new on the first run.
            if (*seen == renderables->generation) return;
            *seen = renderables->generation;
            RenderObjectCache& objects = *cache;
            // Gathered first and removed afterwards, because the removal erases from
            // component_managed, the very set this loop walks.
            std::vector<std::string> gone;
            for (const std::string& id : objects.component_managed)
                if (!renderables->instances.contains(id)) gone.push_back(id);
            for (const std::string& id : gone) {
                objects.remove(id);
                objects.component_managed.erase(id);
            }
            for (const auto& [name, instance] : renderables->instances) {
                RenderObjectRecord info;
                info.entity_id = name;
                info.owner_entity_id = instance.owner;
                // An empty model leaves the guid unset, so the object has no mesh of its own to
                // look up or wait for.
                if (!instance.model.empty()) info.mesh_guid = instance.model;
                info.casts_shadows = instance.flags.casts_shadows;
                info.receives_shadows = instance.flags.receives_shadows;
                info.hidden = instance.flags.hidden;
                auto at = objects.position_of(name);
                if (!at) {
                    objects.add(std::move(info));
                    // Membership makes this system responsible for the removal:
                    // setup_render_instances passes over these ids when their entity disappears.
                    objects.component_managed.insert(name);
                    continue;
                }
                RenderObjectRecord& held = objects.render_objects_mut()[*at];
                // `held` refers to a row that remove takes away, so it must not be used again on
                // this path. The id stays in component_managed, since the object comes straight
                // back.
                if (held.mesh_guid != info.mesh_guid ||
                    held.owner_entity_id != info.owner_entity_id) {
                    // Another mesh or owner is another renderer instance.
                    objects.remove(name);
                    objects.add(std::move(info));
                    continue;
                }
                // Of the three flags only this one goes into the slot's instance record, so only
                // its change queues a rewrite. The comparison has to come before the assignments
                // below, which make the two equal.
                if (held.receives_shadows != info.receives_shadows)
                    objects.pending_rewrites.push_back(name);
                held.casts_shadows = info.casts_shadows;
                held.receives_shadows = info.receives_shadows;
                held.hidden = info.hidden;
                // The instanced list holds copies, not references, so the flags have to be carried
                // over by hand.
                for (RenderObjectRecord& copy : objects.instanced) {
                    if (copy.entity_id != held.entity_id) continue;
                    copy.casts_shadows = held.casts_shadows;
                    copy.receives_shadows = held.receives_shadows;
                    copy.hidden = held.hidden;
                }
            }
        });
}

// Takes the skinned slots of this frame in `now` and those pointed last time in `before`. Slots
// whose job has a slice are pointed at it first; then slots that dropped out go back to their
// mesh's slab entry. `before` ends up holding what was pointed this time, so the same vector must
// be passed in on the next call.
void point_skinned_vertex_pulls(const RendererState& state, RenderSlotTable& table,
                                std::vector<SkinnedSlot> now, std::vector<SkinnedSlot>& before) {
    // Without skinning state nothing in `now` qualifies, and the second loop then takes back what
    // was pointed earlier.
    const auto* drawn = state.skinning ? &state.skinning->drawn : nullptr;
    std::vector<SkinnedSlot> kept;
    kept.reserve(now.size());
    std::unordered_map<std::uint32_t, bool> skinned_now;
    for (SkinnedSlot& at : now) {
        if (drawn == nullptr || at.slot >= table.capacity() || table.is_free(at.slot)) continue;
        auto slice = drawn->find(at.key);
        if (slice == drawn->end()) continue;
        // Byte offset to word offset: a slice at byte 4096 starts at word 1024.
        at.written = {static_cast<std::uint32_t>(slice->second.offset / 4), kVertexPullPostSkinned};
        // Writing only on a difference keeps a steady skinned object from causing a fresh upload
        // each frame.
        if (table.vertex_pull[at.slot] != at.written) {
            table.vertex_pull[at.slot] = at.written;
            table.instances_dirty = true;
        }
        skinned_now[at.slot] = true;
        kept.push_back(std::move(at));
    }
    for (const SkinnedSlot& old : before) {
        // The slot is restored only if it still holds what was written here. If acquire or
        // write_slots has replaced the entry since, the slot may belong to another object and the
        // newer value stands.
        if (skinned_now.contains(old.slot) || old.slot >= table.capacity() ||
            table.vertex_pull[old.slot] != old.written)
            continue;
        auto mesh = state.gpu_meshes.find(old.mesh);
        table.vertex_pull[old.slot] =
            mesh == state.gpu_meshes.end() ? VertexPullEntry{} : slab_entry(mesh->second);
        table.instances_dirty = true;
    }
    before = std::move(kept);
}

// One run goes through fixed stages: the gate, removed entities, material refresh, the
// entity-to-id map, the replay of the log, healing, retries and last the slot writes. The stages
// before the write only collect ids and positions in `changes`; write_slots then handles them in
// one pass. Early returns lie between the stages, and what they leave pending stays in the cache
// for a later frame.
ecs::Entry setup_render_instances_entry() {
    return ecs::system(
        "setup_render_instances",
        [run = std::make_shared<SetupRun>()](
            ecs::Query<ecs::Entity, ecs::Read<EntityId>> entities,
            ecs::Query<ecs::Entity, ecs::Read<EntityId>, ecs::Changed<EntityId>> changed_ids,
            ecs::Query<ecs::Read<EntityId>, ecs::Read<MaterialRef>> material_refs,
            ecs::Query<ecs::Entity, ecs::Changed<MaterialRef>> changed_materials,
            ecs::RemovedComponents<EntityId> removed, ecs::ResMut<RenderObjectCache> order,
            ecs::ResMut<LayoutMutations> mutations, ecs::ResMut<EntityToInstance> instances,
            ecs::ResMut<SceneInstanceIds> scene, ecs::ResMut<RenderSlotTable> slots,
            ecs::ResMut<ComponentRenderables> renderables,
            ecs::OptionalResMut<RendererResource> renderer, ecs::OptionalRes<ModelStore> models,
            ecs::OptionalRes<MaterialRegistry> registry,
            ecs::OptionalRes<SystemProfiler> profiler) {
            detail::SlowSystemGuard guard("system.schedule.render.setup_render_instances",
                                          profiler);
            RenderObjectCache& cache = *order;
            LayoutMutations& changes = *mutations;
            RendererState* state = renderer_state(renderer);

            // The gate: a frame without changes only clears this frame's record.
            const std::uint64_t material_version = registry ? (*registry)->generation() : 0;
            // The registry's generation catches a redefined material that no entity's MaterialRef
            // shows as changed. A world without a registry counts as version 0.
            const bool material_change =
                !changed_materials.empty() || material_version != cache.last_material_version;
            cache.last_material_version = material_version;
            const std::size_t meshes = state == nullptr ? 0 : state->gpu_meshes.size();
            // Worth a rewrite only if some id is waiting; otherwise new meshes pass without
            // opening the gate.
            const bool meshes_arrived =
                !cache.pending_mesh_retries.empty() && meshes != run->gpu_meshes;
            run->gpu_meshes = meshes;
            const bool generation_moved =
                state != nullptr && state->instance_generation != cache.last_instance_generation;
            if (!material_change && removed.empty() && changed_ids.empty() && !generation_moved &&
                cache.log().empty() && cache.pending_slot_retries.empty() && !meshes_arrived &&
                cache.pending_rewrites.empty()) {
                changes.clear();
                return;
            }
            std::optional<MaterialMaps> maps;
            if (material_change && registry) {
                maps.emplace();
                material_refs.each([&](const EntityId& id, const MaterialRef& ref) {
                    // A reference the registry can't resolve is used as the name itself, and may
                    // then find no definition.
                    const std::string name = (*registry)->resolve_name(ref.id).value_or(ref.id);
                    maps->material[id.id] = name;
                    if (const MaterialDefinition* definition = (*registry)->get(name)) {
                        maps->shader[id.id] = definition->shader;
                        maps->alpha[id.id] = alpha_mode_of_blend(definition->transparency);
                    }
                });
            }

            VORN_TRACE("setup_render_instances");
            changes.clear();

            // Removed entities whose objects nobody else takes out.
            bool removals = false;
            std::vector<std::string> removed_ids;  // their instances go with the replay
            for (ecs::Entity entity : removed) {
                // The entity's components are gone by now, so its id comes from the map kept on
                // earlier runs. That is why the map's entries are erased only further down.
                auto id = cache.entity_ids.find(entity.to_bits());
                if (id == cache.entity_ids.end() || cache.component_managed.contains(id->second))
                    continue;
                if (!cache.remove(id->second)) continue;
                removals = true;
                removed_ids.push_back(id->second);
            }
            if (removals) {
                cache.objects_changed = cache.instanced_changed = true;
                // Copied whole from the cache, with the ids rebuilt in the same order, so a row
                // number means the same object in all three lists. From here on the replay must
                // use cache positions and not append.
                cache.instanced = cache.render_objects();
                scene->ids.clear();
                // An object without an id still takes a row, as an empty string; skipping it would
                // shift the ids after it against `instanced`.
                for (const RenderObjectRecord& object : cache.instanced)
                    scene->ids.push_back(object.entity_id.value_or(""));
            }

            if (maps && !maps->material.empty()) {
                std::scoped_lock lock(g_dump_lock);
                if (!g_dumped) {
                    g_dumped = true;
                    for (const auto& [entity, material] : maps->material)
                        VORN_DEBUG("[setup_render_instances] material_map: '{}' → '{}'", entity,
                                   material);
                    for (const RenderObjectRecord& object : cache.instanced)
                        VORN_INFO(
                            "[setup_render_instances] render_obj: entity_id={}, owner={}, "
                            "material={}",
                            debug_text(object.entity_id), debug_text(object.owner_entity_id),
                            debug_text(object.material));
                }
            }
            if (maps) {
                // Sets an object's material, shader and alpha mode from its owner's entry. An
                // owner that no longer has a MaterialRef loses its material and turns Opaque; an
                // object without an owner is left as it is.
                auto refresh = [&](RenderObjectRecord& object) {
                    if (!object.owner_entity_id) return;
                    const std::string& owner = *object.owner_entity_id;
                    std::optional<std::string> material, shader;
                    if (auto m = maps->material.find(owner); m != maps->material.end())
                        material = m->second;
                    if (auto s = maps->shader.find(owner); s != maps->shader.end())
                        shader = s->second;
                    auto a = maps->alpha.find(owner);
                    const AlphaMode alpha = a == maps->alpha.end() ? AlphaMode::Opaque : a->second;
                    if (object.material == material && object.shader == shader &&
                        object.alpha_mode == alpha)
                        return;
                    object.material = material;
                    object.shader = shader;
                    object.alpha_mode = alpha;
                };
                for (RenderObjectRecord& object : cache.instanced)
                    refresh(object);
                // The list the instanced one is rebuilt from carries the same values.
                for (RenderObjectRecord& object : cache.render_objects_mut())
                    refresh(object);
            }

            // An empty map is filled from all entities; after that only new or changed ids are
            // merged in.
            if (cache.entity_ids.empty()) {
                entities.each([&](ecs::Entity entity, const EntityId& id) {
                    cache.entity_ids.emplace(entity.to_bits(), id.id);
                });
            } else {
                changed_ids.each([&](ecs::Entity entity, const EntityId& id) {
                    // try_emplace leaves an existing entry alone, so an entity whose id changed
                    // needs the assignment below.
                    auto [at, fresh] = cache.entity_ids.try_emplace(entity.to_bits(), id.id);
                    if (!fresh && at->second != id.id) at->second = id.id;
                });
            }
            for (ecs::Entity entity : removed)
                cache.entity_ids.erase(entity.to_bits());

            if (cache.render_objects().empty()) {
                clear_path(cache, *scene, *instances, state);
                return;
            }
            const bool has_models =
                (models && !(*models)->lock()->empty()) || (state != nullptr && meshes > 0);
            // Returning before take_log is what keeps the log: mutations gathered while the
            // renderer or its meshes aren't ready are replayed once they are.
            if (state == nullptr || !ready_for_instances(*state) || !has_models) return;
            // The gate also opens for material and id changes, which are dealt with by now;
            // without anything to replay, heal or rewrite, the run ends here.
            if (!removals && cache.log().empty() && cache.pending_slot_retries.empty() &&
                !generation_moved && !meshes_arrived && cache.pending_rewrites.empty())
                return;

            std::vector<LayoutMutation> log = cache.take_log();
            EntityToInstance& map = *instances;
            // Held to the end of the run, so other users of the lock don't see handles halfway
            // through the replay.
            std::unique_lock lock(map.lock);
            std::vector<std::string>& ids = scene->ids;
            std::vector<RenderObjectRecord>& instanced = cache.instanced;
            // Takes out the renderer's instance and its handle together; an id without a handle is
            // passed over.
            auto drop_instance = [&](const std::string& id) {
                if (auto held = map.handles.find(id); held != map.handles.end()) {
                    remove_instance(*state, held->second);
                    map.handles.erase(held);
                }
            };
            for (const std::string& id : removed_ids)
                drop_instance(id);
            for (const LayoutMutation& record : log) {
                if (record.is_remove()) {
                    const std::uint32_t p = record.position;
                    std::optional<std::string> gone;
                    // A list rebuilt this run already has the removal.
                    if (!removals && p < ids.size()) {
                        // The id is copied out before its row is overwritten, as it is needed to
                        // drop the instance. The last row then fills the gap: with rows a, b, c,
                        // d, a removal at 1 leaves a, d, c. Both lists do the same swap, or their
                        // rows would no longer match.
                        gone = ids[p];
                        ids[p] = std::move(ids.back());
                        ids.pop_back();
                        if (p < instanced.size()) {
                            instanced[p] = std::move(instanced.back());
                            instanced.pop_back();
                        }
                    }
                    if (gone) drop_instance(*gone);
                    if (record.id) changes.moved.emplace_back(*record.id, p);
                    changes.removed_positions.push_back(p);
                    continue;
                }
                if (!record.id) continue;
                const std::string& id = *record.id;
                auto at = cache.position_of(id);
                if (!at) {
                    // Added and taken out again before this replay: a stand-in keeps the
                    // positions of the removal that follows.
                    if (!removals) {
                        ids.push_back(id);
                        instanced.push_back(RenderObjectRecord{.entity_id = id});
                    }
                    continue;
                }
                RenderObjectRecord& object = cache.render_objects_mut()[*at];
                // A slot that isn't recorded yet leaves the object's old value; if that is invalid
                // too, write_slots hands the id back for a retry.
                if (auto slot = slot_of(*renderables, id)) object.slot = *slot;
                RenderObjectRecord copy = object;
                auto made = add_instance(*state, copy);
                // A failed object still gets its row below, because later log records count on it.
                // If it has no handle, the healing step tries it once more in this same run.
                if (!made) {
                    VORN_ERROR("[setup_render_instances] ❌ Failed to add instance for {}: {}", id,
                               made.error());
                } else {
                    file_handle(map, copy, id, *made);
                }
                // After a rebuild the row already exists at the cache's position. Otherwise the
                // object is appended: with three rows held, it is written at position 3.
                if (removals) {
                    if (*at < instanced.size()) instanced[*at] = copy;
                    changes.written.emplace_back(id, static_cast<std::uint32_t>(*at));
                } else {
                    ids.push_back(id);
                    instanced.push_back(std::move(copy));
                    changes.written.emplace_back(id, static_cast<std::uint32_t>(ids.size() - 1));
                }
            }

            // Objects whose instance is gone: all of them after the renderer's were cleared.
            std::vector<std::string> lost;
            for (const RenderObjectRecord& object : instanced) {
                if (!object.entity_id) continue;
                // After a reset the old handles are still in the map but mean nothing, so having
                // one is no proof of an instance.
                if (generation_moved || !map.handles.contains(*object.entity_id))
                    lost.push_back(*object.entity_id);
            }
            if (generation_moved) {
                // Taken over only here, past the early returns, so a reset seen while the renderer
                // wasn't ready is still healed later.
                cache.last_instance_generation = state->instance_generation;
                if (!lost.empty())
                    VORN_INFO(
                        "[setup_render_instances] instance reset detected — replaying {} "
                        "surviving render objects",
                        lost.size());
            }
            for (const std::string& id : lost) {
                auto at = cache.position_of(id);
                if (!at) continue;
                RenderObjectRecord copy = cache.render_objects()[*at];
                auto made = add_instance(*state, copy);
                if (!made) {
                    VORN_ERROR("[setup_render_instances] ❌ heal add_instance failed for {}: {}", id,
                               made.error());
                    continue;
                }
                file_handle(map, copy, id, *made);
                if (const RenderInstanceState* entry = renderables->instance_state(id);
                    entry != nullptr && entry->owner) {
                    // Copied first, because `entry` points into the very table that
                    // register_instance is about to change.
                    RenderInstanceState again = *entry;
                    renderables->register_instance(std::move(again));
                }
                changes.written.emplace_back(id, static_cast<std::uint32_t>(*at));
            }

            // The list is emptied before the loop, so ids that still have no slot can be put back
            // without being visited again in this run. Ids whose object is gone drop out.
            std::vector<std::string> retries = std::exchange(cache.pending_slot_retries, {});
            for (const std::string& id : retries) {
                auto at = cache.position_of(id);
                if (!at) continue;
                auto slot = slot_of(*renderables, id);
                if (!slot) {
                    cache.pending_slot_retries.push_back(id);
                    continue;
                }
                cache.render_objects_mut()[*at].slot = *slot;
                for (RenderObjectRecord& object : instanced)
                    if (object.entity_id == id) object.slot = *slot;
                VORN_INFO("[setup_render_instances] retried slot write for '{}' (slot {})", id,
                          *slot);
                changes.written.emplace_back(id, static_cast<std::uint32_t>(*at));
            }
            // Shadow flags that changed, and vertex-pull entries whose mesh has arrived.
            std::vector<std::string> again = std::exchange(cache.pending_rewrites, {});
            // Cleared before write_slots runs; that puts back the ids whose mesh is still not
            // there.
            if (meshes_arrived) {
                for (std::string& id : cache.pending_mesh_retries)
                    again.push_back(std::move(id));
                cache.pending_mesh_retries.clear();
            }
            for (const std::string& id : again)
                if (auto at = cache.position_of(id))
                    changes.written.emplace_back(id, static_cast<std::uint32_t>(*at));

            if (changes.empty() || ids.empty()) return;
            // The slot table's arrays already hold every slot it hands out; so do the bounds.
            if (auto bounds = ensure_object_bounds(*state, slots->capacity()); !bounds)
                VORN_WARN("[setup_render_instances] {}", bounds.error());
            // Ids that come back keep the gate open, so they are tried again next frame without a
            // new change.
            std::vector<std::string> waiting = write_slots(cache, changes, map, *state, *slots);
            for (std::string& id : waiting)
                cache.pending_slot_retries.push_back(std::move(id));
            // Raised only by runs that reached the slot writes; an earlier return leaves it as it
            // was.
            ++state->resource_generation;
        });
}

void hand_slot_arrays_to_renderer(const RenderSlotTable& table, RendererState& state) {
    const SlotGpuBuffers& gpu = table.gpu;
    // Until upload has made the buffers there is nothing to adopt. The version goes along because
    // upload raises it whenever it replaces the buffers, even though the slots keep their numbers.
    if (gpu.capacity == 0) return;
    adopt_slot_arrays(state, {gpu.object_transforms, gpu.prev_object_transforms,
                              gpu.normal_matrices, gpu.object_visuals, gpu.object_data,
                              gpu.instance_data, gpu.vertex_pull_data, gpu.capacity, gpu.version});
}

}  // namespace vorn::engine
