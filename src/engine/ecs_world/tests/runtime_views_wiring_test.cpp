// The engine world keeps the lighting and sky runtime views in step with their resources.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/scene_lighting.hpp"
#include "vorn_profiling/profiling.hpp"

#include <vorn_vfs/scene_vfs.hpp>

#include <gtest/gtest.h>

#include <string>

namespace vorn::engine {
namespace {

std::uint64_t samples(EcsWorld& world, const std::string& label) {
    for (const auto& [name, stat] : world.resource<SystemProfiler>()->snapshot())
        if (name == label) return stat.count;
    return 0;
}

TEST(EngineWorldRuntimeViews, LightingAndSkyFollowTheirResources) {
    auto world = EcsWorld::create();
    auto& resolver = get_vfs_resource(*world)->vfs->resolver();
    const std::string tick = "system.schedule.post_logic.sync_vfs_snapshot.tick.";
    update_frame(*world, 0.0f);
    auto first = resolver.snapshot();
    ASSERT_TRUE(first.lighting_json);
    ASSERT_TRUE(first.sky_json);
    EXPECT_EQ(samples(*world, tick + "lighting"), 1u);
    EXPECT_EQ(samples(*world, tick + "sky"), 1u);

    update_frame(*world, 0.0f);
    EXPECT_EQ(samples(*world, tick + "sky"), 1u);

    world->ecs().resource_mut<SkySettings>()->sky_type = SkyType::None;
    update_frame(*world, 0.0f);
    auto read = resolver.read("/vorn/runtime/sky/sky_type");
    ASSERT_TRUE(read);
    EXPECT_NE(std::string(read->begin(), read->end()).find("none"), std::string::npos);
    EXPECT_EQ(resolver.snapshot().lighting_json, first.lighting_json);
    EXPECT_EQ(samples(*world, tick + "lighting"), 1u);
    EXPECT_EQ(samples(*world, tick + "sky"), 2u);
}

TEST(EngineWorldRuntimeViews, RegistriesAndLoadedModelsAreListedAndServedThroughTheVfs) {
    auto world = EcsWorld::create();
    auto& vfs = *get_vfs_resource(*world)->vfs;
    update_frame(*world, 0.0f);
    auto first = vfs.resolver().snapshot();
    EXPECT_TRUE(first.shader_registry);
    EXPECT_TRUE(first.material_registry);

    {
        auto models = world->ecs().resource_mut<ModelStore>()->lock();
        Model crate;
        crate.meshes.resize(1);
        crate.meshes[0].positions.resize(8);
        crate.meshes[0].indices.resize(36);
        (*models)["crate"] = crate;
    }
    update_frame(*world, 0.0f);
    auto read = vfs.read("/vorn/runtime/generated_meshes/crate");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(std::string(read->begin(), read->end()),
              "mesh_id: crate\nprimitives: 1\nvertices: 8\nindices: 36\n");
}

}  // namespace
}  // namespace vorn::engine
