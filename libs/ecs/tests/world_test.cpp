// Entities, components and the hierarchy, used directly on a world.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace {

using namespace ecs_test;
using ecs::Entity;
using ecs::Status;
using ecs::World;

TEST(Entities, TextFormIsIndexVGeneration) {
    EXPECT_EQ(ecs::to_string(Entity{12, 3}), "12v3");
    EXPECT_EQ(ecs::to_string(Entity{0, 1}), "0v1");
}

TEST(Ticks, NewerThanLastRunAndNotAfterThisRun) {
    struct Case {
        const char* what;
        ecs::Tick tick, last_run, this_run;
        bool newer;
    };
    const ecs::Tick top = UINT32_MAX;
    for (const Case& c : {Case{"written between runs", 5, 3, 7, true},
                          Case{"written at the last run", 3, 3, 7, false},
                          Case{"written at this run", 7, 3, 7, true},
                          Case{"written before the last run", 2, 3, 7, false},
                          Case{"across the wrap of the counter", top, top - 2, 4, true},
                          Case{"beyond the maximum age is older than any recent run",
                               1000 - ecs::kMaxChangeAge - 100, 990, 1000, false},
                          Case{"a run beyond the maximum age sees every recent write", 995,
                               1000 - ecs::kMaxChangeAge - 100, 1000, true}}) {
        EXPECT_EQ(ecs::is_newer_than(c.tick, c.last_run, c.this_run), c.newer) << c.what;
    }
}

template <int N>
struct FreshType {};

template <int... N>
std::vector<uint32_t> fresh_type_indexes(std::integer_sequence<int, N...>) {
    return {ecs::type_key<FreshType<N>>().index()...};
}

// Types named for the first time on several threads at once: each still gets one index, the
// same on every thread, and no two types share one.
TEST(Types, FirstNamedOnSeveralThreadsAtOnceGetOneIndexEach) {
    constexpr int kThreads = 4;
    std::atomic<bool> go{false};
    std::vector<std::vector<uint32_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
            }
            seen[t] = fresh_type_indexes(std::make_integer_sequence<int, 16>{});
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
    const std::set<uint32_t> distinct(seen[0].begin(), seen[0].end());
    EXPECT_EQ(distinct.size(), seen[0].size());
    EXPECT_EQ(distinct.count(UINT32_MAX), 0u);
}

TEST(Entities, DespawnedIndexIsReusedWithNextGeneration) {
    World world;
    Entity a = world.spawn();
    ASSERT_TRUE(world.despawn(a));
    Entity b = world.spawn();
    EXPECT_EQ(b.index, a.index);
    EXPECT_EQ(b.generation, a.generation + 1);
    EXPECT_FALSE(world.contains(a));
    EXPECT_TRUE(world.contains(b));
    EXPECT_FALSE(world.contains(Entity{}));  // a default handle is never alive
}

TEST(Entities, CountFollowsSpawnAndDespawn) {
    World world;
    Entity a = world.spawn();
    world.spawn();
    EXPECT_EQ(world.entity_count(), 2u);
    ASSERT_TRUE(world.despawn(a));
    EXPECT_EQ(world.entity_count(), 1u);
    Status again = world.despawn(a);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Entity " + ecs::to_string(a) + " does not exist");
    EXPECT_EQ(world.entity_count(), 1u);
}

TEST(Entities, ReservedEntityExistsOnlyOnceSpawned) {
    World world;
    Entity reserved = world.reserve_entity();
    EXPECT_FALSE(world.contains(reserved));
    EXPECT_EQ(world.entity_count(), 0u);
    Entity other = world.spawn();  // never hands out the reserved slot
    EXPECT_NE(other.index, reserved.index);
    ASSERT_TRUE(world.spawn_reserved(reserved));
    EXPECT_TRUE(world.contains(reserved));
    EXPECT_FALSE(world.spawn_reserved(reserved));  // only once
}

TEST(Entities, FlushBringsReservedEntitiesToLife) {
    World world;
    Entity reserved = world.reserve_entity();
    world.flush();
    EXPECT_TRUE(world.contains(reserved));
}

TEST(Components, InsertReplacesAndRemoveReports) {
    World world;
    Entity e = world.spawn(Name{"first"});
    ASSERT_TRUE(world.insert(e, Name{"second"}));
    EXPECT_EQ(world.get<Name>(e)->text, "second");
    EXPECT_TRUE(world.remove<Name>(e));
    EXPECT_FALSE(world.remove<Name>(e));
    EXPECT_EQ(world.get<Name>(e), nullptr);
}

