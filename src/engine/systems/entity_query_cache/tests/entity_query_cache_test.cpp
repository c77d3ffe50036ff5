#include "vorn_engine/entity_query_cache.hpp"

#include <ecs/hierarchy.hpp>
#include <ecs/schedule.hpp>
#include <ecs/transform.hpp>
#include <ecs/world.hpp>
#include <vorn_components/hierarchy.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_components/sync.hpp>
#include <vorn_log/filter.hpp>
#include <vorn_log/ring.hpp>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/scene_layers.hpp"

namespace vorn::engine {
namespace {

using components::hierarchy::Hidden;
using components::identity::EntityId;
using components::identity::Name;
using components::identity::SceneOwner;
using components::scripting::ScriptComponentEntry;
using components::scripting::ScriptComponents;
using components::sync::SyncEntity;

std::vector<std::string> cache_records() {
    std::vector<std::string> out;
    for (const auto& e : log::log_ring_snapshot())
        if (e.message.rfind("[EntityQueryCache]", 0) == 0) out.push_back(e.message);
    return out;
}

// A record as a script spawn holds it back until the next reconciliation.
EntityQueryCacheData::Pending held(ecs::Entity entity, std::string id) {
    EntityQueryCacheData::Pending record;
    record.entity = entity;
    record.id = std::move(id);
    return record;
}

class EntityQueryCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The counts go out at DEBUG, which only an installed filter lets through.
        log::set_console_level_floor("DEBUG");
        log::log_ring_clear();
        world_.insert_resource(EntityIdIndex{});
        world_.insert_resource(cache_);
        schedule_.add(update_entity_query_cache_system());
    }

    // Spawns an entity with an id and indexes it, as the scripting systems do.
    template <class... C>
    ecs::Entity spawn(const std::string& id, C... components) {
        ecs::Entity e = world_.spawn(EntityId{id}, std::move(components)...);
        world_.resource_mut<EntityIdIndex>()->insert(id, e);
        return e;
    }
    void run_frame() { ASSERT_TRUE(schedule_.run(world_).ok()); }
    CachedEntity record(const std::string& id) {
        auto found = cached_entity(cache_, id);
        EXPECT_TRUE(found.has_value()) << id;
        return found.value_or(CachedEntity{});
    }

    ecs::World world_;
    EntityQueryCache cache_;  // shares its map with the resource's copy
    ecs::Schedule schedule_{"post_logic"};
};

