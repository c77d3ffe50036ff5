// Entity spawns and despawns in both router modes: a direct run changes the world as it goes,
// a deferred run only reserves entities and queues its changes, which must land as the same
// entities once the queue is applied.

#include "mutation_fixture.hpp"

#include <ecs/commands.hpp>
#include <ecs/hierarchy.hpp>
#include <ecs/query.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_components/scene_membership.hpp>
#include <vorn_engine/entity_query_cache.hpp>

#include "mutations/router_context.hpp"
#include <vorn_scripting/commands/entity.hpp>

namespace vorn::engine::testing {
namespace {

namespace identity = components::identity;
namespace hierarchy = components::hierarchy;
namespace transform = components::transform;

enum class Mode { Direct, Deferred };

// Each test body runs twice, once per mode. The router state, the query cache and the scene layers
// live in the world, so they carry over from one run() call to the next within a test.
class RouterModeTest : public MutationTest, public ::testing::WithParamInterface<Mode> {
  protected:
    void SetUp() override {
        MutationTest::SetUp();
        world.insert_resource(MutationRouterState{});
        world.insert_resource(EntityQueryCache{});
        SceneLayers layers{std::string("root-layer")};
        layers.layers["L1"] = SceneLayerInfo{"Level one"};
        world.insert_resource(std::move(layers));
    }

    bool deferred() const { return GetParam() == Mode::Deferred; }

    // One router pass over the commands in the mode under test. A deferred run must leave the
    // world's entities alone; its queue is applied afterwards, as its owner would apply it.
    void run(std::vector<sc::ScriptMutationCommand> commands) {
        // Reserved entities are not part of this count, so it can stay equal through a deferred
        // run that spawns.
        const std::size_t alive_before = world.entity_count();
        // A deferred run writes through Commands into the member queue; a direct run gets the
        // world alone and leaves that queue empty.
        router::RouterRun run = deferred() ? router::RouterRun(world, ecs::Commands(world, queue))
                                           : router::RouterRun(world);
        run.runtime = runtime.get();
        run.state = world.resource_mut<MutationRouterState>();
        router::PassState pass;
        pass.active_layer = active_layer;
        // All commands share one run and one pass, so a later command sees the ids that earlier
        // ones spawned or despawned, even while the world does not.
        for (auto& command : commands)
            router::apply_router_arm(run, pass, std::move(command));
        if (deferred()) {
            EXPECT_EQ(world.entity_count(), alive_before)
                << "a deferred run changed the world before its queue landed";
            world.apply(queue);
        }
        EXPECT_TRUE(queue.empty());
    }

    // Collects every match instead of stopping at the first, so that a duplicate spawn of one id
    // shows up as a count of two.
    std::vector<ecs::Entity> with_id(const std::string& id) {
        std::vector<ecs::Entity> found;
        world.query<ecs::Entity, ecs::Read<identity::EntityId>>().each(
            [&](ecs::Entity e, const identity::EntityId& entity_id) {
                if (entity_id.id == id) found.push_back(e);
            });
        return found;
    }
    // A wrong count fails the test without ending it; with no match the caller gets a default
    // Entity.
    ecs::Entity only(const std::string& id) {
        auto found = with_id(id);
        EXPECT_EQ(found.size(), 1u) << id;
        return found.empty() ? ecs::Entity{} : found.front();
    }
    std::optional<CachedEntity> cached(const std::string& id) {
        return cached_entity(*world.resource<EntityQueryCache>(), id);
    }
    static sc::EntitySpawn spawn_in(std::string id, std::optional<std::string> parent,
                                    std::optional<std::string> scene) {
        sc::EntitySpawn s = spawn(std::move(id), {}, std::move(parent));
        s.scene_owner = std::move(scene);
        return s;
    }

