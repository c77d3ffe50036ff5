// Spawns and despawns as the router applies them: stable ids, scene attribution, children
// waiting for their parent, and the entity query cache kept in step at once.

#include <ecs/hierarchy.hpp>
#include <ecs/query.hpp>
#include <ecs/world.hpp>
#include <vorn_components/hierarchy.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/component_instances.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/entity_marks.hpp>
#include <vorn_scripting/ffi_callbacks/entity_cache.hpp>
#include <vorn_scripting/mutation_queue.hpp>
#include <vorn_scripting/commands/entity.hpp>

#include <gtest/gtest.h>

#include <string>

#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/entity_query_cache.hpp"
#include "vorn_engine/scene_layers.hpp"
#include "vorn_engine/script_mutations.hpp"
#include "vorn_engine/script_update.hpp"

namespace vorn::engine {
namespace {

namespace sc = ::vorn::scripting;
using components::identity::EntityId;
using components::identity::SceneOwner;

// Gives a test one world holding what the router reads and writes. A test queues commands through
// route() and then compares up to three views of the result: the components in the world, the id
// index and the query cache.
class EntitySpawnTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // logged() searches the whole ring, so records left by an earlier test would be counted
        // too.
        log::log_ring_clear();
        // The router takes the routed writes from the host of the world's runtime.
        world_.insert_resource(sc::ScriptingResource{std::make_shared<sc::ComponentRuntime>()});
        world_.insert_resource(EntityIdIndex{});
        world_.insert_resource(EntityQueryCache{});
        SceneLayers layers;
        layers.root_layer_guid = "root-layer";
        // Guid and display name differ on purpose, so a test can tell them apart: a spawn into
        // "L1" gets scene "L1" but scene_name "Level one".
        layers.layers["L1"] = SceneLayerInfo{"Level one"};
        world_.insert_resource(std::move(layers));
    }

    // An absent parent or scene means nothing was requested. That is a different input from an
    // empty string, which the attribution test passes deliberately.
    static sc::EntitySpawn spawn(std::string id, std::optional<std::string> parent = std::nullopt,
                                 std::optional<std::string> scene = std::nullopt) {
        sc::EntitySpawn c;
        // Has to come before the move on the next line, which leaves `id` with unspecified
        // contents. An id of "C" gives the name "N_C".
        c.name = "N_" + id;
        c.id = std::move(id);
        c.parent = std::move(parent);
        c.scene_owner = std::move(scene);
        return c;
    }
    // Queues the complete list first and runs the router once, so one call stands for one run.
    // Tests use two calls when they need behaviour across runs.
    void route(std::vector<sc::ScriptMutationCommand> commands) {
        for (auto& command : commands)
            sc::push_pending_mutation(*sc::world_script_host(world_),
                                      sc::QueuedMutation{std::move(command)});
        process_script_mutations_router(world_);
    }
    // Scans the components instead of asking the index: the index maps an id to a single entity
    // and could not reveal a duplicate.
    int count(const std::string& id) {
        int n = 0;
        world_.query<ecs::Read<EntityId>>().each([&](const EntityId& e) { n += e.id == id; });
        return n;
    }
    std::optional<CachedEntity> cached(const std::string& id) {
        return cached_entity(*world_.resource<EntityQueryCache>(), id);
    }
    std::string scene_of(const std::string& id) {
        auto entity = find_entity_by_id(world_, id);
        const auto* owner = entity ? world_.get<SceneOwner>(*entity) : nullptr;
        return owner ? owner->scene : "<none>";
    }
    // Counts matching records, not matches, so a record containing the text twice adds one.
    static std::size_t logged(std::string_view needle) {
        std::size_t n = 0;
        for (const auto& e : log::log_ring_snapshot())
            n += e.message.find(needle) != std::string::npos;
        return n;
    }

    ecs::World world_;
};

TEST_F(EntitySpawnTest, OneIdOneEntityWithinARunAndAcrossRuns) {
    // A second spawn of the id in the same run is ignored; spawn, despawn, spawn respawns.
    route({spawn("ent_a"), spawn("ent_a"), spawn("ent_b"), sc::EntityDespawn{"ent_b"},
           spawn("ent_b")});
    EXPECT_EQ(count("ent_a"), 1);
    EXPECT_EQ(count("ent_b"), 1);
    // Kept as the handle to compare with after the next run; a respawn under the same id would
    // satisfy count() but give another handle.
    auto a = find_entity_by_id(world_, "ent_a");
    ASSERT_TRUE(a);

    // The id keeps naming the same entity from run to run; a despawn removes it everywhere.
    route({spawn("ent_a")});
    EXPECT_EQ(find_entity_by_id(world_, "ent_a"), a);
    // Shows the record existed before the despawn, so its absence afterwards means it was removed
    // and not that it was missing all along.
    ASSERT_TRUE(cached("ent_b"));
    route({sc::EntityDespawn{"ent_b"}});
    EXPECT_EQ(count("ent_b"), 0);
    EXPECT_FALSE(cached("ent_b"));
    EXPECT_EQ(count("ent_a"), 1);
}

