// Queries: which entities match which terms, and lookup by entity.

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.hpp"

namespace {

using namespace ecs_test;
using ecs::Entity;
using ecs::Maybe;
using ecs::MaybeMut;
using ecs::Read;
using ecs::With;
using ecs::Without;
using ecs::Write;

struct Population : ::testing::Test {
    ecs::World world;
    Entity moving = world.spawn(Position{1, 0}, Velocity{1, 1});
    Entity still = world.spawn(Position{2, 0});
    Entity frozen = world.spawn(Position{3, 0}, Velocity{1, 1}, Frozen{});
    Entity named = world.spawn(Name{"only a name"});

    template <class Q>
    std::vector<Entity> matches(Q query) {
        std::vector<Entity> out;
        query.each([&](Entity e, auto&&...) { out.push_back(e); });
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<Entity> sorted(std::vector<Entity> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(Population, TermsSelectTheRightEntities) {
    struct Case {
        const char* terms;
        std::vector<Entity> got, expected;
    };
    for (const Case& c : {
             Case{"Position",
                  matches(world.query<Entity, Read<Position>>()),
                  {moving, still, frozen}},
             Case{"Position, Velocity",
                  matches(world.query<Entity, Read<Position>, Read<Velocity>>()),
                  {moving, frozen}},
             Case{"Position without Velocity",
                  matches(world.query<Entity, Read<Position>, Without<Velocity>>()),
                  {still}},
             Case{"Velocity without Frozen",
                  matches(world.query<Entity, Read<Velocity>, Without<Frozen>>()),
                  {moving}},
             Case{"with Frozen", matches(world.query<Entity, With<Frozen>>()), {frozen}},
             Case{"without Position", matches(world.query<Entity, Without<Position>>()), {named}},
             Case{"everything", matches(world.query<Entity>()), {moving, still, frozen, named}},
         }) {
        EXPECT_EQ(c.got, sorted(c.expected)) << c.terms;
    }
}

TEST_F(Population, QueryOnUnusedComponentMatchesNothing) {
    struct Unused {};
    EXPECT_TRUE(world.query<Read<Unused>>().empty());
    EXPECT_EQ((world.query<Read<Position>, Without<Unused>>().count()), 3u);
}

TEST_F(Population, OptionalTermsYieldNullWhenAbsent) {
    int with = 0, without = 0;
    world.query<Read<Position>, Maybe<Velocity>>().each(
        [&](const Position&, const Velocity* v) { (v ? with : without)++; });
    EXPECT_EQ(with, 2);
    EXPECT_EQ(without, 1);
}

TEST_F(Population, WritesReachTheWorld) {
    world.query<Write<Position>, Read<Velocity>>().each(
        [](Position& p, const Velocity& v) { p.x += v.x; });
    world.query<MaybeMut<Name>, Without<Position>>().each([](Name* n) { n->text = "renamed"; });
    EXPECT_EQ(world.get<Position>(moving)->x, 2);
    EXPECT_EQ(world.get<Position>(still)->x, 2);
    EXPECT_EQ(world.get<Name>(named)->text, "renamed");
}

TEST_F(Population, LookupByEntity) {
    auto q = world.query<Read<Position>, Read<Velocity>>();
    auto hit = q.get(moving);
    ASSERT_TRUE(hit);
    EXPECT_EQ(std::get<0>(*hit).x, 1);
    EXPECT_FALSE(q.get(still));
    EXPECT_TRUE(q.contains(frozen));
    ASSERT_TRUE(world.despawn(moving));
    EXPECT_FALSE(q.get(moving));  // a stale handle never matches
}

// Storages filled in the same order are walked in step; once removals reorder them the
// walk falls back to lookups. Both must visit exactly the matching entities, writes and
// change filters included.
TEST(QueryWalk, AlignedAndScatteredStoragesAgree) {
    for (bool scatter : {false, true}) {
        ecs::World world;
        std::vector<Entity> entities;
        for (int i = 0; i < 50; ++i)
            entities.push_back(world.spawn(Position{float(i), 0}, Velocity{1, 0}));
        if (scatter) {
            for (int i = 0; i < 50; i += 7) {
                world.remove<Velocity>(entities[i]);
                ASSERT_TRUE(world.insert(entities[i], Velocity{1, 0}));
            }
            for (int i = 3; i < 50; i += 11)
                world.remove<Velocity>(entities[i]);
        }
        auto moved = world.query<Entity, Write<Position>, Read<Velocity>>();
        int visited = 0;
        moved.each([&](Entity e, Position& p, const Velocity& v) {
            EXPECT_EQ(world.get<Velocity>(e), &v);
            p.y += v.x;
            ++visited;
        });
        int expected = 0;
        for (Entity e : entities) {
            bool has_velocity = world.has<Velocity>(e);
            expected += has_velocity;
            EXPECT_EQ(world.get<Position>(e)->y, has_velocity ? 1 : 0)
                << (scatter ? "scattered" : "aligned");
        }
        EXPECT_EQ(visited, expected);

        ecs::Schedule s("update");
        size_t changed = 0;
        s.add(ecs::system("watch", [&](ecs::Query<Read<Position>, ecs::Changed<Velocity>> q) {
            changed = 0;
            q.each([&](const Position&) { ++changed; });
            EXPECT_EQ(q.count(), changed);
        }));
        ASSERT_TRUE(s.run(world));
        world.get_mut<Velocity>(entities[1]);
        world.get_mut<Velocity>(entities[20]);
        ASSERT_TRUE(s.run(world));
        EXPECT_EQ(changed, 2u) << (scatter ? "scattered" : "aligned");
    }
}

}  // namespace
