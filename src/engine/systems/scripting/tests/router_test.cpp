#include "mutation_fixture.hpp"

#include <vorn_engine/entity_query_cache.hpp>
#include <vorn_engine/sync_inbox.hpp>
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/entity.hpp>

namespace vorn::engine::testing {
namespace {

using RouterTest = MutationTest;

TEST_F(RouterTest, BatchedWritesDrainAThousandAFrameInOrder) {
    for (int i = 0; i < 2500; ++i)
        sc::queue_deferred_mutation(host(), spawn("e" + std::to_string(i)));
    const std::size_t expected_after[] = {1000, 2000, 2500};
    for (std::size_t frame_index = 0; frame_index < 3; ++frame_index) {
        frame();
        const std::size_t applied = expected_after[frame_index];
        EXPECT_EQ(world.resource<EntityIdIndex>()->id_to_entity.size(), applied);
        // The oldest writes land first: everything up to `applied` exists, nothing after it.
        EXPECT_TRUE(entity("e" + std::to_string(applied - 1)));
        if (applied < 2500) {
            EXPECT_FALSE(entity("e" + std::to_string(applied)));
        }
        EXPECT_EQ(sc::pending_deferred_count(host()), 2500 - applied);
    }
}

TEST_F(RouterTest, WithoutScriptingContextTheRingWaits) {
    // A runtime whose context is not made yet: the writes go through a host of its own.
    world.resource_mut<sc::ScriptingResource>()->runtime = std::make_shared<sc::ComponentRuntime>();
    sc::queue_deferred_mutation(host(), spawn("ring"));
    queue(spawn("direct"));
    frame();
    EXPECT_FALSE(entity("ring"));
    EXPECT_TRUE(entity("direct"));
    EXPECT_EQ(sc::pending_deferred_count(host()), 1u);
}

// Every awake() adds the component to the next entity of a chain, one pass each.
TEST_F(RouterTest, CascadePastThePassLimitCarriesToTheNextFrameInOrder) {
    register_type("Link");
    for (int i = 0; i < 13; ++i)
        queue(spawn("n" + std::to_string(i)));
    frame();
    runtime->awake = [](const sc::InstanceRequest& request) {
        const int next = std::stoi(request.entity_id.substr(1)) + 1;
        std::vector<sc::ScriptMutationCommand> raised;
        if (next < 13)
            raised.emplace_back(
                sc::ScriptComponentAdd{{"n" + std::to_string(next), "Link", {}, {}}});
        return raised;
    };
    queue(sc::ScriptComponentAdd{{"n0", "Link", {}, {}}});
    frame();
    EXPECT_EQ(runtime->created.size(), 10u);
    EXPECT_EQ(count_logs("[mutations] BUG: 1 orphaned mutations"), 1u);
    EXPECT_EQ(count_logs("First: Discriminant(64)"), 1u);
    EXPECT_EQ(count_logs("[mutations] iteration 9 —"), 1u);
    frame();
    ASSERT_EQ(runtime->created.size(), 13u);
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(runtime->created[i], "n" + std::to_string(i) + ":Link");
}

TEST_F(RouterTest, ChildWaitsForItsParentAndIsAttachedWhenItAppears) {
    queue(spawn("child", "Child", std::string("parent")));
    frame();
    ASSERT_TRUE(entity("child"));
    EXPECT_FALSE(parent_id(*entity("child")));
    EXPECT_EQ(count_logs("[entity_spawn] parent 'parent' not found for child 'child'"), 1u);
    for (int i = 0; i < 9; ++i)
        frame();
    queue(spawn("parent"));
    frame();
    EXPECT_EQ(parent_id(*entity("child")), "parent");
}

TEST_F(RouterTest, ParentThatNeverAppearsIsGivenUpAfterThreeHundredFrames) {
    queue(spawn("orphan", "Orphan", std::string("missing")));
    for (std::uint64_t i = 0; i < kPendingParentFrameLimit + 1; ++i)
        frame();
    EXPECT_EQ(count_logs("[entity.spawn] parent 'missing' requested by child 'orphan' never "
                         "materialized after 300 frames"),
              1u);
    EXPECT_TRUE(world.resource<EntityIdIndex>()->pending_parents.empty());
    frame();
    EXPECT_EQ(count_logs("never materialized"), 1u);
}

TEST_F(RouterTest, EditModeWritesAreTrackedUnderTheEntitysScene) {
    queue(spawn("tracked"));
    frame();
    sc::take_edit_mode_writes();
    queue(sc::EntityRename{"tracked", "Renamed"});
    frame();
    EXPECT_TRUE(sc::take_edit_mode_writes().empty());  // play mode
    sc::set_current_engine_mode("edit");
    queue(sc::EntityRename{"tracked", "Again"});
    frame();
    auto writes = sc::take_edit_mode_writes();
    EXPECT_EQ(writes.entities_by_scene["root-layer"], (std::set<std::string>{"tracked"}));
}

// A despawn applied at once still records every entity of its subtree under its scene; one
// that finds no entity records nothing.
TEST_F(RouterTest, SinkDespawnTracksTheWholeSubtree) {
    install_immediate_sink(world, host());
    queue(spawn("top"));
    queue(spawn("leaf", "Leaf", std::string("top")));
    queue(spawn("other"));
    ASSERT_EQ(parent_id(*entity("leaf")), "top");
    sc::set_current_engine_mode("edit");
    sc::take_edit_mode_writes();
    queue(sc::EntityDespawn{"top"});
    queue(sc::EntityDespawn{"nobody"});
    EXPECT_FALSE(entity("top"));
    EXPECT_FALSE(entity("leaf"));
    auto writes = sc::take_edit_mode_writes();
    EXPECT_EQ(writes.entities_by_scene["root-layer"], (std::set<std::string>{"leaf", "top"}));
    EXPECT_EQ(writes.entities_by_scene.size(), 1u);
}

TEST_F(RouterTest, SinkAppliesAtOnceAndRouterTakesWhatItDeclines) {
    world.insert_resource(EntityQueryCache{});
    install_immediate_sink(world, host());
    queue(spawn("now", "Now"));
    ASSERT_TRUE(entity("now"));  // visible to the next line of the script
    // The applied command's texts reach the entity and its query-cache record whole.
    EXPECT_EQ(name_of(*entity("now")), "Now");
    const auto record = cached_entity(*world.resource<EntityQueryCache>(), "now");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, "now");
    EXPECT_EQ(record->name, "Now");
    EXPECT_EQ(record->scene, "root-layer");
    queue(sc::ScriptComponentBatchAdd{{"now"}, "Nope", std::nullopt});
    EXPECT_EQ(sc::pending_mutation_count(host()), 1u);
    // The sink is handed the command itself, not a copy: what it declines waits whole.
    auto pending = sc::take_pending_mutations(host());
    ASSERT_EQ(pending.size(), 1u);
    const auto* declined = pending[0].command.as<sc::ScriptComponentBatchAdd>();
    ASSERT_NE(declined, nullptr);
    EXPECT_EQ(declined->targets, std::vector<std::string>{"now"});
    EXPECT_EQ(declined->type, "Nope");