TEST_F(EntityQueryCacheTest, NewEntityRecordCarriesEveryField) {
    SceneLayers layers;
    layers.layers["scn-1"] = SceneLayerInfo{"Level"};
    world_.insert_resource(layers);
    ecs::Entity parent = spawn("ent_parent");
    ecs::Transform transform;
    transform.translation = {1, 2, 3};
    transform.scale = {2, 2, 2};
    ScriptComponents scripts;
    scripts.instances.push_back(
        ScriptComponentEntry{"sc_1", "Spin", std::nullopt, true, false, 0, std::nullopt});
    scripts.instances.push_back(
        ScriptComponentEntry{"sc_2", "Spin", std::string("second"), false, false, 0, std::nullopt});
    scripts.instances.push_back(
        ScriptComponentEntry{"sc_3", "Glow", std::nullopt, true, false, 0, std::nullopt});
    spawn("ent_child", Name{"Child"}, SceneOwner{"scn-1"}, scripts, ecs::ChildOf{parent}, transform,
          SyncEntity{7, 9}, Hidden{});

    run_frame();

    CachedEntity child = record("ent_child");
    EXPECT_EQ(child.name, "Child");
    EXPECT_EQ(child.scene, "scn-1");
    EXPECT_EQ(child.scene_name, "Level");
    EXPECT_EQ(child.component_types, (std::vector<std::string>{"Spin", "Spin", "Glow"}));
    ASSERT_EQ(child.components.size(), 2u);
    EXPECT_EQ(child.components.at("Spin").instance_id, "sc_2");
    EXPECT_EQ(child.components.at("Spin").instance_name, "second");
    EXPECT_FALSE(child.components.at("Spin").enabled);
    EXPECT_EQ(child.parent_id, "ent_parent");
    EXPECT_EQ(child.position, (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(child.rotation, (std::array<float, 4>{0, 0, 0, 1}));
    EXPECT_EQ(child.scale, (std::array<float, 3>{2, 2, 2}));
    EXPECT_EQ(child.sync_id, 7u);
    EXPECT_EQ(child.owner, 9u);
    EXPECT_TRUE(child.hidden);

    CachedEntity bare = record("ent_parent");
    EXPECT_EQ(bare.name, "ent_parent");
    EXPECT_EQ(bare.scene, "");
    EXPECT_FALSE(bare.parent_id);
    EXPECT_FALSE(bare.position);
    EXPECT_FALSE(bare.rotation);
    EXPECT_FALSE(bare.scale);
    EXPECT_EQ(bare.sync_id, 0u);
    EXPECT_FALSE(bare.hidden);
}

TEST_F(EntityQueryCacheTest, SceneNameNeedsTheLayerResource) {
    spawn("ent_a", SceneOwner{"scn-1"});
    run_frame();
    EXPECT_EQ(record("ent_a").scene, "scn-1");
    EXPECT_EQ(record("ent_a").scene_name, "");
}

TEST_F(EntityQueryCacheTest, NameAddedLaterIsAChangeNotAnAddition) {
    ecs::Entity e = spawn("ent_a");
    run_frame();
    EXPECT_EQ(record("ent_a").name, "ent_a");
    log::log_ring_clear();

    ASSERT_TRUE(world_.insert(e, Name{"Renamed"}).ok());
    run_frame();
    EXPECT_EQ(record("ent_a").name, "Renamed");
    EXPECT_TRUE(cache_records().empty());  // a run with only changes logs nothing
}

TEST_F(EntityQueryCacheTest, ChildIndexedBeforeItsParentGetsParentIdInTheFixUp) {
    ecs::Entity parent = world_.spawn();
    spawn("ent_child", ecs::ChildOf{parent});
    run_frame();
    EXPECT_FALSE(record("ent_child").parent_id);

    // The parent gets its id later; the run that adds it fixes the child up.
    ASSERT_TRUE(world_.insert(parent, EntityId{"ent_parent"}).ok());
    world_.resource_mut<EntityIdIndex>()->insert("ent_parent", parent);
    run_frame();
    EXPECT_EQ(record("ent_child").parent_id, "ent_parent");
}

TEST_F(EntityQueryCacheTest, ParentWithoutIdLeavesParentIdEmpty) {
    ecs::Entity parent = world_.spawn();
    spawn("ent_child", ecs::ChildOf{parent});
    run_frame();
    spawn("ent_other");
    run_frame();
    EXPECT_FALSE(record("ent_child").parent_id);
}

TEST_F(EntityQueryCacheTest, ChangesReachExistingRecords) {
    ecs::Entity old_parent = spawn("ent_p1");
    ecs::Entity new_parent = spawn("ent_p2");
    ecs::Entity e = spawn("ent_a", ecs::ChildOf{old_parent}, ScriptComponents{});
    run_frame();

    ASSERT_TRUE(world_.insert(e, ecs::ChildOf{new_parent}).ok());
    world_.get_mut<ScriptComponents>(e)->instances.push_back(
        ScriptComponentEntry{"sc_9", "Door", std::nullopt, true, false, 0, std::nullopt});
    ASSERT_TRUE(world_.insert(e, Hidden{}).ok());
    run_frame();

    CachedEntity a = record("ent_a");
    EXPECT_EQ(a.parent_id, "ent_p2");
    EXPECT_EQ(a.component_types, std::vector<std::string>{"Door"});
    EXPECT_EQ(a.components.at("Door").instance_id, "sc_9");
    EXPECT_TRUE(a.hidden);
}

TEST_F(EntityQueryCacheTest, RemovedIdDropsItsRecord) {
    ecs::Entity e = spawn("ent_a");
    spawn("ent_b");
    run_frame();
    ASSERT_TRUE(world_.despawn(e).ok());
    run_frame();
    EXPECT_FALSE(cached_entity(cache_, "ent_a"));
    EXPECT_TRUE(cached_entity(cache_, "ent_b"));
    EXPECT_EQ(cache_records(),
              (std::vector<std::string>{"[EntityQueryCache] +2 -0 ~0 (total: 2)",
                                        "[EntityQueryCache] +0 -1 ~0 (total: 1)"}));
}

TEST_F(EntityQueryCacheTest, AddLogCountsAddedRemovedChangedAndTotal) {
    for (int i = 0; i < 10; ++i)
        spawn("ent_" + std::to_string(i));
    run_frame();
    log::log_ring_clear();

    spawn("ent_new");
    run_frame();
    spawn("ent_named", Name{"Named"}, Hidden{});  // its Name and Hidden are new too
    run_frame();
    EXPECT_EQ(cache_records(),
              (std::vector<std::string>{"[EntityQueryCache] +1 -0 ~0 (total: 11)",
                                        "[EntityQueryCache] +1 -0 ~2 (total: 12)"}));
}

TEST_F(EntityQueryCacheTest, ReAddedIdReplacesTheRecordWhole) {
    spawn("ent_a", Name{"First"}, Hidden{});
    run_frame();
    spawn("ent_a");
    run_frame();
    CachedEntity a = record("ent_a");
    EXPECT_EQ(a.name, "ent_a");
    EXPECT_FALSE(a.hidden);
}

TEST_F(EntityQueryCacheTest, DoesNothingWithoutTheIdIndex) {
    world_.remove_resource<EntityIdIndex>();
    world_.spawn(EntityId{"ent_a"});
    run_frame();
    EXPECT_EQ(cached_entity_count(cache_), 0u);
}

// Records a script spawn holds back: readers find them at once, a despawn in the same run drops
// them without the map ever holding them, and the next run moves the survivors in, except those
// whose entity no longer holds the id.
TEST_F(EntityQueryCacheTest, HeldRecordsAreSeenDroppedOrMovedInAsTheirEntitiesFare) {
    EntityQueryCacheData& data = *cache_.shared;
    auto named = [](ecs::Entity entity, std::string id) {
        EntityQueryCacheData::Pending record = held(entity, std::move(id));
        record.name = "n";
        record.scene = "scn";
        record.scene_name = "Level";
        record.hidden = true;
        return record;
    };
    ecs::Entity kept = spawn("ent_kept");
    ecs::Entity gone = spawn("ent_gone");
    ecs::Entity moved = spawn("ent_moved");
    ecs::Entity unbound = world_.spawn();
    ASSERT_TRUE(hold_pending_record(data, named(kept, "ent_kept")));
    ASSERT_TRUE(hold_pending_record(data, named(gone, "ent_gone")));
    ASSERT_TRUE(hold_pending_record(data, named(moved, "ent_moved")));
    ASSERT_TRUE(hold_pending_record(data, named(unbound, "ent_unbound")));
    EXPECT_TRUE(data.entities.empty());
    EXPECT_EQ(cached_entity_count(cache_), 4u);
    const CachedEntity early = record("ent_kept");
    EXPECT_EQ(early.name, "n");
    EXPECT_EQ(early.scene_name, "Level");
    EXPECT_TRUE(early.hidden);
    ASSERT_TRUE(early.rotation.has_value());
    EXPECT_EQ(*early.rotation, (std::array<float, 4>{0, 0, 0, 1}));

    ASSERT_TRUE(set_pending_pose(data, kept, {4, 5, 6}, {0, 0, 0, 1}, {1, 1, 1}));
    EXPECT_TRUE(drop_pending_record(data, gone));
    EXPECT_FALSE(drop_pending_record(data, gone));
    EXPECT_FALSE(cached_entity(cache_, "ent_gone"));
    // The records held after the dropped one are still found by their entities.
    ASSERT_TRUE(pending_record(data, unbound));
    EXPECT_EQ(pending_record(data, unbound)->id, "ent_unbound");
    EXPECT_EQ(pending_record(data, moved)->id, "ent_moved");
    // The id moves to another entity before the flush: the held record is stale.
    ecs::Entity other = world_.spawn();
    world_.resource_mut<EntityIdIndex>()->insert("ent_moved", other);
    // A record for an id the map holds is not held.
    data.entities["ent_mapped"].id = "ent_mapped";
    EXPECT_FALSE(hold_pending_record(data, named(world_.spawn(), "ent_mapped")));

    flush_pending_records(data, world_.resource<EntityIdIndex>());
    EXPECT_EQ(data.pending_live, 0u);
    EXPECT_FALSE(pending_record(data, kept));
    ASSERT_EQ(data.entities.count("ent_kept"), 1u);
    EXPECT_EQ(data.entities.at("ent_kept").position, (std::array<float, 3>{4, 5, 6}));
    EXPECT_EQ(data.entities.count("ent_moved"), 0u);
    EXPECT_EQ(data.entities.count("ent_unbound"), 0u);
    EXPECT_EQ(data.entities.count("ent_gone"), 0u);

    // The reconciliation moves held records in before it reads the map.
    ecs::Entity late = world_.spawn();
    world_.resource_mut<EntityIdIndex>()->insert("ent_late", late);
    ASSERT_TRUE(hold_pending_record(data, named(late, "ent_late")));
    run_frame();
    EXPECT_EQ(data.pending_live, 0u);
    EXPECT_EQ(data.entities.count("ent_late"), 1u);
}

// Held records share what they have in common with the record before them, and their texts of
// every length lie end to end: each must still read back as its own, whatever its neighbours
// carry.
TEST_F(EntityQueryCacheTest, HeldRecordsReadBackAsTheirOwnAmongUnlikeNeighbours) {
    EntityQueryCacheData& data = *cache_.shared;
    struct Case {
        const char* id;
        const char* name;
        const char* scene;
        const char* scene_name;
        std::optional<std::string> parent;
        bool hidden;
        bool posed;
    };
    const Case cases[] = {
        {"ent_a", "a", "scn_1", "One", std::nullopt, false, false},
        {"ent_b", "", "scn_1", "One", "ent_a", true, true},
        {"ent_0123456789abcdef", "nine text", "scn_1", "Renamed", std::nullopt, false, true},
        {"ent_d", "dd", "scn_2", "Renamed", "ent_c", true, false},
        {"ent_e", "a name longer than a short text", "", "", std::nullopt, false, false},
        {"ent_f", "a name that is well over thirty-two bytes long", "scn_1", "One", std::nullopt,
         true, false},
    };
    std::vector<ecs::Entity> entities;
    for (const Case& c : cases) {
        entities.push_back(world_.spawn());
        ASSERT_TRUE(hold_pending_record(data, entities.back(), c.id, c.name, c.scene,
                                        c.scene_name, c.parent, c.hidden));
    }
    // Poses set after the spawns, in another order than the records were held.
    for (std::size_t i = std::size(cases); i-- > 0;) {
        if (!cases[i].posed) continue;
        ASSERT_TRUE(
            set_pending_pose(data, entities[i], {float(i), 0, 0}, {0, 1, 0, 0}, {2, 2, 2}));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.id);
        const auto held = cached_entity(cache_, c.id);
        ASSERT_TRUE(held);
        EXPECT_EQ(held->id, c.id);
        EXPECT_EQ(held->name, c.name);
        EXPECT_EQ(held->scene, c.scene);
        EXPECT_EQ(held->scene_name, c.scene_name);
        EXPECT_EQ(held->parent_id, c.parent);
        EXPECT_EQ(held->hidden, c.hidden);
        EXPECT_EQ(held->position, (std::array<float, 3>{c.posed ? float(i) : 0.f, 0, 0}));
        EXPECT_EQ(held->scale, c.posed ? (std::array<float, 3>{2, 2, 2})
                                       : (std::array<float, 3>{1, 1, 1}));
    }
    for (ecs::Entity entity : entities)
        EXPECT_TRUE(drop_pending_record(data, entity));
    EXPECT_EQ(data.pending_live, 0u);
}

// A despawn leaves a held record where it is, dead, and spawns after the last despawn write
// over the old records: a dead record's text must never be found again, whichever order the
// entities went in.
// A record filled in place takes the room of one held before, dropped or in the same slot:
// nothing of the old record may show through the new one.
TEST_F(EntityQueryCacheTest, RecordFilledInPlaceCarriesNothingOfTheOneBefore) {
    EntityQueryCacheData& data = *cache_.shared;
    auto full = [](ecs::Entity entity) {
        EntityQueryCacheData::Pending record = held(entity, "ent_before_with_a_long_id");
        record.name = "before";
        record.scene = "scene_before";
        record.scene_name = "Before";
        record.parent_id = "ent_parent";
        record.position = {1, 2, 3};
        record.rotation = {0, 1, 0, 0};
        record.scale = {2, 2, 2};
        record.hidden = true;
        return record;
    };
    struct Case {
        const char* name;
        bool same_slot;  // the new entity takes the old one's slot without a drop
    };
    for (const Case& c : {Case{"after a drop", false}, Case{"in a dead entity's slot", true}}) {
        SCOPED_TRACE(c.name);
        const ecs::Entity before = world_.spawn();
        ASSERT_TRUE(hold_pending_record(data, full(before)));
        if (!c.same_slot) {
            ASSERT_TRUE(drop_pending_record(data, before));
        }
        (void)world_.despawn(before);
        const ecs::Entity after = world_.spawn();
        ASSERT_EQ(after.index, before.index);
        ASSERT_TRUE(hold_pending_record(data, after, "ent_after"));
        const auto record = pending_record(data, after);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->entity, after);
        EXPECT_EQ(record->id, "ent_after");
        EXPECT_TRUE(record->name.empty());
        EXPECT_TRUE(record->scene.empty());
        EXPECT_TRUE(record->scene_name.empty());
        EXPECT_FALSE(record->parent_id.has_value());
        EXPECT_EQ(record->position, (std::array<float, 3>{0, 0, 0}));
        EXPECT_EQ(record->rotation, (std::array<float, 4>{0, 0, 0, 1}));
        EXPECT_EQ(record->scale, (std::array<float, 3>{1, 1, 1}));
        EXPECT_FALSE(record->hidden);
        EXPECT_EQ(data.pending_live, 1u);
        ASSERT_TRUE(drop_pending_record(data, after));
        (void)world_.despawn(after);
    }
    // An id the map holds already is not held.
    data.entities.emplace("ent_mapped", CachedEntity{});
    EXPECT_FALSE(hold_pending_record(data, world_.spawn(), "ent_mapped"));
    EXPECT_EQ(data.pending_live, 0u);
}

