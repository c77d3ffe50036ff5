/*
 * Checks the data tables that scripts read through globals such as getMemoryDataTable, from two
 * sides. The fixture tests drive lua_update on a wired world and read the tables back as JSON text
 * through eval, which covers refresh timing, the wiring's lifetime and the installing of
 * providers. The plain tests hand physics_table, memory_table and renderer_figures values built in
 * place, so exact counts and bytes can be checked without a script context. Frame counters sit in
 * the world's EntityIdIndex, while the library index is set by a free function that takes no
 * world, so a test that changes it must put it back.
 */
#include "vorn_engine/data_tables.hpp"

#include <ecs/world.hpp>
#include <nlohmann/json.hpp>
#include <vorn_scripting/ffi_callbacks/runtime_globals.hpp>
#include <vorn_scripting/world_context.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/physics_world.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/script_modules.hpp"
#include "vorn_engine/script_update.hpp"
#include "vorn_engine/script_wiring.hpp"
#include "vorn_engine/trusted_vm.hpp"
#include "vorn_profiling/profiling.hpp"
#include "vorn_startup/world_init_config.hpp"

namespace vorn::engine {
namespace {

// A world whose scripting context exists and whose runtime slots are wired to it.
class DataTablesTest : public ::testing::Test {
  protected:
    // The resources go in first, since both calls at the end work on the world as they find it:
    // the runtime slots are wired, then the pending init is processed, after which eval has a
    // context to run in.
    void SetUp() override {
        world_.insert_resource(scripting::ScriptingResource{});
        world_.insert_resource(PendingScriptingInit{});
        world_.insert_resource(WorldBootStage{});
        world_.insert_resource(WorldInitConfigResource{});
        world_.insert_resource(EntityIdIndex{});
        world_.insert_resource(PhysicsWorld{});
        wire_script_runtime(world_, nullptr);
        process_pending_scripting_init(world_, nullptr);
    }
    // Taking the wiring out empties the script-side tables while the world still exists. A test
    // may have removed it already.
    void TearDown() override { world_.remove_resource<ScriptRuntimeWiring>(); }

    // Returns the script's result as JSON text, so Lua numbers come back as doubles ("0.0", not
    // "0"). A failed script yields "error: ..." instead, which then shows up in the failing
    // comparison.
    std::string eval(const std::string& source) {
        auto context = world_.resource<scripting::ScriptingResource>()->context();
        auto result = exec_sync_in_context(context, source, &world_);
        if (!result) return "error: " + result.error();
        return result->get().dump();
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            lua_update(world_, 0.016);
    }