TEST(Components, InsertOnMissingEntityFailsAndChangesNothing) {
    World world;
    Entity e = world.spawn();
    ASSERT_TRUE(world.despawn(e));
    Status s = world.insert(e, Name{"lost"});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "Entity " + ecs::to_string(e) + " does not exist");
    EXPECT_EQ(world.entity_count(), 0u);
}

TEST(Components, SwapRemoveKeepsOtherValuesIntact) {
    World world;
    std::vector<Entity> entities;
    for (int i = 0; i < 100; ++i)
        entities.push_back(world.spawn(Name{"n" + std::to_string(i)}));
    for (int i = 0; i < 100; i += 3)
        ASSERT_TRUE(world.remove<Name>(entities[i]));
    for (int i = 0; i < 100; ++i) {
        const Name* name = world.get<Name>(entities[i]);
        if (i % 3 == 0) {
            EXPECT_EQ(name, nullptr);
        } else {
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name->text, "n" + std::to_string(i));
        }
    }
}

TEST(Components, TakeMovesTheValueOut) {
    World world;
    Entity e = world.spawn(Name{"kept"});
    auto taken = world.take<Name>(e);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->text, "kept");
    EXPECT_FALSE(world.has<Name>(e));
}

TEST(Components, ByIdAccessMatchesTypedAccess) {
    World world;
    ecs::ComponentId id = world.register_component<Position>();
    EXPECT_EQ(world.register_component<Position>(), id);
    Entity e = world.spawn();
    Position p{1, 2};
    ASSERT_TRUE(world.insert_by_id(e, id, &p));
    EXPECT_TRUE(world.has_by_id(e, id));
    EXPECT_EQ(*static_cast<const Position*>(world.get_by_id(e, id)), (Position{1, 2}));
    EXPECT_EQ(world.entity_components(e), std::vector<ecs::ComponentId>{id});
    EXPECT_TRUE(world.remove_by_id(e, id));
    EXPECT_FALSE(world.insert_by_id(e, ecs::ComponentId{9999}, &p));
}

// The world keeps each entity's component list as values come and go, whether through the
// world or straight through a storage as queries and commands do; despawn and
// entity_components rely on it.
TEST(Components, EntityComponentsFollowEveryWayInAndOut) {
    World world;
    ecs::ComponentId name_id = world.register_component<Name>();
    ecs::ComponentId position_id = world.register_component<Position>();
    ecs::ComponentId velocity_id = world.register_component<Velocity>();
    ecs::ComponentId frozen_id = world.register_component<Frozen>();
    Entity e = world.spawn();
    Entity other = world.spawn(Name{"other"}, Velocity{});

    // Out of registration order, once replaced, once straight into the storage.
    ASSERT_TRUE(world.insert(e, Velocity{}));
    ASSERT_TRUE(world.insert(e, Name{"a"}));
    ASSERT_TRUE(world.insert(e, Name{"b"}));
    Position p{1, 2};
    world.storage(position_id)->insert(e, &p, world.write_tick());
    using Ids = std::vector<ecs::ComponentId>;
    EXPECT_EQ(world.entity_components(e), (Ids{name_id, position_id, velocity_id}));

    // Out through the storage, by take and by id; a removal of a missing value changes nothing.
    ASSERT_TRUE(world.storage(name_id)->remove(e));
    EXPECT_FALSE(world.remove<Frozen>(e));
    EXPECT_EQ(world.entity_components(e), (Ids{position_id, velocity_id}));
    ASSERT_TRUE(world.insert(e, Frozen{}));
    ASSERT_TRUE(world.take<Position>(e));
    EXPECT_EQ(world.entity_components(e), (Ids{velocity_id, frozen_id}));

    // Despawn empties exactly the entity's storages; the reused slot starts bare.
    Name late{"late"};
    world.storage(name_id)->insert(e, &late, world.write_tick());
    ASSERT_TRUE(world.despawn(e));
    for (ecs::ComponentId id : {name_id, position_id, velocity_id, frozen_id})
        EXPECT_FALSE(world.storage(id)->contains(e));
    EXPECT_EQ(world.entity_components(other), (Ids{name_id, velocity_id}));
    Entity reused = world.spawn();
    ASSERT_EQ(reused.index, e.index);
    EXPECT_TRUE(world.entity_components(reused).empty());
    EXPECT_TRUE(world.entity_components(e).empty());
    ASSERT_TRUE(world.insert(reused, Position{}));
    EXPECT_EQ(world.entity_components(reused), Ids{position_id});
    EXPECT_EQ(world.get<Name>(other)->text, "other");
}

