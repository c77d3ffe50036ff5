// What the frame delivers to scripts besides their hooks, and what a world leaves behind on
// the script thread: peers' VFS writes reach watchers, the same-frame entity overlay ends with
// the router pass, and a new world never answers from the previous world's entity rows.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/trusted_vm.hpp"
#include "vorn_startup/world_init_config.hpp"
#include "world_test_support.hpp"

#include <vorn_components/identity.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_scripting/ffi_callbacks/entity_cache.hpp>
#include <vorn_scripting/ffi_callbacks/entity_world.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <ecs/query.hpp>

#include <gtest/gtest.h>

namespace vorn::engine {
namespace {

std::optional<std::string> run_trusted(EcsWorld& world, const std::string& source) {
    auto* trusted = world.resource<TrustedVm>();
    if (trusted == nullptr || !trusted->vm) return std::nullopt;
    auto result = luau::exec_string(*trusted->vm, source);
    if (!result) return "error: " + result.error().display();
    return result->value_or("");
}

void spawn_entity(EcsWorld& world, const std::string& id) {
    world.ecs().spawn(components::identity::EntityId{id}, components::transform::Transform{});
}

TEST(WorldEvents, PeerWritesReachTheWatchersOnceInTheNextFrame) {
    (void)vfs::take_remote_changes();
    auto world = EcsWorld::create();
    update_frame(*world, kFrame);
    ASSERT_EQ(run_trusted(*world, R"lua(
    seen = {}
    __vfs.watch("/vorn/source/levels/", function(path, kind) table.insert(seen, "folder " .. path .. " " .. kind) end)
    __vfs.watch("/vorn/source/levels/a.json", function(path, kind) table.insert(seen, "exact " .. kind) end)
    return "ok"
  )lua"),
              "ok");

    vfs::record_remote_change("/vorn/source/levels/a.json", "write");
    vfs::record_remote_change("/vorn/source/other.json", "remove");
    update_frame(*world, kFrame);
    EXPECT_EQ(run_trusted(*world, "return table.concat(seen, '|')"),
              "exact write|folder /vorn/source/levels/a.json write");
    // Delivered events are gone: the next frame calls nobody.
    update_frame(*world, kFrame);
    EXPECT_EQ(run_trusted(*world, "return tostring(#seen)"), "2");
}

TEST(WorldEvents, TheSameFrameOverlayEndsWithTheRouterPass) {
    auto world = EcsWorld::create();
    update_frame(*world, kFrame);
    scripting::note_pending_spawn("ghost", "Ghost", std::nullopt);
    scripting::note_pending_rename("ghost", "Renamed");
    ASSERT_TRUE(scripting::entity_is_pending_spawn("ghost"));
    update_frame(*world, kFrame);
    EXPECT_FALSE(scripting::entity_is_pending_spawn("ghost"));
    EXPECT_FALSE(scripting::entity_is_live("ghost"));  // never reached the world
}

TEST(WorldEvents, ANewWorldDoesNotAnswerFromThePreviousWorldsEntities) {
    auto first = EcsWorld::create();
    spawn_entity(*first, "first-crate");
    update_frame(*first, kFrame);
    update_frame(*first, kFrame);
    scripting::sync_entity_cache();
    ASSERT_NE(scripting::entity_cache_row("first-crate"), nullptr);
    scripting::note_pending_spawn("first-ghost", "Ghost", std::nullopt);

    // Built while the first one still exists, and again after it went.
    auto second = EcsWorld::create();
    EXPECT_FALSE(scripting::entity_cache_loaded());
    EXPECT_FALSE(scripting::entity_is_pending_spawn("first-ghost"));
    spawn_entity(*second, "second-crate");
    update_frame(*second, kFrame);
    update_frame(*second, kFrame);
    scripting::sync_entity_cache();
    EXPECT_EQ(scripting::entity_cache_row("first-crate"), nullptr);
    EXPECT_NE(scripting::entity_cache_row("second-crate"), nullptr);

    scripting::note_pending_spawn("second-ghost", "Ghost", std::nullopt);
    second.reset();
    EXPECT_FALSE(scripting::entity_cache_loaded());
    EXPECT_FALSE(scripting::entity_is_pending_spawn("second-ghost"));
}

TEST(WorldEvents, TheTrustedBootCodeConfiguresTheWorldBindingThroughTheRouter) {
    auto world = EcsWorld::create();
    update_frame(*world, kFrame);
    ASSERT_EQ(run_trusted(*world, R"lua(
    __world.configure({ branch = "feature", spacetimeDatabase = "db", relay = 7 })
    return "ok"
  )lua"),
              "ok");
    update_frame(*world, kFrame);
    const WorldInitConfig& config = world->resource<WorldInitConfigResource>()->config;
    EXPECT_EQ(config.branch, "feature");
    EXPECT_EQ(config.spacetime_database, std::optional<std::string>("db"));
    EXPECT_EQ(config.world_guid, std::nullopt);
}

TEST(WorldEvents, EnsureDefaultSpawnsOneLocalPlayerThroughTheRouter) {
    auto world = EcsWorld::create();
    update_frame(*world, kFrame);
    auto local_players = [&] {
        std::size_t count = 0;
        world->ecs()
            .query<ecs::Read<components::identity::EntityId>,
                   ecs::With<components::identity::LocalPlayerIdentity>>()
            .each([&](const components::identity::EntityId&) { ++count; });
        return count;
    };
    ASSERT_EQ(local_players(), 0u);
    ASSERT_EQ(
        run_trusted(
            *world,
            "return tostring(__player.ensureDefault()) .. tostring(__player.ensureDefault())"),
        "truetrue");
    update_frame(*world, kFrame);
    EXPECT_EQ(local_players(), 1u);
}

}  // namespace
}  // namespace vorn::engine
