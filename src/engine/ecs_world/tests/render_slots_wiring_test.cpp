// The engine world gives mesh entities render slots through its frame: a thousand built-in
// cubes and spheres get one slot each, moving one rewrites only its slot, a despawned
// entity's slot goes to the next spawn, and the built-in solids outlive their last user.

#include "headless_renderer.hpp"
#include "vorn_engine/builtin_primitives.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/render_sync.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/world_resources.hpp"
#include "vorn_startup/world_init_config.hpp"
#include "world_test_support.hpp"

#include <ecs/transform.hpp>
#include <gpu/gpu.hpp>
#include <vorn_components/camera.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_components/scene_membership.hpp>
#include <vorn_components/transform.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vorn_log/ring.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

namespace vorn::engine {
namespace {

using components::identity::EntityId;
using components::rendering::MeshInstance;
using components::rendering::MeshTransformSlot;
using components::scene::GlobalTransform;
using components::transform::ObjectTransform;

// Takes one world through the life of a slot: a thousand are handed out, one is rewritten by a
// move, one is freed and given out again, and at the end all are returned. The table is read
// through one reference across these frames, so every check sees its current state.
TEST(EngineWorldRenderSlots, MeshEntitiesGetStableSlotsThroughTheFrame) {
    auto world = EcsWorld::create();
    ecs::World& ecs = world->ecs();
    // Meshes alternate by index, so even entities are cubes and odd ones spheres, five hundred of
    // each. Entity 9, followed below, is a sphere.
    const std::string meshes[] = {builtin_primitive_key("cube"), builtin_primitive_key("sphere")};
    std::vector<ecs::Entity> entities;
    for (int i = 0; i < 1000; ++i) {
        ecs::Transform transform;
        // The x position equals the index, which lets a matrix in the table be traced back to its
        // entity.
        transform.translation = {static_cast<float>(i), 0.0f, 0.0f};
        // What a spawn gives an entity: its local, global and object transforms.
        entities.push_back(ecs.spawn(EntityId{"m" + std::to_string(i)},
                                     MeshInstance{.mesh = meshes[i % 2]}, transform,
                                     GlobalTransform{}, ObjectTransform{}));
    }
    update_frame(*world, 1.0f / 60.0f);
    update_frame(*world, 1.0f / 60.0f);
    const RenderSlotTable& slots = *ecs.resource<RenderSlotTable>();
    // The set drops repeats, so a size of 1000 means no two entities share a slot. The in_use()
    // check then shows that no further slot is held.
    std::set<std::uint32_t> seen;
    for (ecs::Entity entity : entities) {
        const auto* slot = ecs.get<MeshTransformSlot>(entity);
        ASSERT_NE(slot, nullptr);
        seen.insert(slot->slot);
    }
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_EQ(slots.in_use(), 1000u);
    const std::uint32_t slot9 = ecs.get<MeshTransformSlot>(entities[9])->slot;
    // Elements 12, 13 and 14 of the matrix hold the translation, so entity 9 shows its x of 9 in
    // element 12, and its new y in element 13 after the move.
    EXPECT_FLOAT_EQ(slots.object_transforms[slot9][12], 9.0f);

    // Plain auto makes a copy here. A reference would follow the table and the comparison after
    // the move could not fail.
    const auto before = slots.object_transforms;
    ecs.get_mut<ecs::Transform>(entities[9])->translation.y = 4.0f;
    update_frame(*world, 1.0f / 60.0f);
    // Walks every slot up to the high-water mark and requires equal matrices, leaving out the
    // moved one. ASSERT stops at the first difference instead of printing up to 999.
    for (std::uint32_t slot = 0; slot < slots.high_water(); ++slot)
        if (slot != slot9) {
            ASSERT_EQ(slots.object_transforms[slot], before[slot]) << slot;
        }
    EXPECT_FLOAT_EQ(slots.object_transforms[slot9][13], 4.0f);

    ASSERT_TRUE(ecs.despawn(entities[9]));
    // A frame has to run between the despawn and the next spawn, as the slot is given back during
    // the frame. Without it slot9 could still be taken when the newcomer asks for one.
    update_frame(*world, 1.0f / 60.0f);
    EXPECT_TRUE(slots.is_free(slot9));
    // This spawn carries no global or object transform, yet it must receive a slot as the fuller
    // spawns did.
    ecs::Entity next =
        ecs.spawn(EntityId{"late"}, MeshInstance{.mesh = meshes[0]}, ecs::Transform{});
    update_frame(*world, 1.0f / 60.0f);
    ASSERT_NE(ecs.get<MeshTransformSlot>(next), nullptr);
    EXPECT_EQ(ecs.get<MeshTransformSlot>(next)->slot, slot9);

    // Entity 9 is already gone and its handle is still in the list, so contains() skips it;
    // despawning it again would trip the ASSERT.
    for (ecs::Entity entity : entities)
        if (ecs.contains(entity)) {
            ASSERT_TRUE(ecs.despawn(entity));
        }
    ASSERT_TRUE(ecs.despawn(next));
    update_frame(*world, 1.0f / 60.0f);
    EXPECT_EQ(slots.in_use(), 0u);
    // An empty map is asked for, so a mesh's entry has to be erased when its last user goes, not
    // left at zero. The model itself must still be in the store.
    EXPECT_TRUE(ecs.resource<MeshRefCounts>()->counts.empty());
    EXPECT_TRUE(world->resource<ModelStore>()->lock()->contains(meshes[0]));
}

// The frame drawn from the slot table through the engine's own schedule is the frame the
// renderer draws from the extracted matrices, before and after an entity moves.
TEST(EngineWorldRenderSlots, TheFrameDrawsFromTheSlotTableAsFromTheScene) {
    std::shared_ptr<Renderer> renderer = headless_renderer("Slot Frame Device", 96);
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";

    auto world = EcsWorld::create();
    // The renderer goes in before the first frame runs, so the engine's own schedule draws with
    // it.
    world->insert_resource(RendererResource{renderer});
    ecs::World& ecs = world->ecs();
    std::vector<ecs::Entity> cubes;
    for (int i = 0; i < 5; ++i) {
        ecs::Transform transform;
        // Position, angle and height vary with the index, so a matrix taken from the wrong slot
        // changes the picture. Cube 3 sits at x = 1, y = 0.3 and is turned by 1.2 radians.
        transform.translation = {-2.0f + i, 0.3f * (i % 2), 0.0f};
        transform.rotation = glm::angleAxis(0.4f * i, glm::vec3(0, 1, 0));
        transform.scale = glm::vec3(0.6f);
        cubes.push_back(ecs.spawn(EntityId{"cube" + std::to_string(i)},
                                  MeshInstance{.mesh = builtin_primitive_key("cube")}, transform,
                                  GlobalTransform{}, ObjectTransform{}));
    }
    ecs::Transform eye;
    eye.translation = {0, 0.5f, 6};
    ecs.spawn(EntityId{"eye"}, components::camera::Camera{}, eye);

    // Draws one world state twice and returns both images: first through the frame schedule with
    // the table's arrays, then by calling the renderer directly after those arrays were released.
    // The first image must be read back before the second draw, since both go to the same output.
    auto both = [&] {
        update_frame(*world, 1.0f / 60.0f);
        RendererState& state = *renderer->state;
        // Shows that the renderer really took over the table's arrays. At zero capacity both
        // images would come from the same path and their agreement would prove nothing.
        EXPECT_GT(state.adopted_slot_capacity, 0u);
        auto table = read_output_pixels(*renderer);
        EXPECT_TRUE(table);
        // The same scene, the frame packing slots and writing matrices itself.
        EXPECT_TRUE(release_slot_arrays(state));
        auto drawn = renderer_frame(*renderer, *ecs.resource<RenderScene>(),
                                    *ecs.resource<FrameRenderParams>(), nullptr);
        EXPECT_TRUE(drawn);
        auto own = read_output_pixels(*renderer);
        EXPECT_TRUE(own);
        // Hands the arrays back so that the next call again starts from a frame drawn out of the
        // table.
        hand_slot_arrays_to_renderer(*ecs.resource<RenderSlotTable>(), state);
        // A failed readback becomes an empty vector, so the size check after the call reports it
        // and no empty optional is dereferenced.
        return std::pair{table ? *table : std::vector<std::uint8_t>{},
                         own ? *own : std::vector<std::uint8_t>{}};
    };
    update_frame(*world, 1.0f / 60.0f);
    auto [table, own] = both();
    // Four bytes per pixel at 96 by 96 gives 36864. It also keeps two empty images from passing as
    // equal.
    ASSERT_EQ(table.size(), 96u * 96u * 4u);
    // Lit shading may round one step apart where the GPU and the CPU made the normal matrix.
    auto close = [](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
        if (a.size() != b.size()) return false;
        // Each byte may differ by one: 128 against 129 passes, 128 against 130 fails.
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::abs(int(a[i]) - int(b[i])) > 1) return false;
        return true;
    };
    EXPECT_TRUE(close(table, own));