// A spawn places all its values at once, bypassing the per-insert bookkeeping: the component
// list, the storages, the hierarchy and the refusals must come out as a run of inserts leaves
// them, also in a slot an earlier entity left.
TEST(Components, SpawnWithPlacesEveryValueAsInsertsWould) {
    World world;
    ecs::ComponentId name_id = world.register_component<Name>();
    ecs::ComponentId position_id = world.register_component<Position>();
    ecs::ComponentId velocity_id = world.register_component<Velocity>();
    using Ids = std::vector<ecs::ComponentId>;
    Entity parent = world.spawn(Name{"parent"});
    Entity gone = world.spawn(Velocity{}, Position{}, Name{"gone"});
    ASSERT_TRUE(world.despawn(gone));

    // Out of registration order, a repeated type, an id of no type, Children and two links
    // (the second names a missing entity, so the first stays), into the slot `gone` left.
    Velocity v{3, 4};
    Name first{"first"}, second{"second"};
    Position p{1, 2};
    ecs::Children children{{parent}};
    ecs::ChildOf link{parent}, dangling{gone};
    const ecs::ComponentValue values[] = {
        {velocity_id, &v},           {name_id, &first},           {ecs::ComponentId{9999}, &p},
        {world.children_id(), &children}, {world.child_of_id(), &link}, {position_id, &p},
        {name_id, &second},          {world.child_of_id(), &dangling}};
    const ecs::Tick tick = world.write_tick();
    Entity e = world.spawn_with(values);
    ASSERT_EQ(e.index, gone.index);
    EXPECT_EQ(world.entity_count(), 2u);
    EXPECT_EQ(world.entity_components(e),
              (Ids{world.child_of_id(), name_id, position_id, velocity_id}));
    EXPECT_EQ(world.get<Name>(e)->text, "second");
    EXPECT_EQ(*world.get<Position>(e), (Position{1, 2}));
    EXPECT_EQ(world.get<Velocity>(e)->y, 4);
    EXPECT_EQ(world.parent_of(e), parent);
    ASSERT_NE(world.children_of(parent), nullptr);
    EXPECT_EQ(*world.children_of(parent), std::vector<Entity>{e});
    EXPECT_FALSE(world.has<ecs::Children>(e));
    EXPECT_EQ(world.component_ticks(e, velocity_id)->added, tick);

    // Borrowed values are copied, handed ones moved; the despawn then empties every storage.
    Name lent{"lent"};
    Entity typed = world.spawn(lent, Position{5, 6});
    EXPECT_EQ(lent.text, "lent");
    EXPECT_EQ(world.get<Name>(typed)->text, "lent");
    EXPECT_EQ(world.entity_components(typed), (Ids{name_id, position_id}));
    ASSERT_TRUE(world.despawn(e));
    for (ecs::ComponentId id : {name_id, position_id, velocity_id, world.child_of_id()})
        EXPECT_FALSE(world.storage(id)->contains(e));
    EXPECT_EQ(world.children_of(parent), nullptr);
    EXPECT_EQ(world.storage(name_id)->size(), 2u);
}

