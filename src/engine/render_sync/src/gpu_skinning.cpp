// Skinned model instances deformed on the GPU each frame: every renderable whose model has a
// skin and whose owner's skeleton holds this frame's node matrices keeps a node slot, gets its
// joint matrices uploaded and a skinning job; the draws then read its post-skinned vertices.

#include "vorn_engine/render_sync.hpp"

#include "system_guard.hpp"

#include "vorn_engine/joint_uploads.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/skinning_prepass.hpp"
#include "vorn_engine/world_resources.hpp"

#include <ecs/system.hpp>
#include <vorn_components/animation.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_log/log.hpp>

#include <fmt/format.h>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace vorn::engine {
namespace {

using components::animation::Skeleton;
using components::identity::EntityId;

struct GpuSkinningRun {
    const RendererState* renderer = nullptr;  // the node slots below are this renderer's
    std::unordered_map<std::string, std::uint64_t> node_slots;  // by renderable name
    std::vector<SkinnedInstance> instances;
    std::vector<SkinnedSlot> skinned_slots;  // last frame's, pointed at their slices
    bool failure_reported = false;
    bool globals_failure_reported = false;
};

bool has_skinned_mesh(const Model& model) {
    return !model.skins.empty() && std::any_of(model.meshes.begin(), model.meshes.end(),
                                               [](const ModelMesh& m) { return m.skinned(); });
}

std::vector<Matrix4> matrices_of(const std::vector<glm::mat4>& list) {
    std::vector<Matrix4> out(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        std::memcpy(out[i].data(), glm::value_ptr(list[i]), sizeof(Matrix4));
    return out;
}

// Each joint's world matrix in this pose (the identity for a joint past the nodes).
std::vector<glm::mat4> joint_world_matrices(const ModelSkin& skin,
                                            const std::vector<glm::mat4>& nodes) {
    std::vector<glm::mat4> out;
    out.reserve(skin.joints.size());
    for (std::size_t node : skin.joints)
        out.push_back(node < nodes.size() ? nodes[node] : glm::mat4(1.0f));
    return out;
}

}  // namespace

ecs::Entry run_gpu_skinning_entry() {
    return ecs::system(
        "run_gpu_skinning",
        [run = std::make_shared<GpuSkinningRun>()](
            ecs::Query<ecs::Read<EntityId>, ecs::Read<Skeleton>> skeletons,
            ecs::Res<ComponentRenderables> renderables, ecs::Res<ModelStore> models,
            ecs::ResMut<RenderSlotTable> slots, ecs::OptionalResMut<RendererResource> renderer,
            ecs::OptionalRes<SystemProfiler> profiler) {
            detail::SlowSystemGuard guard("system.schedule.render.run_gpu_skinning", profiler);
            RendererResource* held = renderer.get();
            if (held == nullptr || !held->renderer || !held->renderer->state) return;
            RendererState& state = *held->renderer->state;
            if (run->renderer != &state) {
                run->renderer = &state;
                run->node_slots.clear();
            }
            std::unordered_map<std::string, const Skeleton*> posed;
            skeletons.each([&](const EntityId& id, const Skeleton& skeleton) {
                if (!skeleton.cached_transforms.transforms.empty()) posed[id.id] = &skeleton;
            });
            run->instances.clear();
            std::vector<SkinnedSlot> skinned;
            std::unordered_set<std::string> kept;
            // A world without posed skeletons skins nothing: no look-ups per renderable.
            if (!posed.empty()) {
                auto store = models->lock();
                const RenderSlotTable& table = slots.read();
                for (const auto& [name, instance] : renderables->instances) {
                    if (!instance.owner || !state.gpu_meshes.contains(instance.model)) continue;
                    const Model* model = model_map_get(*store, instance.model);
                    auto owner = posed.find(*instance.owner);
                    if (model == nullptr || owner == posed.end() || !has_skinned_mesh(*model))
                        continue;
                    const std::vector<glm::mat4>& nodes =
                        owner->second->cached_transforms.transforms;
                    if (nodes.size() != model->nodes.size()) continue;  // another model's pose
                    kept.insert(name);
                    auto [at, fresh] = run->node_slots.try_emplace(name, 0);
                    if (fresh) at->second = allocate_node_slot(state, model);
                    const ModelSkin& skin = model->skins.front();
                    (void)write_node_transforms(state, at->second, matrices_of(nodes));
                    upload_joint_matrices(state, at->second,
                                          matrices_of(skin_joint_matrices(skin, nodes)));
                    if (auto written = write_global_joint_transforms(
                            state, at->second, matrices_of(joint_world_matrices(skin, nodes)));
                        !written && !run->globals_failure_reported) {
                        run->globals_failure_reported = true;
                        VORN_ERROR("[renderer] joint world transforms not written: {}",
                                   written.error());
                    }
                    const NodeSlot& node_slot = state.node_slots.slots[at->second];
                    const auto joint_base = static_cast<std::uint32_t>(node_slot.joint_offset);
                    // The key the draws look the slice up by: a mesh entity's renderable is
                    // drawn under its entity id.
                    const std::string& key = instance.from_mesh_instance ? *instance.owner : name;
                    // Unweighted vertices (a rigid part of the model, say) were placed by their
                    // node when the mesh was uploaded: the pre-pass keeps them there through the
                    // identity node rather than moving them by the model's first node again.
                    run->instances.push_back(
                        {key, instance.model, joint_base,
                         static_cast<std::uint32_t>(
                             state.node_slots.slots[kIdentityNodeSlot].node_offset),
                         1.0f});
                    // The draws keep the shared identity node: the post-skinned vertices are
                    // already in model space.
                    auto slot = renderables->slot_records.find(name);
                    if (slot == renderables->slot_records.end() ||
                        slot->second >= table.capacity() || table.is_free(slot->second))
                        continue;
                    skinned.push_back({slot->second, key, instance.model, {}});
                    InstanceData& data = slots->instance_data[slot->second];
                    if (data.joint_offset == joint_base) continue;
                    data.joint_offset = joint_base;
                    slots->instances_dirty = true;
                }
            }
            for (auto at = run->node_slots.begin(); at != run->node_slots.end();) {
                if (kept.contains(at->first)) {
                    ++at;
                    continue;
                }
                free_node_slot(state, at->second);
                at = run->node_slots.erase(at);
            }
            if (run->instances.empty() && !state.skinning) return;
            std::string failure;
            if (auto pass = ensure_skinning_prepass(state); !pass)
                failure = fmt::format("{}", pass.error());
            else if (auto prepared = prepare_skinning_jobs(**pass, state.device, state.queue,
                                                           run->instances, state.gpu_meshes);
                     !prepared)
                failure = fmt::format("{}", prepared.error());
            if (!failure.empty() && !run->failure_reported) {
                run->failure_reported = true;
                VORN_ERROR("[renderer] skinned meshes drawn unskinned: {}", failure);
            }
            point_skinned_vertex_pulls(state, *slots, std::move(skinned), run->skinned_slots);
        });
}

}  // namespace vorn::engine
