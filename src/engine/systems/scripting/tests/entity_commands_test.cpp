/*
 * Checks spawning, renaming, duplicating and despawning of entities, along with the records kept
 * about them elsewhere. The parameterized cases run once through apply_script_mutation and once
 * through the router, and both must give the same result. The despawn cases start from a parent P
 * with the children c1 and c2. They follow the removal through destroy events, script instances,
 * model records, the shared record table and the id index.
 */
#include "mutation_fixture.hpp"

#include <vorn_components/rendering.hpp>
#include <vorn_engine/entity_record_table.hpp>
#include <vorn_engine/model_registry.hpp>

#include <vorn_components/scene_membership.hpp>

#include "execution/world_support.hpp"
#include <vorn_scripting/commands/entity.hpp>

namespace vorn::engine::testing {
namespace {

namespace identity = components::identity;
namespace hierarchy = components::hierarchy;

// Both appliers must reach the same end state; each case runs through one of them.
class EntityCommandTest : public MutationTest, public ::testing::WithParamInterface<Applier> {
  protected:
    // Hides the difference between the appliers: the router's queue is flushed by a full frame, so
    // the tests can read the world right after the call.
    void apply(sc::ScriptMutationCommand command) {
        if (GetParam() == Applier::Immediate) {
            EXPECT_TRUE(apply_script_mutation(world, std::move(command)));
        } else {
            queue(std::move(command));
            frame();
        }
    }
};

TEST_P(EntityCommandTest, SpawnCarriesTheComponentsOfEveryNewEntity) {
    struct Case {
        std::string id;
        bool hidden;
        bool active;
    };
    for (const Case& c : {Case{"visible", false, true}, Case{"hidden", true, true},
                          Case{"inactive", false, false}}) {
        // The cases share one world, which works because each has its own id.
        sc::EntitySpawn s = spawn(c.id);
        s.hidden = c.hidden;
        s.active = c.active;
        apply(s);
        auto e = entity(c.id);
        ASSERT_TRUE(e) << c.id;
        EXPECT_EQ(world.get<identity::EntityId>(*e)->id, c.id);
        EXPECT_TRUE(world.has<components::transform::Transform>(*e));
        EXPECT_TRUE(world.has<components::scene::GlobalTransform>(*e));
        // Presence alone is the signal. A hidden entity gains Hidden and goes without SceneObject.
        // The Active component is attached only when the spawn is inactive, so the hidden case has
        // none.
        EXPECT_EQ(world.has<hierarchy::Hidden>(*e), c.hidden) << c.id;
        EXPECT_EQ(world.has<components::scene::SceneObject>(*e), !c.hidden) << c.id;
        EXPECT_EQ(world.has<hierarchy::Active>(*e), !c.active) << c.id;
        EXPECT_EQ(world.get<identity::SceneOwner>(*e)->scene, "root-layer");
    }
}

// The world starts out empty, so the only entry in the index must be the generated id.
TEST_P(EntityCommandTest, SpawnWithoutIdMakesAFreshIndexedId) {
    sc::EntitySpawn s;
    s.name = "anonymous";
    apply(s);
    const auto& ids = world.resource<EntityIdIndex>()->id_to_entity;
    ASSERT_EQ(ids.size(), 1u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(ids.begin()->first.rfind("ent_", 0), 0u);
}

// An unknown parent does not refuse the spawn; the entity is created without one.
TEST_P(EntityCommandTest, SpawnUnderUnknownParentGivesARoot) {
    apply(spawn("lonely", "Lonely", std::string("nobody")));
    ASSERT_TRUE(entity("lonely"));
    EXPECT_FALSE(world.parent_of(*entity("lonely")));
}

TEST_P(EntityCommandTest, RenameChangesTheNameAndIgnoresUnknownIds) {
    apply(spawn("r"));
    apply(sc::EntityRename{"r", "Renamed"});
    EXPECT_EQ(name_of(*entity("r")), "Renamed");
    // Renaming an unknown id must not create an entity under that id.
    apply(sc::EntityRename{"ghost", "Nobody"});
    EXPECT_FALSE(entity("ghost"));
}

// The tree is P with S below it, and c1 and c2 below S. S refers to c1, which is copied along, and
// to P, which is not. That covers both sides of the remapping rule.
TEST_P(EntityCommandTest, DuplicateCopiesTheHierarchyAndRemapsReferences) {
    apply(spawn("P"));
    apply(spawn("S", "Source", std::string("P")));
    apply(spawn("c1", "Child One", std::string("S")));
    apply(spawn("c2", "Child Two", std::string("S")));
    apply(sc::EntityAttributeSet{"S", "target", vorn::reflect::JsonValue(nlohmann::json("c1"))});
    apply(sc::EntityAttributeSet{"S", "outside", vorn::reflect::JsonValue(nlohmann::json("P"))});
    if (GetParam() == Applier::Router)
        frame();  // the router's attribute writes land in its deferred commands

    // No parent is given, so the copy becomes a sibling of its source under P, and no name is
    // given, so it gets the source's name with "(copy)" added.
    apply(sc::EntityDuplicate{"S", "S2", std::nullopt, {}});
    if (GetParam() == Applier::Router) frame();

    auto copy = entity("S2");
    ASSERT_TRUE(copy);
    EXPECT_EQ(name_of(*copy), "Source (copy)");
    EXPECT_EQ(parent_id(*copy), "P");
    const auto* children = world.children_of(*copy);
    ASSERT_TRUE(children);
    ASSERT_EQ(children->size(), 2u);
    EXPECT_EQ(name_of((*children)[0]), "Child One");
    EXPECT_EQ(name_of((*children)[1]), "Child Two");
    // The children's copies get new ids. This one is read back because the copied target attribute
    // must now name it instead of c1.
    const std::string c1_copy = world.get<identity::EntityId>((*children)[0])->id;
    EXPECT_NE(c1_copy, "c1");
    const auto* attributes = world.get<components::scripting::Attributes>(*copy);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->data.at("target").get(), nlohmann::json(c1_copy));
    EXPECT_EQ(attributes->data.at("outside").get(),
              nlohmann::json("P"));  // outside the hierarchy: kept
    // The three are S, c1 and c2; the parent P does not count.
    EXPECT_EQ(count_logs("duplicated 'S' -> 'S2' (3 entities in hierarchy)"), 1u);
}

// Runs the immediate applier only. Exact float comparison is right here because the values are
// copied and never computed.
TEST_F(MutationTest, ImmediateDuplicateCarriesTheMaterialOverride) {
    apply_script_mutation(world, spawn("lamp"));
    components::rendering::MaterialOverride values;
    values.color = {0.2f, 0.4f, 0.6f, 1.0f};
    values.roughness = 0.9f;
    (void)world.insert(*entity("lamp"), values);
    (void)world.insert(*entity("lamp"), components::rendering::MaterialRef{"brass"});
    apply_script_mutation(world, sc::EntityDuplicate{"lamp", "lamp2", std::nullopt, {}});
    const auto* copied = world.get<components::rendering::MaterialOverride>(*entity("lamp2"));
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->color, values.color);
    EXPECT_EQ(copied->roughness, 0.9f);
}

// The failure shows only in the log: the command still counts as applied, and no entity appears
// under the new id.
TEST_P(EntityCommandTest, DuplicateOfUnknownSourceIsReported) {
    apply(sc::EntityDuplicate{"ghost", "copy", std::nullopt, {}});
    EXPECT_EQ(count_logs("source entity 'ghost' not found"), 1u);
    EXPECT_FALSE(entity("copy"));
}

// The generator's text becomes part of each test name, so googletest requires it to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(BothAppliers, EntityCommandTest,
                         ::testing::Values(Applier::Immediate, Applier::Router),
                         [](const auto& info) {
                             return info.param == Applier::Immediate ? "Immediate" : "Router";
                         });