// Entities made alike share one component list, which each entity then leaves on its own
// way: a change to one must not reach the others, a list dropped by its last entity and its
// number reused must not be reached through what an earlier change remembered, and a spawn
// repeating the previous one must place a type registered in between.
TEST(Components, EntitiesMadeAlikeKeepTheirOwnLists) {
    World world;
    ecs::ComponentId name_id = world.register_component<Name>();
    ecs::ComponentId position_id = world.register_component<Position>();
    ecs::ComponentId velocity_id = world.register_component<Velocity>();
    using Ids = std::vector<ecs::ComponentId>;
    std::vector<Entity> alike;
    for (int i = 0; i < 4; ++i)
        alike.push_back(world.spawn(Position{float(i), 0}, Name{"n"}));
    ASSERT_TRUE(world.insert(alike[1], Velocity{}));
    ASSERT_TRUE(world.remove<Name>(alike[2]));
    ASSERT_TRUE(world.insert(alike[3], Velocity{}));
    ASSERT_TRUE(world.remove<Velocity>(alike[3]));
    EXPECT_EQ(world.entity_components(alike[0]), (Ids{name_id, position_id}));
    EXPECT_EQ(world.entity_components(alike[1]), (Ids{name_id, position_id, velocity_id}));
    EXPECT_EQ(world.entity_components(alike[2]), Ids{position_id});
    EXPECT_EQ(world.entity_components(alike[3]), (Ids{name_id, position_id}));

    // The list {name, position, velocity} goes with its last entity; a list made next may take
    // its place, and the same step taken again must lead to the right list.
    ASSERT_TRUE(world.remove<Velocity>(alike[1]));
    Entity other = world.spawn(Velocity{}, Frozen{});
    ASSERT_TRUE(world.insert(alike[0], Velocity{}));
    EXPECT_EQ(world.entity_components(alike[0]), (Ids{name_id, position_id, velocity_id}));
    ecs::ComponentId frozen_id = *world.component_id<Frozen>();
    EXPECT_EQ(world.entity_components(other), (Ids{velocity_id, frozen_id}));
    for (Entity e : alike)
        ASSERT_TRUE(world.despawn(e));
    EXPECT_EQ(world.storage(position_id)->size(), 0u);
    EXPECT_EQ(world.storage(velocity_id)->size(), 1u);

    // An id of no type is skipped, until a registration gives it one.
    const ecs::ComponentId unknown{static_cast<uint32_t>(world.component_count())};
    struct Late {
        int value = 7;
    };
    Position p{1, 2};
    Late late;
    const ecs::ComponentValue values[] = {{position_id, &p}, {unknown, &late}};
    Entity before = world.spawn_with(values);
    EXPECT_EQ(world.entity_components(before), Ids{position_id});
    ASSERT_EQ(world.register_component<Late>(), unknown);
    Entity after = world.spawn_with(values);
    EXPECT_EQ(world.entity_components(after), (Ids{position_id, unknown}));
    EXPECT_EQ(world.get<Late>(after)->value, 7);
    EXPECT_EQ(world.entity_components(before), Ids{position_id});
}

// Runs of one bundle take the spawn's short way, which leaves to the full placement when a
// storage must grow or holds values that are not plain, part way through the bundle. Rounds
// of spawns and despawns (in either order, so that slots and positions are reused) must keep
// every value with its entity, and a storage emptied and filled again must report the newer
// tick as its newest.
TEST(Components, RunsOfOneBundleSurviveGrowthAndReuse) {
    World world;
    using Ids = std::vector<ecs::ComponentId>;
    const Ids bundle{world.register_component<Position>(), world.register_component<Name>(),
                     world.register_component<Velocity>()};
    std::vector<Entity> live;
    for (int round = 0; round < 4; ++round) {
        const ecs::Tick tick = world.increment_change_tick() + 1;
        const int count = 10 + round * 40;  // crosses the storages' first growths
        for (int i = 0; i < count; ++i) {
            live.push_back(world.spawn(Position{float(i), float(round)},
                                       Name{"entity " + std::to_string(i)}, Velocity{1, 2}));
        }
        for (size_t i = 0; i < live.size(); ++i) {
            const Entity e = live[i];
            ASSERT_EQ(world.entity_components(e), bundle) << "round " << round;
            EXPECT_EQ(*world.get<Position>(e), (Position{float(i), float(round)}));
            EXPECT_EQ(world.get<Name>(e)->text, "entity " + std::to_string(i));
            EXPECT_EQ(world.get<Velocity>(e)->y, 2);
            EXPECT_EQ(world.component_ticks(e, bundle[0])->added, tick);
        }
        for (ecs::ComponentId id : bundle) {
            EXPECT_EQ(world.storage(id)->size(), live.size());
            EXPECT_EQ(world.storage(id)->newest_added(), tick);
        }
        // Odd rounds despawn from the back (no value moves), even ones from the front.
        if (round % 2 == 1) std::reverse(live.begin(), live.end());
        for (Entity e : live)
            ASSERT_TRUE(world.despawn(e));
        for (Entity e : live)
            EXPECT_FALSE(world.contains(e));
        live.clear();
        EXPECT_EQ(world.entity_count(), 0u);
        for (ecs::ComponentId id : bundle)
            EXPECT_EQ(world.storage(id)->size(), 0u);
    }
}

