/*
 * Checks that spawn_default_player creates a complete player once, returns an existing one
 * unchanged, and tells our player from those of other peers. The tests build small worlds, call
 * the function directly, and read the result both from the world's components and resources and
 * from the script runtime. The script side's state lives outside the world, so it is cleared or
 * compared with care between worlds. The last test watches how often the script side rebuilds its
 * entity rows.
 */
#include "vorn_engine/default_player.hpp"

#include <ecs/query.hpp>
#include <ecs/world.hpp>
#include <vorn_components/hierarchy.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/sync.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/entity_marks.hpp>
#include <vorn_scripting/ffi_callbacks/entity_world.hpp>
#include <vorn_scripting/ffi_callbacks/runtime_globals.hpp>
#include <vorn_scripting/world_args.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/scene_layers.hpp"
#include "vorn_engine/sync_inbox.hpp"
#include "vorn_engine/world_args.hpp"

namespace vorn::engine {
namespace {

namespace c = components;

// Counts the entities that carry an EntityId, so a rise by one between calls means that a player
// was spawned.
std::size_t entity_count(ecs::World& world) {
    std::size_t count = 0;
    world.query<ecs::Read<c::identity::EntityId>>().each(
        [&](const c::identity::EntityId&) { ++count; });
    return count;
}

class DefaultPlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fresh world does not reset the script runtime's arguments, so a player id published by
        // an earlier test has to be cleared here.
        scripting::clear_world_args();
        world_.insert_resource(EntityIdIndex{});
        world_.insert_resource(WorldArgs{});
    }
    ecs::World world_;
};

TEST_F(DefaultPlayerTest, SpawnsTheUserAtItsPoseAndPublishesItsId) {
    SceneLayers layers;
    layers.active = "layer-1";
    world_.insert_resource(std::move(layers));

    // Layer and attribution are both given, with different names, so that the SceneOwner check
    // below shows which one was used.
    auto id = spawn_default_player(world_, std::string("attributed"));
    ASSERT_TRUE(id.has_value());
    // Four characters of prefix and 16 hex digits make 20.
    ASSERT_EQ(id->size(), 20u) << *id;
    EXPECT_EQ(id->substr(0, 4), "ent_");
    EXPECT_TRUE(std::all_of(id->begin() + 4, id->end(), [](char h) {
        return std::isdigit(h) || (h >= 'a' && h <= 'f');
    })) << *id;

    auto entity = world_.resource<EntityIdIndex>()->lookup(*id);
    ASSERT_TRUE(entity.has_value());
    EXPECT_EQ(world_.get<c::identity::Name>(*entity)->name, "user");
    const auto* pose = world_.get<c::transform::Transform>(*entity);
    EXPECT_EQ(pose->translation, glm::vec3(0, 5, 10));
    // Checking x and w by themselves catches a quaternion built in the wrong component order,
    // since the two values differ widely.
    EXPECT_NEAR(pose->rotation.x, 0.1246747f, 1e-7);
    EXPECT_NEAR(pose->rotation.w, 0.9921977f, 1e-7);
    EXPECT_EQ(world_.get<c::transform::PreviousTransform>(*entity)->transform.translation,
              glm::vec3(0, 5, 10));
    EXPECT_NE(world_.get<c::hierarchy::Temporary>(*entity), nullptr);
    EXPECT_NE(world_.get<c::identity::LocalPlayerIdentity>(*entity), nullptr);
    // The active layer wins over the router's attribution.
    EXPECT_EQ(world_.get<c::identity::SceneOwner>(*entity)->scene, "layer-1");

    EXPECT_EQ(world_.resource<WorldArgs>()->values.at("player_entity_id"), *id);
    EXPECT_EQ(scripting::world_arg("player_entity_id"), *id);

    // Script side: never saved, born of the player path, known before the cache has its row.
    EXPECT_TRUE(scripting::entity_temporary(*id));
    EXPECT_EQ(scripting::entity_origin(*id), "player");
    EXPECT_TRUE(scripting::entity_is_pending_spawn(*id));
    // Found by its name the same frame.
    EXPECT_TRUE(scripting::entity_is_live(*id));
}

TEST_F(DefaultPlayerTest, WithoutAnActiveLayerTheAttributionIsUsedAndEmptyMeansNone) {
    auto attributed = spawn_default_player(world_, std::string("scene-9"));
    auto entity = world_.resource<EntityIdIndex>()->lookup(*attributed);
    EXPECT_EQ(world_.get<c::identity::SceneOwner>(*entity)->scene, "scene-9");

    // This world has neither EntityIdIndex nor WorldArgs, so a returned id shows that both steps
    // are optional. It also explains why SceneOwner is looked for with a query instead of through
    // the index.
    ecs::World bare;
    auto plain = spawn_default_player(bare, std::string());
    ASSERT_TRUE(plain.has_value());
    bool owned = false;
    bare.query<ecs::Read<c::identity::SceneOwner>>().each(
        [&](const c::identity::SceneOwner&) { owned = true; });
    EXPECT_FALSE(owned);
    // The runtime still holds the id published for the first world, so the check compares against
    // the new id instead of expecting no value.
    EXPECT_FALSE(scripting::world_arg("player_entity_id") == plain)
        << "no WorldArgs resource: nothing published";
}