// What a duplicate copies: the root and its descendants in pre-order, children in their
// order; a child without an id is left out together with everything under it.
TEST_F(MutationTest, SubtreeIdsWalkDepthFirstAndSkipChildrenWithoutId) {
    // Spawned directly on the world and not by command, because one child must lack an EntityId.
    const ecs::Entity root = world.spawn(identity::EntityId{"R"});
    const ecs::Entity a = world.spawn(identity::EntityId{"A"});
    const ecs::Entity anonymous = world.spawn();
    const ecs::Entity b = world.spawn(identity::EntityId{"B"});
    const ecs::Entity a1 = world.spawn(identity::EntityId{"A1"});
    const ecs::Entity hidden_below = world.spawn(identity::EntityId{"under-anonymous"});
    ASSERT_TRUE(world.set_parent(a, root));
    ASSERT_TRUE(world.set_parent(anonymous, root));
    ASSERT_TRUE(world.set_parent(b, root));
    ASSERT_TRUE(world.set_parent(a1, a));
    ASSERT_TRUE(world.set_parent(hidden_below, anonymous));
    // A1 comes before B because A's subtree is finished before its next sibling starts.
    // "under-anonymous" has an id but is never reached through its parent, and starting at the
    // anonymous entity itself gives nothing.
    struct Case {
        ecs::Entity from;
        std::vector<std::string> ids;
    } cases[] = {
        {root, {"R", "A", "A1", "B"}},
        {a1, {"A1"}},  // a leaf has no descendants
        {anonymous, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::collect_subtree_ids(world, c.from), c.ids);
}

class DespawnTest : public MutationTest {
  protected:
    void SetUp() override {
        MutationTest::SetUp();
        // P has to come first: a child spawned before its parent exists would become a root.
        for (auto& s :
             {spawn("P"), spawn("c1", "c1", std::string("P")), spawn("c2", "c2", std::string("P"))})
            apply_script_mutation(world, s);
    }
};

// All "destroying" events come before the first "destroyed". The first group runs from the parent
// down, the second lists the children and ends with P.
TEST_F(DespawnTest, SubtreeGoesWithDestroySignalsInTheFixedOrder) {
    // Without this the runtime raises no destroy events, as the next test shows.
    runtime->observe_destroy = true;
    EXPECT_TRUE(despawn_entity_now(world, "P"));
    EXPECT_EQ(runtime->events,
              (std::vector<std::string>{"destroying:P", "destroying:c1", "destroying:c2",
                                        "destroyed:c1", "destroyed:c2", "destroyed:P"}));
    for (const char* id : {"P", "c1", "c2"})
        EXPECT_FALSE(entity(id)) << id;
    // The index must be marked as out of date and as having lost entries.
    EXPECT_TRUE(world.resource<EntityIdIndex>()->dirty);
    EXPECT_TRUE(world.resource<EntityIdIndex>()->removed);
    // The runtime's despawn reports follow the order of the "destroyed" events, children before P.
    EXPECT_EQ(runtime->despawned, (std::vector<std::string>{"c1", "c2", "P"}));
}

TEST_F(DespawnTest, WithoutDestroyObserversNoEventIsRaised) {
    EXPECT_TRUE(despawn_entity_now(world, "P"));
    EXPECT_TRUE(runtime->events.empty());
    EXPECT_FALSE(entity("c2"));
}

TEST_F(DespawnTest, InstancesAreTornDownOnceEvenWhenListedTwice) {
    // Placed in the runtime directly, under the id that both rows use, so that the despawn has an
    // instance to release.
    runtime->instances["sc_a"] = sc::InstanceRequest{"c1", "T", {}, {}, {}, {}};
    components::scripting::ScriptComponentEntry row;
    row.instance_id = "sc_a";
    row.type_name = "T";
    components::scripting::ScriptComponents rows;
    rows.instances = {row, row};
    (void)world.insert(*entity("c1"), std::move(rows));
    EXPECT_TRUE(despawn_entity_now(world, "c1"));
    // Two rows with one id must still release the instance once; the duplicate is reported in the
    // log with its count.
    EXPECT_EQ(runtime->released, std::vector<std::string>{"sc_a"});
    EXPECT_EQ(count_logs("has duplicate iids in ScriptComponents.instances: [sc_a x2]"), 1u);
}

// The subtree's models are stored in two ways: c1 under the key derived from its id, c2 through
// key_by_entity under "shared-key". Both kinds must go, and the record of an entity outside the
// subtree must stay.
TEST_F(DespawnTest, ModelRecordsOfTheSubtreeGo) {
    ModelRegistry models;
    models.instances[ModelRegistry::entity_key("c1")] = {"crate"};
    models.instances["shared-key"] = {"barrel"};
    models.key_by_entity["c2"] = "shared-key";
    models.instances[ModelRegistry::entity_key("elsewhere")] = {"tree"};
    world.insert_resource(std::move(models));
    EXPECT_TRUE(despawn_entity_now(world, "P"));
    const auto* after = world.resource<ModelRegistry>();
    EXPECT_EQ(after->instances.size(), 1u);
    EXPECT_TRUE(after->instances.count("model:elsewhere"));
    EXPECT_TRUE(after->key_by_entity.empty());
    // P has no model record and still counts towards the three.
    EXPECT_EQ(after->change_counter, 3u);  // once per despawned entity
}

TEST_F(DespawnTest, RecordsOfTheSubtreeLeaveTheSharedTable) {
    EntityRecordTable table;
    for (const char* id : {"P", "c1", "c2", "elsewhere"})
        table.insert(EntityRecord{id, id});
    // The world gets a copy, yet the checks read the local table. Copies share their records, so a
    // removal through one shows in the other.
    world.insert_resource(table);
    EXPECT_TRUE(despawn_entity_now(world, "P"));
    for (const char* id : {"P", "c1", "c2"})
        EXPECT_FALSE(table.find(id)) << id;
    EXPECT_TRUE(table.find("elsewhere"));
    // Emptied, the table takes records again and gives them up again.
    EXPECT_TRUE(table.remove("elsewhere"));
    // The result tells whether a record was there, so a second removal gives false.
    EXPECT_FALSE(table.remove("elsewhere"));
    table.insert(EntityRecord{"late", "late"});
    EXPECT_TRUE(table.remove("late"));
    EXPECT_FALSE(table.find("late"));
}

// The direct call returns false for an unknown id, while the command still returns true. Between
// them they leave a single despawn report for ghost.
TEST_F(DespawnTest, UnknownIdChangesNothingAndStillReachesSync) {
    EXPECT_FALSE(despawn_entity_now(world, "ghost"));
    EXPECT_TRUE(apply_script_mutation(world, sc::EntityDespawn{"ghost"}));
    EXPECT_EQ(runtime->despawned, std::vector<std::string>{"ghost"});
    EXPECT_TRUE(entity("P"));
}

TEST_F(DespawnTest, RouterDespawnForgetsTheIdForLaterCommandsOfTheRun) {
    queue(sc::EntityDespawn{"c1"});
    // Queued in the same run as the despawn. The id must already be forgotten here, so the rename
    // finds no target and does no harm.
    queue(sc::EntityRename{"c1", "ghost"});
    frame();
    EXPECT_FALSE(entity("c1"));
    EXPECT_TRUE(entity("c2"));
}

}  // namespace
}  // namespace vorn::engine::testing
