// 10,000 moving mesh entities: one frame of the mesh-instance sync, the slot application, the
// render-object cache and instance setup, and the per-object systems (visuals, shader data,
// parent-world refresh, previous transforms, compose), without a renderer and with a headless one
// (then the inputs' upload and the compose dispatch are recorded too; the GPU's own time is not
// counted). Target: under 2 ms of CPU a frame.

#include "headless_renderer.hpp"

#include <benchmark/benchmark.h>

#include <ecs/system.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/builtin_primitives.hpp>
#include <vorn_engine/model_store.hpp>
#include <vorn_engine/render_scene.hpp>
#include <vorn_engine/render_sync.hpp>

#include <glm/gtc/matrix_transform.hpp>

#include <string>
#include <vector>

namespace {

using namespace vorn::engine;
using components::identity::EntityId;
using components::rendering::MeshInstance;
using components::transform::ObjectTransform;

void moving_entities_frame(benchmark::State& state, bool with_renderer) {
    const auto count = static_cast<int>(state.range(0));
    ecs::World world;
    std::shared_ptr<Renderer> renderer;
    if (with_renderer) {
        std::string error;
        renderer = bench::make_headless_renderer(64, 64, &error);
        if (!renderer) {
            state.SkipWithError(error.c_str());
            return;
        }
        world.insert_resource(RendererResource{renderer});
    }
    world.insert_resource(ComponentRenderables{});
    world.insert_resource(ModelStore{});
    insert_render_sync_resources(world);
    ecs::Schedule post_logic("post_logic"), render("render");
    post_logic.add(ecs::chain(sync_mesh_instance_added_entry(), sync_mesh_instance_changed_entry(),
                              sync_mesh_instance_removed_entry(), ecs::apply_commands_point(),
                              apply_pending_renderable_slots_entry()));
    render.add(ecs::chain(sync_component_renderables_entry(), setup_render_instances_entry(),
                          update_gpu_entity_visuals_entry(), update_gpu_object_data_entry(),
                          refresh_parent_world_matrices_entry(),
                          copy_transforms_to_previous_entry(),
                          dispatch_mesh_transform_compose_entry()));
    const std::string meshes[] = {builtin_primitive_key("cube"), builtin_primitive_key("sphere")};
    std::vector<ecs::Entity> entities;
    for (int i = 0; i < count; ++i)
        entities.push_back(world.spawn(EntityId{"e" + std::to_string(i)},
                                       MeshInstance{.mesh = meshes[i % 2]}, ObjectTransform{}));
    auto frame = [&] {
        if (!post_logic.run(world) || !render.run(world)) state.SkipWithError("schedule failed");
    };
    frame();  // spawns: slots handed out once
    float t = 0.0f;
    for (auto _ : state) {
        state.PauseTiming();
        t += 0.016f;
        for (ecs::Entity entity : entities)
            world.get_mut<ObjectTransform>(entity)->matrix =
                glm::translate(glm::mat4(1.0f), {t, 0, 0});
        state.ResumeTiming();
        frame();
    }
    state.counters["slots"] = static_cast<double>(world.resource<RenderSlotTable>()->in_use());
    if (renderer) gpu::poll(renderer->state->device, true);
}

void BM_MovingEntitiesFrame(benchmark::State& state) {
    moving_entities_frame(state, false);
}
BENCHMARK(BM_MovingEntitiesFrame)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_MovingEntitiesFrameWithRenderer(benchmark::State& state) {
    moving_entities_frame(state, true);
}
BENCHMARK(BM_MovingEntitiesFrameWithRenderer)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
