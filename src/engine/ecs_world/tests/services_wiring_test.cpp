// What the world hands to the rest of the process while it is built: once-cells keep the
// first world's services, the hooks and providers follow the newest world.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/substrate/jobs.hpp"
#include "vorn_engine/substrate_state.hpp"
#include "vorn_profiling/profiler_capture.hpp"
#include "vorn_profiling/profiling.hpp"
#include "vorn_startup/startup_resources.hpp"

#include "services_wiring.hpp"

#include <vorn_components/identity.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_vfs/asset_lookup.hpp>
#include <vorn_vfs/scene_vfs.hpp>
#include <vorn_vfs/sidecar.hpp>
#include <vorn_vfs/virtual_resolver.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <shared_mutex>

namespace vorn::engine {
namespace {

// These tests build worlds with EcsWorld::create and read back what that leaves behind in
// process-wide slots, in the world's own resources and in the resolver of its VFS. The slots
// outlive a test, so checks against them use inequality, a fixed default or a search rather than
// assuming a fresh process. The provider tests go one step further and change a world, then look
// at the same data through the resolver or the provider functions. The index test needs no world:
// it fills a bare SceneVfs and runs build_asset_index on it twice.
TEST(ServicesWiring, ASecondWorldSharesTheFirstWorldsServicesButKeepsItsOwnResources) {
    auto first = EcsWorld::create();
    auto second = EcsWorld::create();
    std::shared_ptr<vfs::SceneVfs> first_vfs = get_vfs_resource(*first)->vfs;
    std::shared_ptr<vfs::SceneVfs> second_vfs = get_vfs_resource(*second)->vfs;
    ASSERT_NE(first_vfs, second_vfs);
    // The VFS is each world's own: its scripts reach it through their host.
    EXPECT_EQ(scripting::world_scene_vfs(first->ecs()), first_vfs);
    EXPECT_EQ(scripting::world_scene_vfs(second->ecs()), second_vfs);

    // Every test world of this process is a later world than the process's first: the cells
    // hold what the first one offered, never what a later one did.
    std::shared_ptr<ShellServices> shell = shared_shell().get();
    ASSERT_NE(shell, nullptr);
    // Only `second` is compared. When this test runs alone, `first` is itself the process's first
    // world, so an inequality against it would depend on which tests ran before.
    EXPECT_NE(shell->environment, second->resource<ToolRequestQueues>()->environment);
    EXPECT_NE(sky_state_slot().get(), second->resource<ScriptSkyState>()->state);
    EXPECT_NE(terminal_sessions().get(), nullptr);
    EXPECT_NE(shadow_config_slot().get(), nullptr);

    // One credential for every world.
    ASSERT_NE(first->resource<UserCredentialResource>()->credential, nullptr);
    // The null check above matters here: two null credentials would compare equal and pass.
    EXPECT_EQ(first->resource<UserCredentialResource>()->credential,
              second->resource<UserCredentialResource>()->credential);
    EXPECT_EQ(first->resource<UserCredentialResource>()->credential, global_credential());
}

TEST(ServicesWiring, OnceCellsKeepTheFirstOffer) {
    OnceCell<int> cell;
    auto a = std::make_shared<int>(1);
    // A refused null does not use up the cell, since the next offer still succeeds.
    EXPECT_FALSE(cell.offer(nullptr));
    EXPECT_TRUE(cell.offer(a));
    EXPECT_FALSE(cell.offer(std::make_shared<int>(2)));
    // This compares pointers, not the ints behind them, so it is the very object offered first.
    EXPECT_EQ(cell.get(), a);
}

TEST(ServicesWiring, ShellServicesAndTheirCodeRuntime) {
    auto world = EcsWorld::create();
    std::shared_ptr<ShellServices> shell = shared_shell().get();
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->environment->get("PWD"), "/vorn");
    EXPECT_EQ(shell->environment->get("HOME"), "/home/kelpin");
    EXPECT_FALSE(shell->has_fetch_service);
    EXPECT_FALSE(shell->has_input_service);
    EXPECT_NE(shell->file_system, nullptr);
    // The vectors are compared in order, so swapping the two languages fails as well.
    EXPECT_EQ(shell->code_runtime.languages(), (std::vector<std::string>{"luau", "lua"}));