    // This name hides the queue() helper that other tests on this fixture use; commands go in
    // through run() here.
    ecs::CommandQueue queue;
    // Copied into each pass. A test that wants no active layer resets it before calling run().
    std::optional<std::string> active_layer = "root-layer";
};

TEST_P(RouterModeTest, SpawnedEntitiesLandWithTheirComponents) {
    auto child = spawn_in("child", std::string("parent"), std::string(""));
    child.hidden = true;
    child.active = false;
    run({spawn_in("parent", std::nullopt, std::string("L1")), child});

    const ecs::Entity parent = only("parent");
    // The parent takes the defaults, and these are stored as absence: no Hidden means shown, no
    // Active means active. The inactive child below does carry Active, with enabled set to false.
    EXPECT_NE(world.get<components::scene::SceneObject>(parent), nullptr);
    EXPECT_EQ(world.get<hierarchy::Hidden>(parent), nullptr);
    EXPECT_EQ(world.get<hierarchy::Active>(parent), nullptr) << "an active spawn carries no Active";
    EXPECT_EQ(world.get<identity::SceneOwner>(parent)->scene, "L1");

    const ecs::Entity e = only("child");
    EXPECT_EQ(world.get<identity::Name>(e)->name, "child");
    const auto* pose = world.get<transform::Transform>(e);
    ASSERT_NE(pose, nullptr);
    EXPECT_EQ(pose->translation, glm::vec3(0, 0, 0));
    EXPECT_EQ(pose->rotation, glm::quat(1, 0, 0, 0));
    EXPECT_EQ(pose->scale, glm::vec3(1, 1, 1));
    ASSERT_NE(world.get<transform::PreviousTransform>(e), nullptr);
    EXPECT_EQ(world.get<transform::PreviousTransform>(e)->transform.scale, glm::vec3(1, 1, 1));
    ASSERT_NE(world.get<components::rendering::Visible>(e), nullptr);
    EXPECT_NE(world.get<transform::ObjectTransform>(e), nullptr);
    EXPECT_NE(world.get<components::scene::GlobalTransform>(e), nullptr);
    EXPECT_NE(world.get<hierarchy::Hidden>(e), nullptr);
    EXPECT_EQ(world.get<components::scene::SceneObject>(e), nullptr);
    ASSERT_NE(world.get<hierarchy::Active>(e), nullptr);
    EXPECT_FALSE(world.get<hierarchy::Active>(e)->enabled);
    // The parent was spawned earlier in the same run: resolvable even before it landed.
    EXPECT_EQ(world.parent_of(e), parent);
    // Only a direct run reads the parent's scene; a deferred child takes the pass's layer.
    EXPECT_EQ(world.get<identity::SceneOwner>(e)->scene, deferred() ? "root-layer" : "L1");

    // The cache knows both at once; the id index only of a direct run's spawns (it learns of
    // the others at its next refresh).
    ASSERT_TRUE(cached("child"));
    EXPECT_EQ(cached("child")->parent_id, std::optional<std::string>("parent"));
    EXPECT_TRUE(cached("child")->hidden);
    // The cache holds the layer's display name, while SceneOwner holds its key L1.
    EXPECT_EQ(cached("parent")->scene_name, "Level one");
    EXPECT_EQ(find_entity_by_id(world, "child").has_value(), !deferred());
}

TEST_P(RouterModeTest, WithoutSceneParentOrActiveLayerTheSceneOwnerIsEmpty) {
    active_layer.reset();
    run({spawn_in("loose", std::nullopt, std::string(""))});
    // SceneOwner is attached even when nothing supplies a scene; it is blank, not missing.
    const auto* owner = world.get<identity::SceneOwner>(only("loose"));
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->scene, "");
    EXPECT_EQ(cached("loose")->scene_name, "");
}

TEST_P(RouterModeTest, OneIdOneEntityWithinARun) {
    // A separate run lets e0 land first, so the next run despawns an entity that the world holds,
    // whereas b and t are spawned and despawned within one run.
    run({spawn("e0")});
    const ecs::Entity before = only("e0");
    // In order: a is spawned once and the repeat named "second" is ignored; b ends alive; e0 is
    // replaced by a new entity; t ends gone. A deferred run has to track this itself, because the
    // world shows none of it until the queue is applied.
    run({spawn("a"), spawn("a", "second"), spawn("b"), sc::EntityDespawn{"b"}, spawn("b"),
         sc::EntityDespawn{"e0"}, spawn("e0"), spawn("t"), sc::EntityDespawn{"t"}});
    EXPECT_EQ(world.get<identity::Name>(only("a"))->name, "a")
        << "the second spawn of an id changes nothing";
    EXPECT_EQ(with_id("b").size(), 1u) << "spawn, despawn, spawn: live again";
    EXPECT_NE(only("e0"), before) << "a respawned id names a new entity";
    EXPECT_FALSE(world.contains(before));
    EXPECT_TRUE(with_id("t").empty());
    EXPECT_FALSE(cached("t"));
    EXPECT_TRUE(cached("e0"));
}

TEST_P(RouterModeTest, DespawnTakesTheEntityAndItsSubtree) {
    run({spawn("door"), spawn("hinge", {}, std::string("door")), spawn("keep")});
    ASSERT_EQ(with_id("hinge").size(), 1u);
    // Only door is named; hinge goes as its child. late then asks for a parent that this same run
    // has removed, and lands without one.
    run({sc::EntityDespawn{"door"}, spawn("late", {}, std::string("door"))});
    EXPECT_TRUE(with_id("door").empty());
    EXPECT_TRUE(with_id("hinge").empty());
    EXPECT_EQ(with_id("keep").size(), 1u);
    EXPECT_FALSE(cached("door"));
    // Later in the run the id no longer resolves, although a deferred world still held it.
    EXPECT_EQ(count_logs("[entity_spawn] parent 'door' not found for child 'late'"), 1u);
    EXPECT_FALSE(world.parent_of(only("late")));
    // The runtime hears of the despawn once in both modes; applying the queue adds no second
    // notice.
    EXPECT_EQ(std::count(runtime->despawned.begin(), runtime->despawned.end(), "door"), 1);
}

TEST_P(RouterModeTest, MissingParentWaitsInTheIndexOnlyInADirectRun) {
    run({spawn("orphan", {}, std::string("later"))});
    EXPECT_EQ(count_logs("[entity_spawn] parent 'later' not found for child 'orphan'"), 1u);
    EXPECT_FALSE(world.parent_of(only("orphan")));
    // The cache keeps the parent id as requested, even though the hierarchy has no link.
    EXPECT_EQ(cached("orphan")->parent_id, std::optional<std::string>("later"));
    EXPECT_EQ(world.resource<EntityIdIndex>()->pending_parents.count("later"),
              deferred() ? 0u : 1u);
}

TEST_P(RouterModeTest, OnlyADirectRunProvidesTheDefaultPlayer) {
    // The repeat must not add a second player. In a deferred run the command creates none, but is
    // still recognised: the missing-applier message stays away.
    run({sc::EnsureLocalPlayer{}, sc::EnsureLocalPlayer{}});
    std::size_t players = 0;
    world.query<ecs::Read<identity::EntityId>, ecs::With<identity::LocalPlayerIdentity>>().each(
        [&](const identity::EntityId&) { ++players; });
    EXPECT_EQ(players, deferred() ? 0u : 1u);
    EXPECT_EQ(count_logs("has no applier"), 0u);
}

// GoogleTest appends the generated name to the test's, as in OneIdOneEntityWithinARun/Deferred, so
// it must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(BothModes, RouterModeTest, ::testing::Values(Mode::Direct, Mode::Deferred),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return info.param == Mode::Direct ? "Direct" : "Deferred";
                         });

}  // namespace
}  // namespace vorn::engine::testing
