// The id index through the life of entities in a real world: spawns, despawns through the
// index, ids moving to other entities, and slots a new entity reuses while the dead one that
// held the slot is still bound.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <ecs/world.hpp>
#include <vorn_engine/entity_id_index.hpp>

namespace vorn::engine {
namespace {

// What the index must answer: each bound id with its entity.
using Expected = std::map<std::string, ecs::Entity>;

void expect_index_is(const EntityIdIndex& index, const Expected& expected, const char* step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(index.id_to_entity.size(), expected.size());
    EXPECT_EQ(index.entity_to_id.size(), expected.size());
    for (const auto& [id, entity] : expected) {
        EXPECT_EQ(index.lookup(id), std::optional<ecs::Entity>(entity)) << id;
        ASSERT_EQ(index.entity_to_id.count(entity), 1u) << id;
        EXPECT_EQ(index.entity_to_id.at(entity), id);
    }
    // Every reverse entry is one of the expected bindings, once.
    std::map<std::string, int> seen;
    for (const auto& [entity, id] : index.entity_to_id) {
        auto it = expected.find(id);
        ASSERT_NE(it, expected.end()) << id;
        EXPECT_EQ(it->second, entity) << id;
        EXPECT_EQ(++seen[id], 1) << id;
    }
}

TEST(EntityIdIndex, StaysRightThroughSpawnDespawnIdChangeAndSlotReuse) {
    ecs::World world;
    EntityIdIndex index;
    Expected expected;

    std::vector<ecs::Entity> first;
    for (int i = 0; i < 6; ++i) {
        ecs::Entity entity = world.spawn();
        const std::string id = "ent_" + std::to_string(i);
        index.insert(id, entity);
        expected[id] = entity;
        first.push_back(entity);
    }
    expect_index_is(index, expected, "spawned six");
    // Bound again, as the refresh systems do for every new entity: nothing changes.
    for (int i : {0, 3, 5})
        index.insert("ent_" + std::to_string(i), first[i]);
    expect_index_is(index, expected, "six bound again");

    // Despawned through the index, as the despawn pipeline does, from the middle and the end.
    for (int i : {1, 5}) {
        const std::string id = "ent_" + std::to_string(i);
        ASSERT_TRUE(index.remove_id(id));
        EXPECT_FALSE(index.remove_id(id));
        expected.erase(id);
        ASSERT_TRUE(world.despawn(first[i]).ok());
    }
    expect_index_is(index, expected, "two despawned through the index");
    // The index now keeps the two nodes for reuse: binding a present id again must neither
    // add a binding nor lose a kept node, and a longer id than the kept key fits as well.
    index.insert("ent_0", first[0]);
    expect_index_is(index, expected, "ent_0 bound again over kept nodes");
    const std::string longer = "ent_0123456789abcdef_and_more";
    index.insert(longer, first[1]);
    ASSERT_TRUE(index.remove_id(longer));
    expect_index_is(index, expected, "a longer id came and went");

    // The freed slots come back with new generations.
    ecs::Entity reused = world.spawn();
    ASSERT_TRUE(reused.index == first[1].index || reused.index == first[5].index);
    index.insert("ent_new", reused);
    expected["ent_new"] = reused;
    EXPECT_EQ(index.entity_to_id.count(first[1]), 0u);
    EXPECT_EQ(index.entity_to_id.count(first[5]), 0u);
    expect_index_is(index, expected, "a slot reused");

    // An id changes entity: ent_2's entity loses its id, ent_0 moves onto it and leaves the
    // entity it had.
    ASSERT_TRUE(index.remove_id("ent_2"));
    expected.erase("ent_2");
    index.insert("ent_0", first[2]);
    expected["ent_0"] = first[2];
    EXPECT_EQ(index.entity_to_id.count(first[0]), 0u);
    expect_index_is(index, expected, "ent_0 moved onto ent_2's entity");
    index.insert("ent_0", first[0]);
    expected["ent_0"] = first[0];
    expect_index_is(index, expected, "ent_0 moved back; ent_2's entity has no id now");

    // An entity dies without leaving the index and its slot is taken before anyone notices:
    // both stay findable, and the dead one leaves without disturbing the new one.
    ASSERT_TRUE(world.despawn(first[3]).ok());
    ecs::Entity taker = world.spawn();
    ASSERT_EQ(taker.index, first[3].index);
    index.insert("ent_taker", taker);
    expected["ent_taker"] = taker;
    expect_index_is(index, expected, "a dead entity's slot taken");
    EXPECT_EQ(index.remove_entity(first[3]), std::optional<std::string>("ent_3"));
    EXPECT_EQ(index.remove_entity(first[3]), std::nullopt);
    ASSERT_TRUE(index.remove_id("ent_3"));
    expected.erase("ent_3");
    expect_index_is(index, expected, "the dead entity left");

    // The other way round: the new holder of a slot leaves first, the set-aside one after.
    ASSERT_TRUE(world.despawn(first[4]).ok());
    ecs::Entity second_taker = world.spawn();
    ASSERT_EQ(second_taker.index, first[4].index);
    index.insert("ent_second", second_taker);
    ASSERT_TRUE(index.remove_id("ent_second"));
    EXPECT_EQ(index.entity_to_id.at(first[4]), "ent_4");
    ASSERT_TRUE(index.remove_id("ent_4"));
    expected.erase("ent_4");
    expect_index_is(index, expected, "both holders of one slot left");

    EXPECT_THROW((void)index.entity_to_id.at(first[4]), std::out_of_range);
    index.entity_to_id.clear();
    EXPECT_TRUE(index.entity_to_id.empty());
    EXPECT_EQ(index.entity_to_id.count(first[0]), 0u);
}

}  // namespace
}  // namespace vorn::engine