    // The code runtime of this world's context queues requests for the frame's systems.
    CodeRuntime runtime(*world->resource<ToolContext>());
    // An unsupported language gets no id and leaves nothing queued: the queue below holds exactly
    // one request, the "lua" one.
    EXPECT_FALSE(runtime.run("python", "print(1)").has_value());
    std::optional<std::uint64_t> id = runtime.run("lua", "return 1");
    ASSERT_TRUE(id.has_value());
    // This is the same context the runtime was built from, so its queue shows what run() added.
    const ToolContext& context = *world->resource<ToolContext>();
    {
        std::lock_guard lock(context.requests->mutex);
        ASSERT_EQ(context.requests->value.size(), 1u);
        EXPECT_EQ(context.requests->value.front().id, *id);
        EXPECT_EQ(context.requests->value.front().language, "lua");
    }
    // A queued request without an answer gives an empty optional rather than waiting for one.
    EXPECT_FALSE(runtime.take_result(*id).has_value());
    {
        // The test answers the request itself, storing the result under the request's id. The
        // braces release the mutex before take_result reads the same map.
        std::lock_guard lock(context.results->mutex);
        context.results->value[*id] = {*id, true, "1"};
    }
    EXPECT_EQ(runtime.take_result(*id)->output, "1");
    // Taking a result removes it, so each answer can be collected once.
    EXPECT_FALSE(runtime.take_result(*id).has_value());
}

TEST(ServicesWiring, ToolsAndShadowDefaults) {
    auto world = EcsWorld::create();
    SharedToolboxRegistry registry = world->resource<ToolboxRegistryResource>()->registry;
    ASSERT_NE(registry, nullptr);
    {
        std::lock_guard lock(registry->mutex);
        // The whole set is compared, so hiding one more toolbox by default fails here too.
        EXPECT_EQ(registry->value.hidden_toolboxes(), (std::set<std::string, std::less<>>{"cam", "sc"}));
        EXPECT_GE(registry->value.generation(), 1u);
    }
    EXPECT_EQ(mcp_tool_names(), world->resource<VornMcpServer>()->state->registry->names());

    std::shared_ptr<ShadowConfig> shadows = shadow_config_slot().get();
    ASSERT_NE(shadows, nullptr);
    std::lock_guard lock(shadows->mutex);
    // These values come from a process-wide slot, so they hold only while no earlier test in the
    // process has changed the configuration.
    EXPECT_EQ(shadows->value.resolution, 2048u);
    EXPECT_EQ(shadows->value.cascade_count, 4u);
    EXPECT_EQ(shadows->value.distance, 200.0f);
    // Exact float equality works because the stored value and the literal round to the same float;
    // a computed value could miss by a bit.
    EXPECT_EQ(shadows->value.split_lambda, 0.85f);

    const PlayerDefaults& player = *world->resource<PlayerDefaults>();
    EXPECT_EQ(player.model, "default");
    EXPECT_EQ(player.camera_mode, "third_person");
    EXPECT_FALSE(world->resource<SceneViewportRect>()->rect.has_value());
    EXPECT_EQ(world->resource<BackgroundLoaderLimits>()->first, 2u);
    // 104857600 is 100 * 1024 * 1024.
    EXPECT_EQ(world->resource<SecondModelCache>()->cache.memory_limit, 104857600u);
}

TEST(ServicesWiring, ProfilerHooksReachTheWorldsProfiler) {
    auto world = EcsWorld::create();
    std::shared_ptr<ProfilerHooks> hooks = profiler_hooks().get();
    ASSERT_NE(hooks, nullptr);
    // The braced list deduces a single pointer type, so both hooks must keep the same type for
    // this loop to compile.
    for (const auto* hook : {&hooks->ring_status, &hooks->watch_status})
        EXPECT_TRUE(static_cast<bool>(*hook));
    EXPECT_FALSE(hooks->gpu_frame().has_value());
    // The cell is the process's first world's: its profiler table is a different one.
    hooks->record_ms("script.block", 2.5);
    bool found = false;
    // The table may already hold rows from other tests, so the row is searched for by name instead
    // of checking a count or position.
    for (const ProfilerStatRow& row : hooks->stats())
        found |= row.name == "script.block";
    EXPECT_TRUE(found);
}

TEST(RuntimeProviders, ProfilerViewsAreServed) {
    auto world = EcsWorld::create();
    vfs::VirtualResolver& resolver = get_vfs_resource(*world)->vfs->resolver();
    auto listing = resolver.list_dir("/vorn/runtime/profiler");
    ASSERT_TRUE(listing.ok()) << listing.error().message;
    auto missing = resolver.read("/vorn/runtime/profiler/nothing-here.json");
    ASSERT_FALSE(missing.ok());
    // The label is the file name without its ".json" ending.
    EXPECT_EQ(missing.error().message, "no capture with label: nothing-here");
}

TEST(RuntimeProviders, EntityViewsFollowTheWorldAfterEachFrame) {
    auto world = EcsWorld::create();
    world->ecs().spawn(components::identity::EntityId{"ent_view"},
                       components::identity::Name{"lamp"});
    std::shared_ptr<vfs::LockedWorldProjection> projection =
        get_vfs_resource(*world)->vfs->resolver().projection();
    // Spawning alone does not reach the projection; the entity shows up there once a frame has
    // run.
    EXPECT_EQ(projection->projection.by_id("ent_view"), nullptr);
    update_frame(*world, 1.0f / 60.0f);
    // Taken only after update_frame has returned: a shared lock held across the frame would block
    // any writer of the same lock.
    std::shared_lock lock(projection->lock);
    ASSERT_NE(projection->projection.by_id("ent_view"), nullptr);
}

TEST(RuntimeProviders, JobsFollowTheLiveSubstrateState) {
    // Fetched before the world below exists, so the functions must look up the state on each call,
    // not when they are created.
    vfs::ResolverProviders providers = runtime_providers();
    {
        auto world = EcsWorld::create();
        // A live state without jobs gives an empty "phases" object, which differs from the empty
        // optional returned when there is no state.
        EXPECT_EQ(providers.jobs_snapshot(), R"({"phases":{}})");
        const auto descriptor = [](const char* name, const char* phase) {
            return vorn::reflect::JsonValue(
                nlohmann::json{{"name", name}, {"phase", phase}, {"executor", {{"kind", "stub"}}}});
        };
        ASSERT_EQ(
            register_job(*world->ecs().resource_mut<SubstrateState>(), descriptor("b", "update")),
            1u);
        ASSERT_EQ(
            register_job(*world->ecs().resource_mut<SubstrateState>(), descriptor("a", "update")),
            2u);
        // Rows in the phase's registration order, phases sorted.
        auto doc = nlohmann::json::parse(*providers.jobs_snapshot());
        ASSERT_EQ(doc["phases"]["update"].size(), 2u);
        // "b" was registered first, so a list sorted by name would put "a" here and fail.
        EXPECT_EQ(doc["phases"]["update"][0]["name"], "b");
        EXPECT_EQ(doc["phases"]["update"][1]["name"], "a");
        EXPECT_EQ(doc["phases"]["update"][1]["status"], "pending");
    }
    // Once the last world holding the state is gone, there is no state to show.
    EXPECT_FALSE(providers.jobs_snapshot().has_value());

    // Drains releases queued earlier in the process, so the comparison below sees only the one
    // made here.
    take_pending_job_releases();
    // Returns true even for an unknown job and with no world alive: the call queues the pair for a
    // later take.
    EXPECT_TRUE(providers.job_destroy("update", "no-such-job"));
    EXPECT_EQ(take_pending_job_releases(),
              (std::vector<std::pair<std::string, std::string>>{{"update", "no-such-job"}}));
}

// The index at start: identities from the .meta files there, a new .meta for a file without
// one, a .refs only for a source that references something, a stray .meta of a side file
// removed; a second build finds everything in place.
TEST(AssetIndexBuild, IndexesTheWorldsFilesAndWritesTheMissingSideFiles) {
    vfs::SceneVfs files;
    fs::MemFs& memfs = files.memfs();
    const std::string known = "/vorn/source/known.txt";
    const std::string fresh = "/vorn/source/fresh.txt";
    const std::string script = "/vorn/source/main.luau";
    memfs.write(known, fs::to_bytes("k"));
    // The checksum "c" is no digest of the content "k", yet the file still counts as indexed and
    // keeps this identity.
    memfs.write(known + ".meta",
                fs::to_bytes(*vfs::serialize_meta({"11111111-2222-4333-8444-555555555555", "c"})));
    memfs.write(fresh, fs::to_bytes("fresh bytes"));
    // The test writes no such module; the require alone is enough to earn the script a .refs
    // table.
    memfs.write(script, fs::to_bytes("local m = require(\"@builtin::modules.nowhere\")\n"));
    memfs.write("/vorn/source/main.luau.refs.meta", fs::to_bytes("guid: \"x\"\nchecksum: \"y\"\n"));

    const AssetIndexCounts counts = build_asset_index(files);
    // Three source files split into one with a .meta and two without; the side files themselves
    // are not counted.
    EXPECT_EQ(counts.indexed, 1u);
    EXPECT_EQ(counts.generated, 2u);  // fresh.txt and main.luau
    EXPECT_EQ(counts.refs, 1u);
    EXPECT_FALSE(memfs.exists("/vorn/source/main.luau.refs.meta"));
    EXPECT_EQ(files.with_index([&](const vfs::AssetIndex& index) {
                  return index.module_by_path_get(known);
              }),
              std::optional<std::string>("11111111-2222-4333-8444-555555555555"));
    auto meta = memfs.read(fresh + ".meta");
    ASSERT_TRUE(meta);
    auto parsed = vfs::parse_meta_sidecar(fs::to_string(*meta));
    ASSERT_TRUE(parsed);
    // The SHA-256 of "fresh bytes".
    EXPECT_EQ(parsed->checksum.size(), 64u);
    EXPECT_FALSE(memfs.exists(known + ".refs")) << "a file without references gets no table";
    EXPECT_FALSE(memfs.exists(fresh + ".refs"));
    EXPECT_TRUE(memfs.exists(script + ".refs"));

    const AssetIndexCounts again = build_asset_index(files);
    // All three sources now have a .meta, the two generated ones included, so 1 + 2 = 3 are
    // indexed.
    EXPECT_EQ(again.indexed, 3u);
    EXPECT_EQ(again.generated + again.refs, 0u);
    // Identical text means the second build kept the generated identity instead of issuing a new
    // one.
    EXPECT_EQ(fs::to_string(*memfs.read(fresh + ".meta")), fs::to_string(*meta));
}

}  // namespace
}  // namespace vorn::engine