    // A despawn keeps the record's node and the id index's for the next spawns: what they
    // then hold is the new entity alone, and the id that left is found nowhere.
    const auto& cache = *world.resource<EntityQueryCache>();
    queue(sc::EntityDespawn{"now"});
    EXPECT_FALSE(entity("now"));
    EXPECT_FALSE(cached_entity(cache, "now"));
    queue(spawn("next-one", "Next"));
    const auto next = cached_entity(cache, "next-one");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->id, "next-one");
    EXPECT_EQ(next->name, "Next");
    EXPECT_EQ(cached_entity_count(cache), 1u);
    ASSERT_TRUE(entity("next-one"));
    EXPECT_EQ(name_of(*entity("next-one")), "Next");
    EXPECT_FALSE(entity("now"));
    EXPECT_EQ(world.resource<EntityIdIndex>()->id_to_entity.count("now"), 0u);
}

}  // namespace
}  // namespace vorn::engine::testing

namespace vorn::engine::testing {
namespace {

using LockTest = MutationTest;

const sc::EntityLocks* published(const std::string& id) {
    auto it = sc::lock_table().find(id);
    return it == sc::lock_table().end() ? nullptr : &it->second;
}

// Lock commands never apply at once: scripts see them from the copy the next run publishes.
TEST_F(LockTest, LockCommandsReachScriptsThroughTheNextRunsCopy) {
    install_immediate_sink(world, host());
    queue(sc::EntitySetDestroyLock{"nobody-yet", true});
    queue(sc::EntitySetComponentLock{"nobody-yet", "Physics", true, false});
    queue(sc::EntitySetComponentLock{"nobody-yet", "Health", false, true});
    EXPECT_EQ(sc::pending_mutation_count(host()), 3u);
    frame();
    EXPECT_FALSE(published("nobody-yet"));  // this run's copy was taken before its passes
    frame();
    ASSERT_TRUE(published("nobody-yet"));
    EXPECT_TRUE(published("nobody-yet")->destroy);
    EXPECT_EQ(published("nobody-yet")->components.size(), 2u);

    // Clearing both flags of one component drops only that entry; a record left empty goes.
    queue(sc::EntitySetComponentLock{"nobody-yet", "Physics", false, false});
    queue(sc::EntitySetDestroyLock{"nobody-yet", false});
    frame();
    frame();
    ASSERT_TRUE(published("nobody-yet"));
    EXPECT_FALSE(published("nobody-yet")->destroy);
    EXPECT_EQ(published("nobody-yet")->components.count("Physics"), 0u);
    EXPECT_TRUE(published("nobody-yet")->components.at("Health").write);
    queue(sc::EntitySetComponentLock{"nobody-yet", "Health", false, false});
    queue(sc::EntitySetDestroyLock{"other", true});
    queue(sc::EntityClearLocks{"other"});
    frame();
    frame();
    EXPECT_TRUE(sc::lock_table().empty());
}

std::vector<multiplayer::EntityLocksUpdate> lock_messages(const ecs::World& world) {
    std::vector<multiplayer::EntityLocksUpdate> out;
    if (const auto* sync = world.resource<SyncInbox>()) {
        for (const auto& message : sync->session.outbox.messages) {
            EXPECT_EQ(multiplayer::wire_tag(message), 22u);
            out.push_back(std::get<multiplayer::EntityLocksUpdate>(message));
        }
    }
    return out;
}

// Peers hear of every lock change of an entity this engine syncs and owns, also of a clear,
// with its whole lock state; everything else stays local.
TEST_F(LockTest, LockChangesOfOurSyncedEntitiesGoToThePeers) {
    SyncInbox session;
    session.session.transport_state = multiplayer::TransportState::Connected;
    session.entity_sync_ids = {{"door", 41}, {"peer-door", 42}};
    session.remote_entities = {{"peer-door", 42}};
    world.insert_resource(std::move(session));
    queue(sc::EntitySetDestroyLock{"door", true});
    queue(sc::EntitySetComponentLock{"door", "Physics", true, false});
    queue(sc::EntitySetComponentLock{"door", "Health", false, true});
    queue(sc::EntityClearLocks{"door"});
    queue(sc::EntitySetDestroyLock{"peer-door", true});
    queue(sc::EntitySetDestroyLock{"unsynced", true});
    frame();
    const auto messages = lock_messages(world);
    using multiplayer::LockEntry;
    const std::vector<multiplayer::EntityLocksUpdate> expected = {
        {41, true, {}},
        {41, true, {LockEntry{"Physics", true, false}}},
        // Component locks in the registry's key order.
        {41, true, {LockEntry{"Health", false, true}, LockEntry{"Physics", true, false}}},
        {41, false, {}},
    };
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(
        count_logs(
            "[sync] Broadcasting entity locks update: entity='door' destroy=true components=2"),
        1u);
    EXPECT_EQ(
        count_logs(
            "[sync] Broadcasting entity locks update: entity='door' destroy=false components=0"),
        1u);
    EXPECT_EQ(count_logs("[sync] Broadcasting entity locks update"), 4u);
}

TEST_F(LockTest, NothingGoesOutWithoutAConnectedSession) {
    struct Case {
        const char* what;
        bool with_session;
        multiplayer::TransportState state;
    } cases[] = {
        {"no session", false, multiplayer::TransportState::Connected},
        {"disconnected", true, multiplayer::TransportState::Disconnected},
        {"still connecting", true, multiplayer::TransportState::Connecting},
    };
    for (const Case& c : cases) {
        world.remove_resource<SyncInbox>();
        if (c.with_session) {
            SyncInbox session;
            session.session.transport_state = c.state;
            session.entity_sync_ids = {{"door", 41}};
            world.insert_resource(std::move(session));
        }
        queue(sc::EntitySetDestroyLock{"door", true});
        queue(sc::EntityClearLocks{"door"});
        frame();
        EXPECT_TRUE(lock_messages(world).empty()) << c.what;
        EXPECT_EQ(count_logs("[sync] Broadcasting"), 0u) << c.what;
    }
    // The locks themselves still change.
    queue(sc::EntitySetDestroyLock{"door", true});
    frame();
    frame();
    ASSERT_TRUE(published("door"));
    EXPECT_TRUE(published("door")->destroy);
}

TEST_F(LockTest, DespawnThroughTheRouterDropsTheEntitysLocks) {
    queue(spawn("vault"));
    queue(sc::EntitySetDestroyLock{"vault", true});
    queue(sc::EntitySetDestroyLock{"keep", true});
    frame();
    queue(sc::EntityDespawn{"vault"});
    frame();
    frame();
    EXPECT_FALSE(published("vault"));
    EXPECT_TRUE(published("keep"));
}

}  // namespace
}  // namespace vorn::engine::testing
