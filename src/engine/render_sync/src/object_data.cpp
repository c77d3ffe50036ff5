// The per-slot arrays of the render schedule: visuals and shader data rebuilt when their
// inputs change, parent-world matrices of the entities that moved, the previous frame's
// transforms, and the compose of object transforms and normal matrices.

#include "vorn_engine/render_sync.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/texture_uploads.hpp"

#include "system_guard.hpp"

#include "vorn_engine/post_process_texture.hpp"
#include "vorn_engine/render_object_order.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/world_resources.hpp"

#include <ecs/system.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_log/log.hpp>

#include <cstring>

namespace vorn::engine {
namespace {

using components::identity::EntityId;
using components::rendering::EntityVisuals;
using components::rendering::MaterialOverride;
using components::rendering::MeshTransformSlot;
using components::transform::ObjectTransform;

std::string render_label(const char* name) {
    return std::string("system.schedule.render.") + name;
}

// A render object named "barrel_a::Model" belongs to the entity "barrel_a".
std::string_view owner_key(std::string_view name) {
    return name.substr(0, name.find("::"));
}

// The last renderables generation each rebuild saw.
struct SlotArrayGenerations {
    std::uint64_t visuals = ~std::uint64_t{0};
    std::uint64_t object_data = ~std::uint64_t{0};
};

}  // namespace

void insert_render_sync_resources(ecs::World& world) {
    if (!world.contains_resource<MeshRefCounts>()) world.insert_resource(MeshRefCounts{});
    if (!world.contains_resource<RenderObjectCache>()) world.insert_resource(RenderObjectCache{});
    if (!world.contains_resource<LayoutMutations>()) world.insert_resource(LayoutMutations{});
    if (!world.contains_resource<EntityToInstance>()) world.insert_resource(EntityToInstance{});
    if (!world.contains_resource<SceneInstanceIds>()) world.insert_resource(SceneInstanceIds{});
    if (!world.contains_resource<RenderSlotTable>()) world.insert_resource(RenderSlotTable{});
    if (!world.contains_resource<InstanceShaderData>()) world.insert_resource(InstanceShaderData{});
    if (!world.contains_resource<ModelUploadFlag>()) world.insert_resource(ModelUploadFlag{});
    if (!world.contains_resource<TextureCacheResource>())
        world.insert_resource(TextureCacheResource{});
    if (!world.contains_resource<PendingTextureUploads>())
        world.insert_resource(PendingTextureUploads{});
    if (!world.contains_resource<GpuTextureNames>()) world.insert_resource(GpuTextureNames{});
    if (!world.contains_resource<WaitingTextureUploads>())
        world.insert_resource(WaitingTextureUploads{&upload_waiting_script_texture});
    if (!world.contains_resource<MaterialPreparationState>())
        world.insert_resource(MaterialPreparationState{});
    if (!world.contains_resource<SlotArrayGenerations>())
        world.insert_resource(SlotArrayGenerations{});
}

ecs::Entry update_gpu_entity_visuals_entry() {
    return ecs::system(
        "update_gpu_entity_visuals",
        [](ecs::ResMut<RenderSlotTable> slots, ecs::Res<ComponentRenderables> renderables,
           ecs::ResMut<SlotArrayGenerations> seen,
           ecs::Query<ecs::Read<EntityId>, ecs::Maybe<EntityVisuals>> entities,
           ecs::Query<ecs::Entity, ecs::Changed<EntityVisuals>> changed_visuals,
           ecs::Query<ecs::Entity, ecs::Changed<MaterialOverride>> changed_overrides,
           ecs::OptionalRes<SystemProfiler> profiler) {
            detail::SlowSystemGuard guard(render_label("update_gpu_entity_visuals"), profiler);
            const bool list_changed = seen.read().visuals != renderables->generation;
            if (!list_changed && changed_visuals.empty() && changed_overrides.empty()) return;
            seen->visuals = renderables->generation;
            if (renderables->slot_records.empty()) return;
            std::unordered_map<std::string_view, ObjectVisuals> by_owner;
            entities.each([&](const EntityId& id, const EntityVisuals* visuals) {
                by_owner[id.id] = visuals == nullptr
                                      ? ObjectVisuals{}
                                      : ObjectVisuals{visuals->tint, visuals->outline};
            });
            RenderSlotTable& table = *slots;
            if (table.capacity() == 0) return;
            std::fill(table.visuals.begin(), table.visuals.end(), ObjectVisuals{});
            for (const auto& [name, slot] : renderables->slot_records) {
                if (slot >= table.capacity()) continue;
                auto found = by_owner.find(owner_key(name));
                if (found != by_owner.end()) table.visuals[slot] = found->second;
            }
            table.visuals_dirty = true;
        });
}

ecs::Entry update_gpu_object_data_entry() {
    return ecs::system(
        "update_gpu_object_data",
        [](ecs::ResMut<RenderSlotTable> slots, ecs::Res<ComponentRenderables> renderables,
           ecs::ResMut<SlotArrayGenerations> seen, ecs::ResMut<InstanceShaderData> data,
           ecs::OptionalRes<SystemProfiler> profiler) {
            detail::SlowSystemGuard guard(render_label("update_gpu_object_data"), profiler);
            const bool list_changed = seen.read().object_data != renderables->generation;
            if (!list_changed && !data.read().dirty) return;
            seen->object_data = renderables->generation;
            RenderSlotTable& table = *slots;
            data->dirty = false;
            if (table.capacity() == 0) return;
            std::fill(table.object_data.begin(), table.object_data.end(), ObjectData{});
            const auto& blocks = data.read().blocks;
            if (!blocks.empty())
                for (const auto& [name, slot] : renderables->slot_records) {
                    if (slot >= table.capacity()) continue;
                    auto found = blocks.find(std::string(owner_key(name)));
                    if (found != blocks.end()) table.object_data[slot] = found->second;
                }
            table.object_data_dirty = true;
        });
}

ecs::Entry refresh_parent_world_matrices_entry() {
    return ecs::system(
        "refresh_parent_world_matrices",
        [](ecs::ResMut<RenderSlotTable> slots,
           ecs::Query<ecs::Read<ObjectTransform>, ecs::Read<MeshTransformSlot>,
                      ecs::Changed<ObjectTransform>>
               moved) {
            RenderSlotTable* table = nullptr;
            moved.each([&](const ObjectTransform& transform, const MeshTransformSlot& slot) {
                if (table == nullptr) table = &*slots;
                if (slot.slot >= table->capacity() || table->is_free(slot.slot)) return;
                SlotMatrix parent;
                std::memcpy(parent.data(), &transform.matrix[0][0], sizeof parent);
                table->set_parent_world(slot.slot, parent);
            });
        });
}

ecs::Entry copy_transforms_to_previous_entry() {
    return ecs::system("copy_transforms_to_previous", [](ecs::ResMut<RenderSlotTable> slots) {
        slots->copy_transforms_to_previous();
    });
}

ecs::Entry dispatch_mesh_transform_compose_entry() {
    return ecs::system(
        "dispatch_mesh_transform_compose",
        [](ecs::ResMut<RenderSlotTable> slots, ecs::OptionalResMut<RendererResource> renderer) {
            slots->compose();
            RendererResource* held = renderer.get();
            if (held == nullptr || !held->renderer || !held->renderer->state) return;
            RendererState& state = *held->renderer->state;
            if (auto done = slots->upload(state.device, state.queue); !done) {
                VORN_ERROR("[renderer] per-object data not uploaded: {}", done.error());
                return;
            }
            hand_slot_arrays_to_renderer(slots.read(), state);
        });
}

}  // namespace vorn::engine