TEST_F(EntityQueryCacheTest, DroppedRecordsStayDeadWhileNewOnesTakeTheirRoom) {
    EntityQueryCacheData& data = *cache_.shared;
    struct Case {
        const char* name;
        std::vector<int> drop_order;  // of the three entities held
    };
    const Case cases[] = {
        {"first to last", {0, 1, 2}}, {"last to first", {2, 1, 0}}, {"middle first", {1, 0, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ecs::Entity> entities;
        for (int i = 0; i < 3; ++i) {
            entities.push_back(world_.spawn());
            ASSERT_TRUE(
                hold_pending_record(data, held(entities.back(), "ent_old" + std::to_string(i))));
        }
        for (std::size_t n = 0; n < c.drop_order.size(); ++n) {
            const ecs::Entity gone = entities[c.drop_order[n]];
            EXPECT_TRUE(drop_pending_record(data, gone));
            EXPECT_FALSE(pending_record(data, gone));
            EXPECT_FALSE(cached_entity(cache_, "ent_old" + std::to_string(c.drop_order[n])));
            EXPECT_EQ(cached_entity_count(cache_), 2 - n);
            // The others are still found, by entity and by id.
            for (std::size_t k = n + 1; k < c.drop_order.size(); ++k) {
                const int other = c.drop_order[k];
                ASSERT_TRUE(pending_record(data, entities[other]));
                EXPECT_EQ(pending_record(data, entities[other])->id,
                          "ent_old" + std::to_string(other));
                EXPECT_TRUE(cached_entity(cache_, "ent_old" + std::to_string(other)));
            }
        }
        // A new entity in a dead one's slot, and one in a fresh slot, reuse the old room.
        (void)world_.despawn(entities[0]);
        const ecs::Entity again = world_.spawn();
        ASSERT_EQ(again.index, entities[0].index);
        ASSERT_TRUE(hold_pending_record(data, held(again, "ent_new")));
        EXPECT_FALSE(pending_record(data, entities[0]));
        ASSERT_TRUE(pending_record(data, again));
        EXPECT_EQ(cached_entity_count(cache_), 1u);
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(cached_entity(cache_, "ent_old" + std::to_string(i)));
        ASSERT_TRUE(cached_entity(cache_, "ent_new"));
        // Only the live record reaches the map.
        world_.resource_mut<EntityIdIndex>()->insert("ent_new", again);
        flush_pending_records(data, world_.resource<EntityIdIndex>());
        EXPECT_EQ(data.pending_live, 0u);
        EXPECT_FALSE(pending_record(data, again));
        EXPECT_EQ(data.entities.count("ent_new"), 1u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(data.entities.count("ent_old" + std::to_string(i)), 0u);
        data.entities.clear();
        (void)world_.despawn(again);
        (void)world_.despawn(entities[1]);
        (void)world_.despawn(entities[2]);
    }
}

}  // namespace
}  // namespace vorn::engine