    ecs::World world_;
};

TEST_F(DataTablesTest, MemoryAndPhysicsTablesAppearOnTheThirtiethFrameAndEveryThirtiethAfter) {
    // One frame short of the first refresh: the getters give nil, not an empty table.
    frames(29);
    EXPECT_EQ(eval("return {getMemoryDataTable() == nil, getPhysicsDataTable() == nil}"),
              "[true,true]");

    frames(1);
    auto memory = nlohmann::json::parse(eval("return getMemoryDataTable()"));
    // SetUp inserted resources only, and those do not count as entities.
    EXPECT_EQ(memory["ecs"]["entity_count"], 0.0);
    EXPECT_FALSE(memory["cpu"].contains("texture_cache")) << "no renderer";
    EXPECT_FALSE(memory["cpu"].contains("asset_cache")) << "no animation cache";
    EXPECT_EQ(eval("return next(getMemoryDataTable().gpu) == nil"), "true")
        << "gpu is empty without a renderer";
    EXPECT_EQ(eval("return getPhysicsDataTable().bodies.total"), "0.0");

    // Changes between refreshes show only on the next 30th frame.
    world_.resource_mut<PhysicsWorld>()->create_body(RigidBodyDesc{});
    // Frames 31 to 59 still show the table built on frame 30, before the body existed; frame 60
    // rebuilds it.
    frames(29);
    EXPECT_EQ(eval("return getPhysicsDataTable().bodies.total"), "0.0");
    frames(1);
    EXPECT_EQ(eval("return getPhysicsDataTable().bodies.total"), "1.0");

    // The context outlives the wiring, so the script still runs and finds nil in both places.
    world_.remove_resource<ScriptRuntimeWiring>();
    EXPECT_EQ(eval("return {getMemoryDataTable() == nil, getPhysicsDataTable() == nil}"),
              "[true,true]")
        << "gone with the world's wiring";
}

TEST_F(DataTablesTest, AnEmptyLibraryListOnTheFirstFrameStaysEmptyForTheWorld) {
    // A copy, so it keeps the old entries while the index is replaced. The checks before the
    // restore are EXPECTs, which carry on after a failure, so the restore is still reached.
    const std::vector<LibraryIndexEntry> saved = library_index();
    set_library_index({});
    lua_update(world_, 0.016);
    // Filled only after the first frame has taken the empty list; the total must stay 0 although
    // one entry is now there.
    set_library_index({{"material", "@builtin::materials.a", "yaml"}});
    lua_update(world_, 0.016);
    EXPECT_EQ(eval("local t = getAssetsDataTable().library\n"
                   "return {t.total, next(t.by_type) == nil, next(t.counts) == nil}"),
              "[0.0,true,true]");
    set_library_index(saved);
}

// A frame without a script context does not count towards the thirty, so the first refresh is not
// brought forward by frames run before the context exists.
TEST_F(DataTablesTest, WithoutAContextNoCounterMoves) {
    ecs::World bare;
    bare.insert_resource(scripting::ScriptingResource{});
    bare.insert_resource(EntityIdIndex{});
    lua_update(bare, 0.016);
    EXPECT_EQ(bare.resource<EntityIdIndex>()->memory_frames, 0u);
    EXPECT_EQ(bare.resource<EntityIdIndex>()->physics_frames, 0u);
}

TEST(PhysicsTable, CountsBodiesByTypeAndSleepAndReportsGravity) {
    PhysicsWorld physics;
    RigidBodyDesc fixed;
    fixed.type = RigidBodyType::Fixed;
    auto a = physics.create_body(RigidBodyDesc{});
    auto b = physics.create_body(RigidBodyDesc{});
    auto c = physics.create_body(fixed);
    ASSERT_TRUE(physics.attach_collider(a, ColliderDesc{}));
    ASSERT_TRUE(physics.attach_collider(c, ColliderDesc{}));
    physics.wake_body(a);
    physics.step(1.0f / 60.0f);
    // Put to sleep after the step, so that the step cannot change its state before the table is
    // built. The fixed body is not counted as sleeping, which leaves a total of 1.
    physics.sleep_body(b);
    // Set after the step as well: the NaN is meant for the table and must not enter the
    // simulation.
    physics.gravity = {0.0f, std::nanf(""), -1.5f};

    scripting::ScriptValue value = physics_table(physics);
    const auto& root = *value.as_object();
    const auto& bodies = *root.at("bodies").as_object();
    EXPECT_EQ(*bodies.at("total").as_number(), 3);
    EXPECT_EQ(*bodies.at("dynamic").as_number(), 2);
    EXPECT_EQ(*bodies.at("sleeping").as_number(), 1);
    EXPECT_EQ(*bodies.at("static_kinematic").as_number(), 1);
    EXPECT_EQ(*root.at("colliders").as_object()->at("total").as_number(), 2);
    EXPECT_EQ(*root.at("joints").as_object()->at("count").as_number(), 0);
    const auto& gravity = *root.at("world").as_object()->at("gravity").as_array();
    ASSERT_EQ(gravity.size(), 3u);
    EXPECT_EQ(*gravity[0].as_number(), 0);
    EXPECT_EQ(gravity[1].kind(), scripting::ScriptValueKind::Null)
        << "a non-finite component reads as null";
    EXPECT_EQ(*gravity[2].as_number(), -1.5);
}

TEST(PhysicsTable, OverlappingBodiesFormAContactPair) {
    PhysicsWorld physics;
    physics.gravity = {0, 0, 0};
    RigidBodyDesc near;
    // Half a unit apart along x, close enough for the default colliders to overlap.
    near.position = {0.5f, 0, 0};
    auto a = physics.create_body(RigidBodyDesc{});
    auto b = physics.create_body(near);
    ASSERT_TRUE(physics.attach_collider(a, ColliderDesc{}));
    ASSERT_TRUE(physics.attach_collider(b, ColliderDesc{}));
    physics.wake_body(a);
    physics.wake_body(b);
    // Contacts come out of a step. The pair counts once, not once for each body.
    physics.step(1.0f / 60.0f);
    auto table = physics_table(physics);
    EXPECT_EQ(*table.as_object()->at("contacts").as_object()->at("pair_count").as_number(), 1);
}

TEST(MemoryTable, RenderTargetBytesCountColourDepthAndTheShadowMap) {
    RendererFigures renderer;
    renderer.viewport_width = 1920;
    renderer.viewport_height = 1080;
    renderer.shadow_map_size = 2048;
    renderer.texture_cache_entries = 5;
    AssetCacheFigures cache{4096, 2, 104857600};
    auto table = memory_table(cache, renderer, 7);
    const auto& root = *table.as_object();
    const auto& targets = *root.at("gpu").as_object()->at("render_targets").as_object();
    // 1920 * 1080 pixels at 8 bytes for colour and depth together is 16588800; 2048 * 2048 shadow
    // texels at 4 bytes is 16777216; the sum is 33366016.
    EXPECT_EQ(*targets.at("total_bytes").as_number(), 33366016);
    EXPECT_EQ(*targets.at("shadow_map_size").as_number(), 2048);
    EXPECT_EQ(*targets.at("viewport").as_array()->at(1).as_number(), 1080);
    const auto& cpu = *root.at("cpu").as_object();
    EXPECT_EQ(*cpu.at("texture_cache").as_object()->at("count").as_number(), 5);
    EXPECT_EQ(*cpu.at("asset_cache").as_object()->at("max_bytes").as_number(), 104857600);
    EXPECT_EQ(*cpu.at("asset_cache").as_object()->at("size_bytes").as_number(), 4096);
    EXPECT_EQ(*root.at("ecs").as_object()->at("entity_count").as_number(), 7);
}

TEST(MemoryTable, ReadsTheRendererTargetAndShadowMap) {
    Renderer renderer;
    renderer.target.width = 640;
    renderer.target.height = 360;
    RendererFigures figures = renderer_figures(renderer);
    EXPECT_EQ(figures.viewport_width, 640u);
    EXPECT_EQ(figures.viewport_height, 360u);
    // Never set above, so this is the size a default Renderer carries.
    EXPECT_EQ(figures.shadow_map_size, 2048u);
}

TEST_F(DataTablesTest, ProfilingProviderAnswersFromTheWorldsProfilerWithTheLatestDelta) {
    lua_update(world_, 0.016);
    // next() would raise an error on nil, so this also shows that the getter returns an empty
    // table here, unlike the memory and physics getters.
    EXPECT_EQ(eval("return next(getProfilingDataTable()) == nil"), "true")
        << "no profiler: no provider";

    world_.insert_resource(SystemProfiler{});
    lua_update(world_, 0.02);
    lua_update(world_, 0.05);
    // 0.05 s replaces the earlier 0.02 s. Rounding to the nearest whole number keeps
    // floating-point error in the conversion to milliseconds out of the comparison.
    EXPECT_EQ(eval("return math.floor(getProfilingDataTable().frame.dt_ms + 0.5)"), "50.0");
    EXPECT_EQ(eval("return "
                   "getProfilingDataTable().systems['schedule.post_logic']['lua_update.profiling_"
                   "cache'] ~= nil"),
              "true")
        << "the step's own timing is in the world's profiler";
    ASSERT_TRUE(profiler_in_slot().has_value());

    // A world wired again empties the scripts' providers; the next frame installs it again.
    wire_script_runtime(world_, nullptr);
    EXPECT_FALSE(scripting::profiling_provider_installed());
    lua_update(world_, 0.016);
    EXPECT_TRUE(scripting::profiling_provider_installed());
}

}  // namespace
}  // namespace vorn::engine