    // Cube 2 starts at y = 0 because its index is even, so this is a drop of 1.5.
    ecs.get_mut<ecs::Transform>(cubes[2])->translation.y = -1.5f;
    auto [moved, moved_own] = both();
    EXPECT_TRUE(close(moved, moved_own));
    // Two paths that both ignored the move would still agree with each other, so the new picture
    // must also differ from the old one.
    EXPECT_FALSE(close(moved, table));
    gpu::poll(renderer->state->device, true);
}

// A frame that despawns one of a thousand cubes and spawns another may draw the newcomer one
// frame late (its slot is handed out after that frame's scene was taken): the once-only
// "Instance count mismatch" warning names that frame. The frame after must draw every object,
// the newcomer included, from its own slot.
TEST(EngineWorldRenderSlots, ASpawnBesideADespawnIsDrawnByTheNextFrame) {
    std::shared_ptr<Renderer> renderer = headless_renderer("Spawn Lag Device", 32);
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    auto world = EcsWorld::create();
    world->insert_resource(RendererResource{renderer});
    ecs::World& ecs = world->ecs();
    const std::string cube = builtin_primitive_key("cube");
    // Both the first thousand cubes and the late one are made here, so the newcomer differs from
    // the others by name and x alone.
    auto spawn_cube = [&](const std::string& name, float x) {
        ecs::Transform transform;
        transform.translation = {x, 0.0f, -5.0f};
        return ecs.spawn(EntityId{name}, MeshInstance{.mesh = cube}, transform, GlobalTransform{},
                         ObjectTransform{});
    };
    std::vector<ecs::Entity> cubes;
    for (int i = 0; i < 1000; ++i)
        cubes.push_back(spawn_cube("c" + std::to_string(i), 0.01f * static_cast<float>(i)));
    ecs::Transform eye;
    eye.translation = {0, 0, 4};
    ecs.spawn(EntityId{"eye"}, components::camera::Camera{}, eye);
    // Objects in this frame's scene, and how many of them the frame drew; whether `name` was.
    auto counts = [&](const std::string& name) {
        const RenderScene& scene = *ecs.resource<RenderScene>();
        // order_scratch holds indices into the scene's renderables, which is how a name is found
        // among the drawn instances. The two must come from the same frame, so call this straight
        // after update_frame.
        const auto& order = renderer->state->order_scratch;
        const bool drawn = std::any_of(order.begin(), order.end(), [&](std::uint32_t i) {
            return scene.renderables[i].instance_name == name;
        });
        return std::tuple{scene.renderables.size(), order.size(), drawn};
    };
    // The second frame lets slots given out late in the first one be drawn, so the baseline is a
    // settled 1000 of 1000.
    update_frame(*world, 1.0f / 60.0f);
    update_frame(*world, 1.0f / 60.0f);
    EXPECT_EQ(counts("c9"), (std::tuple{std::size_t{1000}, std::size_t{1000}, true}));

    // Clearing the ring means the warnings found further down come from the frame under test.
    log::log_ring_clear();
    // No frame runs between the despawn and the spawn, so the object count stays at 1000 while the
    // slots change hands.
    ASSERT_TRUE(ecs.despawn(cubes[500]));
    spawn_cube("late", 0.5f);
    update_frame(*world, 1.0f / 60.0f);
    const auto [objects, instances, late_drawn] = counts("late");
    EXPECT_EQ(objects, 1000u);
    // Two outcomes are allowed: all 1000 drawn, or 999 with the newcomer as the one left out. A
    // count of 999 that includes the newcomer would mean an older cube was lost, so it fails.
    EXPECT_TRUE(instances == objects || (instances + 1 == objects && !late_drawn))
        << instances << " instances for " << objects << " objects";
    // The loop does not demand a warning; if one was logged, its numbers must be 999 against 1000.
    for (const auto& entry : log::log_ring_snapshot())
        if (entry.message.find("Instance count mismatch") != std::string::npos) {
            EXPECT_NE(entry.message.find("999 instances for 1000 render objects"),
                      std::string::npos)
                << entry.message;
        }
    update_frame(*world, 1.0f / 60.0f);
    EXPECT_EQ(counts("late"), (std::tuple{std::size_t{1000}, std::size_t{1000}, true}));
    const RenderSlotTable& slots = *ecs.resource<RenderSlotTable>();
    EXPECT_EQ(slots.in_use(), 1000u);
    gpu::poll(renderer->state->device, true);
}

// What a script makes is drawn headless from the slot table: a hundred built-in cubes and
// spheres spawned by a script get a slot each; a scripted move changes only its own slot; a
// scripted despawn frees its slot for the next spawn.
TEST(EngineWorldRenderSlots, AScriptsSolidsRenderHeadlessFromTheirSlots) {
    std::shared_ptr<Renderer> renderer = headless_renderer("Script Slot Device", 64);
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    ::setenv("VORN_EXECUTE_DEADLINE_BUDGET_MS", "8000", 1);
    auto world = EcsWorld::create();
    world->resource<WorldInitConfigResource>()->config.mode = LaunchMode::Play;
    world->insert_resource(RendererResource{renderer});
    ecs::World& ecs = world->ecs();
    update_frame(*world, 1.0f / 60.0f);
    // Runs Luau through the execute tool; its result value.
    auto run = [&](const std::string& code) {
        // Runs the code and unwraps the tool's JSON answer. Parsing does not throw: unreadable
        // text becomes a discarded value, and an answer without a "result" member is returned
        // whole, so a failing check can print it.
        mcp::ToolResult result =
            call_tool_through_frames(*world, "execute", nlohmann::json{{"code", code}}.dump());
        EXPECT_FALSE(result.is_error) << result.content;
        auto parsed = nlohmann::json::parse(result.content, nullptr, false);
        return parsed.is_object() && parsed.contains("result") ? parsed["result"] : parsed;
    };
    // The image of the world before anything is spawned, kept as a string for one comparison
    // later. A failed readback gives an empty string.
    const std::string blank = [&] {
        update_frame(*world, 1.0f / 60.0f);
        auto pixels = read_output_pixels(*renderer);
        return pixels ? std::string(pixels->begin(), pixels->end()) : std::string();
    }();
    // Luau arrays start at 1, hence i % 2 + 1. The solids form ten rows of ten: solid9 is a sphere
    // at x = 4, z = 0, and solid99 sits at x = 4, z = -9.
    run("local meshes = { '" + builtin_primitive_key("cube") + "', '" +
        builtin_primitive_key("sphere") +
        "' } for i = 0, 99 do local e = entity.spawn('solid' .. i) "
        "e.component.add('MeshInstance', { mesh = meshes[i % 2 + 1] }) "
        "e.localPosition = { x = (i % 10) - 5, y = 0, z = -(i // 10) } end "
        "local eye = entity.spawn('eye') eye.component.add('Camera', {}) "
        "eye.localPosition = { x = 0, y = 1, z = 8 } return 'ok'");
    update_frame(*world, 1.0f / 60.0f);
    update_frame(*world, 1.0f / 60.0f);
    // The query needs both components, so the camera entity, which has no slot, is left out. Keys
    // are entity ids, not the display names such as 'solid9'.
    auto slots_by_name = [&] {
        std::map<std::string, std::uint32_t> out;
        ecs.query<ecs::Read<EntityId>, ecs::Read<MeshTransformSlot>>().each(
            [&](const EntityId& id, const MeshTransformSlot& slot) { out[id.id] = slot.slot; });
        return out;
    };
    const auto named = slots_by_name();
    std::set<std::uint32_t> distinct;
    for (const auto& [name, slot] : named)
        distinct.insert(slot);
    EXPECT_EQ(named.size(), 100u);
    EXPECT_EQ(distinct.size(), 100u);
    const RenderSlotTable& slots = *ecs.resource<RenderSlotTable>();
    EXPECT_EQ(slots.in_use(), 100u);
    // The renderer's capacity may be larger than the number in use, so this is a lower bound.
    EXPECT_GE(renderer->state->adopted_slot_capacity, 100u);
    auto drawn = read_output_pixels(*renderer);
    ASSERT_TRUE(drawn);
    EXPECT_NE(std::string(drawn->begin(), drawn->end()), blank) << "nothing drawn";

    const auto id9 = run("return entity.find('solid9').id");
    ASSERT_TRUE(id9.is_string()) << id9.dump();
    // The id a script sees has to be the same string as the native EntityId, or the slot could not
    // be looked up.
    ASSERT_TRUE(named.contains(id9.get<std::string>()));
    const std::uint32_t slot9 = named.at(id9.get<std::string>());
    const auto before = slots.object_transforms;
    run("entity.find('solid9').localPosition = { x = 3, y = 4, z = 5 } return 'ok'");
    update_frame(*world, 1.0f / 60.0f);
    for (std::uint32_t slot = 0; slot < slots.high_water(); ++slot)
        if (slot != slot9) {
            ASSERT_EQ(slots.object_transforms[slot], before[slot]) << slot;
        }
    // The script's y of 4 must arrive in the y element of solid9's own matrix.
    EXPECT_FLOAT_EQ(slots.object_transforms[slot9][13], 4.0f);

    run("entity.despawn(entity.find('solid9').id) return 'ok'");
    update_frame(*world, 1.0f / 60.0f);
    EXPECT_TRUE(slots.is_free(slot9));
    const auto late =
        run("local e = entity.spawn('late') e.component.add('MeshInstance', "
            "{ mesh = '" +
            builtin_primitive_key("cube") + "' }) return e.id");
    update_frame(*world, 1.0f / 60.0f);
    ASSERT_TRUE(late.is_string()) << late.dump();
    EXPECT_EQ(slots_by_name()[late.get<std::string>()], slot9);
    // One solid left and one came, so the count is back at 100 and the table did not grow.
    EXPECT_EQ(slots.in_use(), 100u);
    // Destroying the world must drop its hold on the renderer, leaving the test's own pointer as
    // the single owner. The references ecs and slots point into the world and are dead from here
    // on.
    world.reset();
    EXPECT_EQ(renderer.use_count(), 1) << "something outlived the world with its renderer";
}

}  // namespace
}  // namespace vorn::engine
