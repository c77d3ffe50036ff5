// The engine world keeps the lighting and sky runtime views in step with their resources.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/engine_callback_slots.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/scene_lighting.hpp"
#include "vorn_engine/script_mutations.hpp"
#include "vorn_profiling/profiling.hpp"
#include "world_test_support.hpp"

#include <ecs/query.hpp>
#include <nlohmann/json.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_reflect/component_registry.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace vorn::engine {
namespace {

// Tells how often the profiler recorded a label, which lets the test below see whether a view was
// rebuilt and not just what it shows. A label that was never recorded is not in the snapshot and
// counts as 0.
std::uint64_t samples(EcsWorld& world, const std::string& label) {
    for (const auto& [name, stat] : world.resource<SystemProfiler>()->snapshot())
        if (name == label) return stat.count;
    return 0;
}

TEST(EngineWorldRuntimeViews, LightingAndSkyFollowTheirResources) {
    auto world = EcsWorld::create();
    auto& resolver = get_vfs_resource(*world)->vfs->resolver();
    const std::string tick = "system.schedule.post_logic.sync_vfs_snapshot.tick.";
    // The first frame must build both views, so each label has one sample.
    update_frame(*world, 0.0f);
    auto first = resolver.snapshot();
    ASSERT_TRUE(first.lighting_json);
    ASSERT_TRUE(first.sky_json);
    EXPECT_EQ(samples(*world, tick + "lighting"), 1u);
    EXPECT_EQ(samples(*world, tick + "sky"), 1u);

    update_frame(*world, 0.0f);
    // Nothing changed before this frame, so the count must stay at 1; a view rebuilt every frame
    // would read 2.
    EXPECT_EQ(samples(*world, tick + "sky"), 1u);

    // The sky settings alone are touched. The sky count goes from 1 to 2 while lighting stays at 1
    // and its JSON equals the first frame's, so one resource's change must not rebuild the other's
    // view.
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
        // The inner block ends the lock on the model store before the next frame and the read,
        // which need the store's content.
        auto models = world->ecs().resource_mut<ModelStore>()->lock();
        Model crate;
        // Sizes alone matter, so the data stays zeroed: one mesh, 8 positions and 36 indices
        // become the lines "primitives: 1", "vertices: 8" and "indices: 36".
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

std::optional<ecs::Entity> entity_with_id(EcsWorld& world, const std::string& id) {
    // Scans every entity that has an id and keeps the last match, or nothing. The handle names one
    // particular entity, so look it up again after an id has been despawned and respawned.
    std::optional<ecs::Entity> found;
    world.ecs().query<ecs::Entity, ecs::Read<components::identity::EntityId>>().each(
        [&](ecs::Entity e, const components::identity::EntityId& entity_id) {
            if (entity_id.id == id) found = e;
        });
    return found;
}

// Every component of the entity with the tick of its last change, by reflected name.
std::map<std::string, ecs::Tick> change_ticks(EcsWorld& world, ecs::Entity e) {
    // Component ids are turned back into names by searching the registry. A component the registry
    // does not know is kept under its number, such as "#17", so a rewrite of it is still noticed.
    std::map<std::string, ecs::Tick> out;
    const auto* registry = world.ecs().resource<vorn::reflect::ReflectRegistry>();
    for (ecs::ComponentId id : world.ecs().entity_components(e)) {
        std::string name = "#" + std::to_string(id.value);
        for (const auto& [type, registered] : registry->component_ids)
            if (registered == id) name = type;
        out[name] = world.ecs().component_ticks(e, id)->changed;
    }
    return out;
}

// What the runtime views show of the entity with the id: its path below the layers, or none.
std::optional<std::string> entity_path(EcsWorld& world, const std::string& id) {
    auto projection = get_vfs_resource(world)->vfs->resolver().projection();
    // The shared lock is held while the result is put together, because `shown` points into the
    // projection and could change under a writer.
    std::shared_lock guard(projection->lock);
    const auto* shown = projection->projection.by_id(id);
    if (shown == nullptr) return std::nullopt;
    // An entity without a layer is listed under its scene, so one named crate in scene "main"
    // gives /vorn/runtime/layers/main/entities/crate.
    return "/vorn/runtime/layers/" + (shown->layer.empty() ? shown->scene : shown->layer) +
           "/entities/" + shown->name;
}

nlohmann::json read_json(EcsWorld& world, const std::string& path) {
    auto bytes = get_vfs_resource(world)->vfs->read(path);
    // A failed read comes back as a string like "<message>", so the comparison in the caller fails
    // and prints the reason.
    if (!bytes) return "<" + bytes.error().message + ">";
    return nlohmann::json::parse(std::string(bytes->begin(), bytes->end()), nullptr, false);
}

// Entities spawned as a script spawns them carry per-frame bookkeeping (the previous frame's
// transform, the object and global transforms); at rest none of it may be rewritten, or every
// frame redoes the work of everything that follows changes, the runtime views first. A move
// must still reach the views, the bookkeeping that trails it included, on the next frame.
TEST(EngineWorldRuntimeViews, ScriptSpawnedEntitiesAtRestStayUnchangedAndEveryChangeShows) {
    using components::transform::Transform;
    auto world = EcsWorld::create();
    for (int i = 0; i < 3; ++i)
        update_frame(*world, kFrame);
    // Each of the three entities has its own part: ids[0] rests and is moved, ids[1] is despawned
    // and respawned, ids[2] is despawned for good.
    const auto ids = spawn_entities_now(world->ecs(), "crate", 3, "main");
    ASSERT_EQ(ids.size(), 3u);
    for (int i = 0; i < 3; ++i)
        update_frame(*world, kFrame);
    auto crate = entity_with_id(*world, ids[0]);
    ASSERT_TRUE(crate);
    ASSERT_TRUE(entity_path(*world, ids[0]));

    const auto at_rest = change_ticks(*world, *crate);
    // Without this component the comparison below would pass while leaving out the bookkeeping it
    // is meant to watch.
    EXPECT_TRUE(at_rest.count("PreviousTransform")) << "spawned as a script spawns";
    for (int i = 0; i < 3; ++i)
        update_frame(*world, kFrame);
    const auto later = change_ticks(*world, *crate);
    // Equal ticks mean no write happened in three idle frames, even one that stored the same
    // value. at() throws if a component has vanished.
    for (const auto& [name, tick] : at_rest)
        EXPECT_EQ(later.at(name), tick) << name << " was rewritten while the entity was at rest";

    // Moved between frames, as the mutation router moves it.
    world->ecs().get_mut<Transform>(*crate)->translation = {4, 5, 6};
    update_frame(*world, kFrame);
    const std::string path = *entity_path(*world, ids[0]);
    const nlohmann::json moved = {{"x", 4}, {"y", 5}, {"z", 6}};
    EXPECT_EQ(read_json(*world, path + "/position"), moved);
    EXPECT_EQ(read_json(*world, path + "/components/PreviousTransform")["public"]["translation"],
              moved)
        << "the previous frame's transform is the moved one from the next frame on";
    const auto settled = change_ticks(*world, *crate);
    update_frame(*world, kFrame);
    // Here the whole maps are compared, so a component added or removed by the extra frame would
    // show as well.
    EXPECT_EQ(change_ticks(*world, *crate), settled) << "at rest again after the move";

    // The same id despawned and spawned again between two frames names the new entity only.
    ASSERT_TRUE(despawn_entity_now(world->ecs(), ids[1]));
    // No frame runs between the despawn above and this spawn, so the views meet both changes at
    // once and must end up with the new entity.
    scripting::EntitySpawn lid;
    lid.name = "Lid";
    lid.id = ids[1];
    lid.scene_owner = "main";
    ASSERT_TRUE(apply_script_mutation(world->ecs(), std::move(lid)));
    update_frame(*world, kFrame);
    const auto respawned = entity_path(*world, ids[1]);
    ASSERT_TRUE(respawned);
    // The part after the last slash is the entity's name, so a path ending in /entities/Lid gives
    // "Lid" and a stale entry would give the old name.
    EXPECT_EQ(respawned->substr(respawned->rfind('/') + 1), "Lid");
    EXPECT_EQ(read_json(*world, *respawned + "/components/Name")["public"], "Lid");

    ASSERT_TRUE(despawn_entity_now(world->ecs(), ids[2]));
    update_frame(*world, kFrame);
    EXPECT_FALSE(entity_path(*world, ids[2])) << "a despawn leaves the views on the next frame";
}

}  // namespace
}  // namespace vorn::engine