// A despawn removes the entity's values one storage after another; a value's destructor that
// changes the world in between moves the values still to come, and the despawn must still
// take every value of the entity.
TEST(Components, DespawnTakesValuesMovedByAnotherValuesDestructor) {
    // Takes `gone`'s value, so the doomed one moves into its place, and gives `late` one,
    // which lands where the doomed value was.
    struct Hook {
        World* world = nullptr;
        Entity gone, late;
        Hook(World* w, Entity g, Entity l) : world(w), gone(g), late(l) {}
        Hook(Hook&& from) noexcept
            : world(std::exchange(from.world, nullptr)), gone(from.gone), late(from.late) {}
        ~Hook() {
            if (!world) return;
            world->remove<Position>(gone);
            (void)world->insert(late, Position{3, 3});
        }
    };
    World world;
    ecs::ComponentId hook_id = world.register_component<Hook>();
    ecs::ComponentId position_id = world.register_component<Position>();
    Entity gone = world.spawn(Position{1, 1});
    Entity late = world.spawn();
    Entity doomed = world.spawn(Hook{&world, gone, late}, Position{2, 2});
    ASSERT_EQ(world.storage(position_id)->index_of(doomed.index), 1u);
    ASSERT_TRUE(world.despawn(doomed));
    EXPECT_EQ(world.storage(hook_id)->size(), 0u);
    EXPECT_FALSE(world.storage(position_id)->contains(doomed));
    EXPECT_FALSE(world.has<Position>(gone));
    ASSERT_TRUE(world.has<Position>(late));
    EXPECT_EQ(world.storage(position_id)->size(), 1u);
}

// ---- Hierarchy ------------------------------------------------------------------------

struct Tree : ::testing::Test {
    World world;
    Entity root = world.spawn();
    Entity child = world.spawn();
    Entity grandchild = world.spawn();
    void SetUp() override {
        ASSERT_TRUE(world.set_parent(child, root));
        ASSERT_TRUE(world.set_parent(grandchild, child));
    }
};

TEST_F(Tree, ParentAndChildrenAgree) {
    EXPECT_EQ(world.parent_of(child), root);
    ASSERT_NE(world.children_of(root), nullptr);
    EXPECT_EQ(*world.children_of(root), std::vector<Entity>{child});
    EXPECT_EQ(*world.children_of(child), std::vector<Entity>{grandchild});
}

TEST_F(Tree, ReparentingMovesTheChildAndDropsEmptyLists) {
    ASSERT_TRUE(world.insert(grandchild, ecs::ChildOf{root}));
    EXPECT_EQ(*world.children_of(root), (std::vector<Entity>{child, grandchild}));
    EXPECT_EQ(world.children_of(child), nullptr);
    EXPECT_FALSE(world.has<ecs::Children>(child));
}

TEST_F(Tree, RemovingChildOfDetaches) {
    ASSERT_TRUE(world.remove_parent(child));
    EXPECT_FALSE(world.parent_of(child));
    EXPECT_EQ(world.children_of(root), nullptr);
    EXPECT_EQ(*world.children_of(child), std::vector<Entity>{grandchild});
}

TEST_F(Tree, RemovingChildrenOrphansEveryChild) {
    ASSERT_TRUE(world.remove<ecs::Children>(root));
    EXPECT_FALSE(world.parent_of(child));
}

TEST_F(Tree, ParentLinksThatWouldBreakTheTreeAreRefused) {
    struct Case {
        const char* what;
        Entity child, parent;
        const char* message_part;
    };
    Entity gone = world.spawn();
    ASSERT_TRUE(world.despawn(gone));
    for (const Case& c : {Case{"own parent", child, child, "cannot be its own parent"},
                          Case{"under own descendant", root, grandchild, "descendant"},
                          Case{"missing parent", child, gone, "does not exist"}}) {
        Status s = world.set_parent(c.child, c.parent);
        ASSERT_FALSE(s) << c.what;
        EXPECT_NE(s.error().message.find(c.message_part), std::string::npos)
            << c.what << ": " << s.error().message;
    }
    EXPECT_EQ(world.parent_of(child), root);  // unchanged
    EXPECT_FALSE(world.parent_of(root));
}

TEST_F(Tree, ChildrenCannotBeInsertedDirectly) {
    Entity stray = world.spawn();
    EXPECT_FALSE(world.insert(stray, ecs::Children{{child}}));
    EXPECT_EQ(world.parent_of(child), root);
}

TEST_F(Tree, DespawnTakesTheWholeSubtree) {
    Entity sibling = world.spawn();
    ASSERT_TRUE(world.set_parent(sibling, root));
    ASSERT_TRUE(world.despawn(child));
    EXPECT_FALSE(world.contains(child));
    EXPECT_FALSE(world.contains(grandchild));
    EXPECT_TRUE(world.contains(root));
    EXPECT_EQ(*world.children_of(root), std::vector<Entity>{sibling});
    ASSERT_TRUE(world.despawn(root));
    EXPECT_EQ(world.entity_count(), 0u);
}

}  // namespace
