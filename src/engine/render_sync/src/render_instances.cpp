// The per-slot instance records of the drawn renderables (shadow flag, vertex-pull entry),
// kept in the slot table beside its transforms, and the hand-over of the table's buffers to
// the renderer so that the frame draws every renderable at its own stable slot.

#include "vorn_engine/render_sync.hpp"

#include "system_guard.hpp"

#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/world_resources.hpp"

#include <ecs/system.hpp>
#include <vorn_log/log.hpp>

#include <memory>

namespace vorn::engine {
namespace {

constexpr std::uint32_t kStandardVertexBytes = 92;
constexpr std::uint32_t kStandardVertexWords = 23;

VertexPullEntry vertex_pull_of(const RendererState* state, const std::string& mesh) {
    if (state == nullptr) return {};
    auto found = state->gpu_meshes.find(mesh);
    if (found == state->gpu_meshes.end() || found->second.own_vertices ||
        found->second.pool != VertexPool::Standard)
        return {};
    const auto vertex =
        static_cast<std::uint32_t>(found->second.vertex_offset / kStandardVertexBytes);
    return {vertex * kStandardVertexWords, 0};
}

}  // namespace

bool write_render_instance_records(RenderSlotTable& table, const ComponentRenderables& renderables,
                                   const RendererState* renderer,
                                   std::vector<std::string>& waiting) {
    bool all_resident = true;
    waiting.clear();
    for (const auto& [name, slot] : renderables.slot_records) {
        if (slot >= table.capacity() || table.is_free(slot)) continue;
        const RenderInstanceState* instance = renderables.instance_state(name);
        if (instance == nullptr) continue;
        InstanceData& data = table.instance_data[slot];
        const std::uint32_t flags =
            (data.flags & kInstanceMirrored) |
            (instance->flags.receives_shadows ? kInstanceReceivesShadows : 0u);
        const VertexPullEntry pull = vertex_pull_of(renderer, instance->model);
        if (renderer == nullptr || !renderer->gpu_meshes.contains(instance->model)) {
            all_resident = false;
            waiting.push_back(name);
        }
        if (data.flags == flags && table.vertex_pull[slot] == pull) continue;
        data.flags = flags;
        table.vertex_pull[slot] = pull;
        table.instances_dirty = true;
    }
    return all_resident;
}

namespace {

// What the last run saw, so that a frame without changes does nothing.
struct RenderInstanceRun {
    std::uint64_t generation = ~std::uint64_t{0};
    std::uint32_t capacity = 0;
    std::size_t gpu_meshes = 0;
    std::vector<std::string> waiting;  // renderables whose mesh is not on the GPU yet
};

}  // namespace

ecs::Entry setup_render_instances_entry() {
    return ecs::system("setup_render_instances", [seen = std::make_shared<RenderInstanceRun>()](
                                                     ecs::ResMut<RenderSlotTable> slots,
                                                     ecs::Res<ComponentRenderables> renderables,
                                                     ecs::OptionalRes<RendererResource> renderer,
                                                     ecs::OptionalRes<SystemProfiler> profiler) {
        detail::SlowSystemGuard guard("system.schedule.render.setup_render_instances", profiler);
        const RendererResource* held = renderer.get();
        const RendererState* state =
            held != nullptr && held->renderer ? held->renderer->state.get() : nullptr;
        const std::size_t meshes = state == nullptr ? 0 : state->gpu_meshes.size();
        const RenderSlotTable& table = slots.read();
        RenderInstanceRun& run = *seen;
        const bool meshes_arrived = !run.waiting.empty() && meshes != run.gpu_meshes;
        if (run.generation == renderables->generation && run.capacity == table.capacity() &&
            !meshes_arrived)
            return;
        run.generation = renderables->generation;
        run.capacity = table.capacity();
        run.gpu_meshes = meshes;
        if (table.capacity() == 0) return;
        write_render_instance_records(*slots, *renderables, state, run.waiting);
    });
}

void hand_slot_arrays_to_renderer(const RenderSlotTable& table, RendererState& state) {
    const SlotGpuBuffers& gpu = table.gpu;
    if (gpu.capacity == 0) return;
    adopt_slot_arrays(state, {gpu.object_transforms, gpu.prev_object_transforms,
                              gpu.normal_matrices, gpu.object_visuals, gpu.object_data,
                              gpu.instance_data, gpu.vertex_pull_data, gpu.capacity, gpu.version});
}

}  // namespace vorn::engine