// With "P" absent the child is still created, just unlinked. The wait is stored in pending_parents
// under the missing parent's id.
TEST_F(EntitySpawnTest, ChildBeforeItsParentWaitsAndItsCacheRecordNamesTheParent) {
    route({spawn("C", std::string("P"))});
    EXPECT_EQ(logged("[entity_spawn] parent 'P' not found for child 'C'"), 1u);
    auto child = find_entity_by_id(world_, "C");
    ASSERT_TRUE(child);
    EXPECT_EQ(world_.get<ecs::ChildOf>(*child), nullptr);
    const auto& waiting = world_.resource<EntityIdIndex>()->pending_parents;
    ASSERT_EQ(waiting.count("P"), 1u);
    EXPECT_EQ(waiting.at("P").front().child_id, "C");
    auto record = cached("C");
    ASSERT_TRUE(record);
    // The cache names the requested parent even though the world has no ChildOf link yet, so the
    // two views differ while the child waits.
    EXPECT_EQ(record->parent_id, std::optional<std::string>("P"));
    EXPECT_EQ(record->name, "N_C");
    EXPECT_EQ(record->position, (std::array<float, 3>{0, 0, 0}));
    // Identity rotation with w stored last.
    EXPECT_EQ(record->rotation, (std::array<float, 4>{0, 0, 0, 1}));
}

TEST_F(EntitySpawnTest, SceneAttributionPrefersRequestThenParentThenActiveLayer) {
    route({spawn("P", std::nullopt, std::string("L1"))});
    EXPECT_EQ(scene_of("P"), "L1");
    EXPECT_EQ(cached("P")->scene_name, "Level one");
    // An empty requested scene falls through to the parent's.
    route({spawn("C", std::string("P"), std::string(""))});
    EXPECT_EQ(scene_of("C"), "L1");
    EXPECT_EQ(cached("C")->scene, "L1");
    // No parent, nothing requested: the active layer of the pass.
    route({spawn("loose")});
    EXPECT_EQ(scene_of("loose"), "root-layer");
    // "L2" is not among the fixture's layers. The requested guid is kept as it stands and just the
    // display name stays empty.
    route({spawn("other", std::nullopt, std::string("L2"))});
    EXPECT_EQ(scene_of("other"), "L2");
    EXPECT_EQ(cached("other")->scene_name, "");
}

TEST_F(EntitySpawnTest, ASpawnIsLiveForScriptsWithItsActiveFlag) {
    // Swaps the fixture's plain runtime for a WorldComponentRuntime. This must precede route(),
    // which takes the script host from whatever runtime the world holds then.
    world_.insert_resource(sc::ScriptingResource{});
    world_.resource_mut<sc::ScriptingResource>()->runtime =
        std::make_shared<WorldComponentRuntime>();
    // The ids were despawned earlier: scripts had them in their removed set.
    sc::mark_entity_removed("ent_on");
    sc::mark_entity_removed("ent_off");
    // Starts "ent_on" switched off, so the spawn has to turn the flag back on for the later check
    // to pass.
    sc::set_entity_self_active("ent_on", false);
    // Read after the marks above, so the increase checked below comes from the routed spawns.
    const auto generation = sc::entity_cache_generation();

    auto off = spawn("ent_off");
    off.active = false;
    route({spawn("ent_on"), off});
    EXPECT_TRUE(sc::entity_self_active("ent_on"));
    EXPECT_FALSE(sc::entity_self_active("ent_off"));
    EXPECT_FALSE(sc::entity_removed("ent_on"));
    EXPECT_FALSE(sc::entity_removed("ent_off"));
    EXPECT_GT(sc::entity_cache_generation(), generation)
        << "a changed flag moves the cache generation";
    // The inactive state also reaches the world as an Active component, not just the flag that
    // scripts read.
    EXPECT_NE(world_.get<components::hierarchy::Active>(*find_entity_by_id(world_, "ent_off")),
              nullptr);
}

TEST_F(EntitySpawnTest, EnsureDefaultPlayerLeavesOneLocalPlayer) {
    using components::identity::LocalPlayerIdentity;
    // One command object is reused; each braced list copies it, so it is still intact for the
    // second run.
    sc::ScriptMutationCommand ensure(sc::EnsureLocalPlayer{});
    // Twice in one run and once more in the next: one player.
    route({ensure, ensure});
    std::vector<std::string> players;
    world_.query<ecs::Read<EntityId>, ecs::With<LocalPlayerIdentity>>().each(
        [&](const EntityId& id) { players.push_back(id.id); });
    // Stops the test on a wrong count, because players[0] is read further down.
    ASSERT_EQ(players.size(), 1u);
    route({ensure});
    std::size_t count = 0;
    world_.query<ecs::Read<EntityId>, ecs::With<LocalPlayerIdentity>>().each(
        [&](const EntityId&) { ++count; });
    EXPECT_EQ(count, 1u);
    // Attributed to the pass's active layer.
    EXPECT_EQ(scene_of(players[0]), "root-layer");
    // Zero such records means the router found a handler for the command, so the single player is
    // not the result of skipped commands.
    EXPECT_EQ(logged("has no applier"), 0u);
}

}  // namespace
}  // namespace vorn::engine