TEST_F(DefaultPlayerTest, AnExistingLocalPlayerIsReturnedAndNothingIsSpawned) {
    // With no SyncEntity on the entity and no session in the world, there is nothing that could
    // give this player to another peer.
    world_.spawn(c::identity::EntityId{"ent_mine"}, c::identity::PlayerOwned{});
    for (int call = 0; call < 2; ++call)
        EXPECT_EQ(spawn_default_player(world_, std::nullopt), "ent_mine");
    EXPECT_EQ(entity_count(world_), 1u);
    // The existing player is returned before the publishing steps, so the key is not written for
    // it.
    EXPECT_FALSE(world_.resource<WorldArgs>()->values.count("player_entity_id"));
}

// Which player entity is ours comes from the multiplayer session; without one the local peer
// id is 0 and no entity counts as a peer's.
TEST_F(DefaultPlayerTest, PlayersOfOtherPeersDoNotCount) {
    // Has to match the unassigned peer id that the function tests for; otherwise the unowned cases
    // would be treated as belonging to another peer.
    constexpr std::uint64_t kUnowned = ~std::uint64_t{0};
    // Sessions below use local peer 3. Owner 3 is therefore ours in "ent_ours", but not in
    // "ent_owned_alone", where the local peer falls back to 0. "ent_owner_zero_alone" counts for
    // the same reason, as 0 equals 0. The two listed cases fail on the listing alone, before their
    // owner is looked at.
    struct Case {
        const char* id;
        std::uint64_t owner;
        bool with_session;
        bool listed_remote;
        bool counts;
    } cases[] = {
        {"ent_remote_listed", 0, true, true, false},
        {"ent_remote_unowned", kUnowned, true, true, false},
        {"ent_other_peer", 5, true, false, false},
        {"ent_unowned", kUnowned, true, false, true},
        {"ent_ours", 3, true, false, true},
        {"ent_owner_zero_alone", 0, false, false, true},
        {"ent_owned_alone", 3, false, false, false},
        {"ent_unowned_alone", kUnowned, false, false, true},
    };
    for (const Case& c : cases) {
        // Each case needs its own world, because a player spawned in one case would be found and
        // returned in the next.
        ecs::World world;
        c::sync::SyncEntity sync;
        sync.owner = c.owner;
        world.spawn(c::identity::EntityId{c.id}, c::identity::PlayerOwned{"peer"}, sync);
        if (c.with_session) {
            SyncInbox session;
            session.session.local_peer_id = 3;
            // The lookup asks only whether the id is present, so the value 11 has no bearing on
            // the result.
            if (c.listed_remote) session.remote_entities[c.id] = 11;
            world.insert_resource(std::move(session));
        }
        auto id = spawn_default_player(world, std::nullopt);
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(*id == c.id, c.counts) << c.id;
        // When the case's entity counts, it stays alone; otherwise the new player joins it, which
        // makes two.
        EXPECT_EQ(entity_count(world), c.counts ? 1u : 2u) << c.id;
        if (c.counts) continue;
        // The peer's player stays theirs; ours is a fresh user at the default pose.
        world
            .query<ecs::Read<c::identity::EntityId>, ecs::Read<c::identity::Name>,
                   ecs::Read<c::transform::Transform>>()
            .each([&](const c::identity::EntityId& entity_id, const c::identity::Name& name,
                      const c::transform::Transform& pose) {
                // The peer's entity was spawned without Name and Transform and does not reach this
                // query; the id check ties the expectations to the entity that was returned.
                if (entity_id.id != *id) return;
                EXPECT_EQ(name.name, "user") << c.id;
                EXPECT_EQ(pose.translation, glm::vec3(0, 5, 10)) << c.id;
            });
    }
}

// Scripts' cached entity query result is dropped when the player is spawned, so the next
// query lists it; finding an existing player changes nothing and keeps the cached rows.
TEST_F(DefaultPlayerTest, SpawningThePlayerDropsTheScriptsCachedEntityQuery) {
    int builds = 0;
    scripting::RuntimeDataProviders providers;
    providers.entities = [&] {
        ++builds;
        return scripting::ScriptValue(scripting::ScriptArray{});
    };
    // The revision stays at 7 throughout, so a second build can come only from the cache being
    // dropped, not from a revision change.
    providers.entities_revision = [] { return std::uint64_t{7}; };
    scripting::install_runtime_data_providers(std::move(providers));
    (void)scripting::entity_query_rows();
    (void)scripting::entity_query_rows();
    ASSERT_EQ(builds, 1) << "cached while the revision stays";

    auto spawned = spawn_default_player(world_, std::nullopt);
    (void)scripting::entity_query_rows();
    EXPECT_EQ(builds, 2) << "the fresh player drops the cached rows";

    // The spawned player carries no PlayerOwned and is found by LocalPlayerIdentity. The function
    // returns before it would drop the query cache, so the count stays at 2.
    EXPECT_EQ(spawn_default_player(world_, std::nullopt), spawned);
    (void)scripting::entity_query_rows();
    EXPECT_EQ(builds, 2) << "finding the player changes nothing";
    // The entities provider refers to the local variable builds, so it must be uninstalled before
    // the test returns.
    scripting::clear_runtime_data_providers();
}

}  // namespace
}  // namespace vorn::engine
