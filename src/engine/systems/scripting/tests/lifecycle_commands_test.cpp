#include "live_client_fixture.hpp"
#include "mutation_fixture.hpp"

#include <unistd.h>

#include <vorn_scripting/component_runtime.hpp>
#include <ecs/schedule.hpp>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vorn_content_sync/outgoing_sync.hpp>
#include <vorn_content_sync/pending_writes.hpp>
#include <vorn_engine/async_runtime.hpp>
#include <vorn_engine/builtin_library.hpp>
#include <vorn_engine/content_sync.hpp>
#include <vorn_engine/world_resources.hpp>
#include <vorn_scripting/ffi_callbacks/world_binding_table.hpp>
#include <vorn_scripting/promises.hpp>
#include <vorn_scripting/task_runner.hpp>
#include <vorn_scripting/commands/world.hpp>
#include <vorn_startup/startup_resources.hpp>
#include <vorn_startup/world_init_config.hpp>
#include <vorn_vfs/asset_lookup.hpp>
#include <vorn_vfs/outgoing_waiters.hpp>
#include <vorn_vfs/scene_vfs.hpp>

namespace vorn::engine::testing {
namespace {

// One GUID in two spellings. Commands take either, the binding keeps the lower-case form, and
// replies repeat the spelling they were given, so comparing against one or the other shows which
// form was used.
constexpr const char* kUpperGuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
constexpr const char* kCanonicalGuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Counts the tasks and drops them. A command that gets past its checks and starts one therefore
// leaves its promise pending, which tells it apart from a command that was refused.
class NoRuntime final : public AsyncRuntimeHandle {
  public:
    void spawn(std::function<void()>) override { ++spawned; }
    int spawned = 0;
};

// Runs each task at once, on the caller's thread.
class InlineRuntime final : public AsyncRuntimeHandle {
  public:
    // The task is over before spawn returns, so whatever it settles can be picked up after a
    // single frame.
    void spawn(std::function<void()> task) override { task(); }
};

class LifecycleCommandTest : public MutationTest {
  protected:
    void TearDown() override {
        // The flag lives outside the world, so it would otherwise carry a connected state into the
        // next test.
        sc::set_live_connected(false);
        MutationTest::TearDown();
    }

  public:
    // Applies the command through the router and returns the text its promise settled with.
    template <typename Command>
    std::string settle(Command command) {
        // The counter gives each command its own id, and promise_id is overwritten here, which is
        // why the tests can leave that field empty.
        const std::string promise = "promise_life" + std::to_string(++promises);
        command.promise_id = promise;
        sc::register_pending_promise(promise);
        // Tried before queueing, on the same command: the immediate applier has to decline it, or
        // it would run twice.
        EXPECT_FALSE(apply_script_mutation(world, command)) << "the router's alone";
        queue(command);
        frame();
        // Completions are drained before the look-up, so an answer posted during the frame counts.
        sc::drain_async_completions();
        auto settled = sc::take_settled_promise(promise);
        if (!settled) return "<pending>";
        const auto* text = std::get_if<std::string>(&settled->data);
        // A second drain and take catch a command that posts two answers, for example an error
        // followed by a success.
        sc::drain_async_completions();
        EXPECT_FALSE(sc::take_settled_promise(promise)) << "settled twice";
        return text ? *text : "<not a text>";
    }
    void insert_client(bool connected, bool runtime, bool inline_runtime = false) {
        // The inline runtime wins over the counting one. With neither asked for the handle stays
        // null, which is the state the "connect without runtime" case needs.
        std::shared_ptr<AsyncRuntimeHandle> handle;
        if (inline_runtime)
            handle = std::make_shared<InlineRuntime>();
        else if (runtime)
            handle = std::make_shared<NoRuntime>();
        SpacetimeClientResource client = make_spacetime_client_resource(handle, "/nonexistent");
        if (connected) {
            // The service starts with the first connected client and is kept, so later clients of
            // the same test see the same database.
            if (!service) {
                auto started = dbclient::standin::Service::start();
                ASSERT_TRUE(started) << started.error();
                service = std::move(*started);
            }
            // A fatal failure inside a helper only leaves that helper; this makes it leave here
            // too, before an unconnected client is put into the world.
            ASSERT_NO_FATAL_FAILURE(connect_to(client, *service));
        }
        world.insert_resource(std::move(client));
    }
    // Queues a runtime-data sync of `world_guid` and waits for the text it settles with.
    std::optional<std::string> start_runtime_data_sync(const std::string& world_guid) {
        // Has its own id prefix, so a test can later go through these promises without touching
        // those made by settle.
        const std::string promise = "promise_runtime_data" + std::to_string(++promises);
        sc::register_pending_promise(promise);
        queue(sc::WorldStartRuntimeDataSync{promise, world_guid});
        frame();
        // One frame is not enough here, because the answer depends on the service. Up to 500
        // rounds of 10 ms give it five seconds; after that the caller gets no value, which
        // compares unequal to any expected text.
        for (int i = 0; i < 500; ++i) {
            sc::drain_async_completions();
            if (auto settled = sc::take_settled_promise(promise)) {
                const auto* text = std::get_if<std::string>(&settled->data);
                return text ? *text : "<not a text>";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
    std::unique_ptr<dbclient::standin::Service> service;
    int promises = 0;
};

TEST_F(LifecycleCommandTest, SwapBindsTheWorldAndSettlesWithTheGuidAsGiven) {
    // A default configuration is enough: the swap fills in the branch and the source mode, as
    // checked below.
    WorldInitConfig config;
    world.insert_resource(WorldInitConfigResource{config});
    // The version word is matched whatever its case, and an empty branch becomes "main". The reply
    // repeats the upper-case GUID, while the binding below holds the lower-case one.
    EXPECT_EQ(settle(sc::WorldSwap{"", kUpperGuid, "LATEST", "", ""}), kUpperGuid);
    const auto* binding = world.resource<WorldBinding>();
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->world_guid, kCanonicalGuid);
    const auto& init = world.resource<WorldInitConfigResource>()->config;
    EXPECT_EQ(init.branch, "main");
    EXPECT_EQ(init.source_mode, SourceMode::latest());
    EXPECT_EQ(count_logs(std::string("[world.swap] <none> (Latest, branch=) -> ") + kCanonicalGuid +
                         " (Latest, branch=main) mode=<unchanged>"),
              1u);
    EXPECT_EQ(count_logs("keeping live relay session across swap"), 1u);

    // The same world again on another branch: the identity is kept, the branch follows.
    logs.clear();
    // Only the branch and the mode differ from the swap before, so the binding changes without the
    // relay message that a change of world logs.
    EXPECT_EQ(settle(sc::WorldSwap{"", kCanonicalGuid, "latest", "dev", "play"}), kCanonicalGuid);
    EXPECT_EQ(world.resource<WorldInitConfigResource>()->config.branch, "dev");
    EXPECT_EQ(world.resource<WorldBinding>()->branch, "dev");
    EXPECT_EQ(world.resource<WorldBinding>()->pinned_commit, std::nullopt);
    EXPECT_EQ(count_logs("mode=play"), 1u);
    EXPECT_EQ(count_logs("keeping live relay session"), 0u);

    // A frozen version pins the session to its commit; the latest state unpins it again.
    const std::string commit = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
    // The part after "passthrough:" becomes the pinned commit.
    EXPECT_EQ(settle(sc::WorldSwap{"", kCanonicalGuid, "passthrough:" + commit, "", ""}),
              kCanonicalGuid);
    EXPECT_EQ(world.resource<WorldBinding>()->pinned_commit, commit);
    // An empty branch means "main", not the branch bound before: "dev" from the previous swap is
    // gone.
    EXPECT_EQ(world.resource<WorldBinding>()->branch, "main");
    // The binding would keep an old pin if the swap only ever set it; going back to the latest
    // state has to clear it.
    EXPECT_EQ(settle(sc::WorldSwap{"", kCanonicalGuid, "latest", "", ""}), kCanonicalGuid);
    EXPECT_EQ(world.resource<WorldBinding>()->pinned_commit, std::nullopt);
}

TEST_F(LifecycleCommandTest, ASwapThatDoesNotParseChangesNothing) {
    // A name that no successful swap could produce, so a binding that was touched would show.
    world.insert_resource(WorldBinding{"old"});
    // The GUID and the version are each broken in turn while the other is valid. The second
    // version has the right prefix but no commit after it.
    const std::string guid_error = settle(sc::WorldSwap{"", "nope", "latest", "", ""});
    EXPECT_TRUE(guid_error.starts_with("ERR:invalid worldGuid `nope`: invalid UUID")) << guid_error;
    const std::string version_error = settle(sc::WorldSwap{"", kUpperGuid, "passthrough:", "", ""});
    EXPECT_TRUE(version_error.starts_with("ERR:invalid version `passthrough:`: ")) << version_error;
    EXPECT_EQ(world.resource<WorldBinding>()->world_guid, "old");
    // The swap's log line must not appear either, as it would report a change that did not take
    // place.
    EXPECT_EQ(count_logs("[world.swap]"), 0u);
}

// The records kept to resend the old world's writes are cleared and let go of when another
// world is bound, so that neither this run nor a later one uploads them into the wrong world;
// a swap within the same world keeps them.
TEST_F(LifecycleCommandTest, ASwapToAnotherWorldClearsThePendingWriteRecords) {
    // The process id keeps test runs side by side out of each other's folder; leftovers under the
    // same name are removed next.
    const auto dir =
        std::filesystem::temp_directory_path() / ("swap-pending-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    // No file exists yet at this path, and loading it still has to give a usable, empty store.
    auto loaded = content_sync::PendingWriteStore::load(dir / "pending.json");
    ASSERT_TRUE(loaded) << loaded.error();
    auto store = std::make_shared<content_sync::SharedPendingStore>(std::move(*loaded));
    // One write record and one delete operation: the store keeps the two kinds apart, and a swap
    // to another world has to clear both.
    ASSERT_TRUE(store->store.insert({"/vorn/source/a.luau", "abc", std::nullopt, false, false}));
    ASSERT_TRUE(store->store.add_ops(
        {{content_sync::PendingOp::Kind::Delete, "main", "/vorn/source/b.luau", "", {}}}));
    insert_content_sync_resource(world, std::make_shared<vfs::SceneVfs>());
    auto& outgoing = *world.resource_mut<ContentSyncResource>()->outgoing;
    // The sync and the test share the store, so the test can still look into it after the sync has
    // let go of it.
    outgoing.set_pending_store(store);
    world.insert_resource(WorldBinding{kCanonicalGuid});

    // Upper-case spelling and another branch, yet the same world. Comparing the GUIDs as plain
    // text would wrongly count this as a change and clear the records.
    EXPECT_EQ(settle(sc::WorldSwap{"", kUpperGuid, "latest", "dev", ""}), kUpperGuid);
    EXPECT_EQ(store->store.size(), 1u) << "the same world keeps its records";
    // Taking the store out is the only look at it used here, and it leaves the sync without one.
    // It is put back at once, or the next swap would have nothing to clear.
    EXPECT_EQ(outgoing.take_pending_store(), store);
    outgoing.set_pending_store(store);

    const char* other = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    EXPECT_EQ(settle(sc::WorldSwap{"", other, "latest", "", ""}), other);
    // size() covers the write records only, one of them here, so the operations are checked
    // separately.
    EXPECT_EQ(store->store.size(), 0u);
    EXPECT_TRUE(store->store.ops().empty());
    // Memory alone is not enough: the file must be emptied too, or the next run would load the old
    // world's records again.
    std::ifstream in(dir / "pending.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[]");
    // The emptied store is also detached, so writes for the new world are not recorded in it.
    EXPECT_EQ(outgoing.take_pending_store(), nullptr);
    (void)world.remove_resource<ContentSyncResource>();
    std::filesystem::remove_all(dir);
}

// Each arm names the first thing missing; past every check the service job this build lacks
// is named, so the boot code never waits on a promise nobody settles.
TEST_F(LifecycleCommandTest, EachCommandSettlesWithTheFirstMissingPiece) {
    struct Case {
        const char* name;
        // Which pieces the world holds for this case. The connection and the runtime belong to the
        // client, so they count only where client is true.
        bool client, connected, runtime, init, bound;
        std::function<std::string(LifecycleCommandTest&)> apply;
        std::string reply;
    };
    auto create = [](LifecycleCommandTest& t) {
        return t.settle(sc::WorldCreate{"", "mine", "Mine", "public", ""});
    };
    auto connect = [](LifecycleCommandTest& t) { return t.settle(sc::LiveConnect{}); };
    auto content = [](LifecycleCommandTest& t) { return t.settle(sc::WorldAwaitContentReady{}); };
    auto access = [](LifecycleCommandTest& t) {
        return t.settle(sc::WorldEstablishWriteAccess{"", kUpperGuid, "jwt"});
    };
    auto start_sync = [](LifecycleCommandTest& t) {
        return t.settle(sc::WorldStartContentSync{"", kCanonicalGuid, ""});
    };
    auto runtime_data = [](LifecycleCommandTest& t) {
        return t.settle(sc::WorldStartRuntimeDataSync{"", kUpperGuid});
    };
    // Each row takes away the piece its reply names and keeps what is checked before it. "content
    // unbound" has a connected client and a configuration, so only the binding can be what stops
    // it; "create disconnected" has everything but the connection.
    const std::vector<Case> cases = {
        {"create without client", false, false, false, true, true, create,
         "ERR:spacetime_client resource missing"},
        {"create disconnected", true, false, true, true, true, create,
         "ERR:SpacetimeClient unavailable (Disabled or Failed state)"},
        {"connect without client", false, false, false, true, true, connect,
         "ERR:SpacetimeClientResource missing \u2014 resource was never inserted"},
        {"connect without config", true, false, true, false, true, connect,
         "ERR:WorldInitConfigResource missing - cannot resolve live backend endpoint"},
        {"connect without runtime", true, false, false, true, true, connect,
         "ERR:SpacetimeClientResource holds no async runtime handle; cannot start the "
         "live-connect task"},
        {"content unbound", true, true, true, true, false, content,
         "ERR:no bound world (neither WorldSession nor WorldInitConfig carries a world_guid); "
         "cannot decide emptiness"},
        {"content without client", false, false, false, true, true, content,
         "ERR:SpacetimeClientResource missing \u2014 no live session to read the initial "
         "manifest snapshot from"},
        {"content disconnected", true, false, true, true, true, content,
         "ERR:SpacetimeClient unavailable (not connected); cannot read the initial manifest "
         "snapshot"},
        {"access without client", false, false, false, true, true, access,
         "ERR:spacetime_client resource missing"},
        {"content sync without client", false, false, false, true, true, start_sync,
         "ERR:spacetime_client resource missing"},
        {"content sync disconnected", true, false, true, true, true, start_sync,
         "ERR:SpacetimeClient unavailable (not connected)"},
        {"runtime data without client", false, false, false, true, true, runtime_data,
         "ERR:spacetime_client resource missing"},
        {"runtime data disconnected", true, false, true, true, true, runtime_data,
         "ERR:SpacetimeClient unavailable (Disabled or Failed state)"},
    };
    // The cases share one world, so each inserts its own pieces and the removals at the end strip
    // them again. A binding left over from one row would turn "content unbound" into a different
    // failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.client) {
            ASSERT_NO_FATAL_FAILURE(insert_client(c.connected, c.runtime));
        }
        if (c.init) world.insert_resource(WorldInitConfigResource{WorldInitConfig{}});
        if (c.bound) world.insert_resource(WorldBinding{kCanonicalGuid});
        EXPECT_EQ(c.apply(*this), c.reply);
        (void)world.remove_resource<SpacetimeClientResource>();
        (void)world.remove_resource<WorldInitConfigResource>();
        (void)world.remove_resource<WorldBinding>();
    }
}

// The runtime profile subscribes the world's two key/value tables and nothing else: another
// world's rows stay out of the client's cache.
TEST_F(LifecycleCommandTest, ARuntimeDataSyncSubscribesOnlyTheWorldsKeyValueTables) {
    ASSERT_NO_FATAL_FAILURE(insert_client(true, true));
    // Both tables get a row for the bound world and one for another, before any subscription
    // exists. A subscription without a filter would therefore bring in two rows per table.
    auto seeded = service->transact([&](dbclient::standin::Database& db) -> vorn::Result<void> {
        using dbclient::standin::Row;
        for (const std::string world_guid : {kCanonicalGuid, "o'ther"}) {
            if (auto r = db.insert("world_data", Row{db.next_id("world_data"), world_guid, "game",
                                                     "score", "1", std::int64_t{0}, "me"});
                !r)
                return r;
            if (auto r = db.insert("world_user_data",
                                   Row{db.next_id("world_user_data"), world_guid, "user-1", "game",
                                       "level", "2", std::int64_t{0}});
                !r)
                return r;
        }
        // The first insert that fails ends the function with its error, which then shows up in the
        // check on seeded.
        return {};
    });
    ASSERT_TRUE(seeded) << seeded.error();
    // The cache is read right after this reply without further waiting, so "ok" must not come
    // before the first rows are in.
    EXPECT_EQ(start_runtime_data_sync(kCanonicalGuid), "ok");
    auto client = connection_client(*world.resource<SpacetimeClientResource>());
    ASSERT_TRUE(client);
    const auto data = client->all_world_data();
    // One row of the two seeded, and the same for the user table below.
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].world_guid, kCanonicalGuid);
    const auto user_data = client->all_world_user_data();
    ASSERT_EQ(user_data.size(), 1u);
    EXPECT_EQ(user_data[0].world_guid, kCanonicalGuid);
}

// The subscription belongs to the world it was started for: a swap within that world keeps
// it, a swap to another world takes it down and the old world's rows leave the cache.
TEST_F(LifecycleCommandTest, ASwapToAnotherWorldTakesDownTheRuntimeDataSync) {
    constexpr const char* kOtherGuid = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    world.insert_resource(WorldInitConfigResource{WorldInitConfig{}});
    ASSERT_NO_FATAL_FAILURE(insert_client(true, true));
    auto seeded = service->transact([&](dbclient::standin::Database& db) -> vorn::Result<void> {
        // Both worlds have a row from the start, so what the cache holds depends only on the
        // subscription in force.
        for (const std::string world_guid : {kCanonicalGuid, kOtherGuid})
            if (auto r =
                    db.insert("world_data",
                              dbclient::standin::Row{db.next_id("world_data"), world_guid, "game",
                                                     "score", "1", std::int64_t{0}, "me"});
                !r)
                return r;
        return {};
    });
    ASSERT_TRUE(seeded) << seeded.error();
    // The same client is looked at throughout: swaps change what it subscribes to, not the
    // connection.
    auto client = connection_client(*world.resource<SpacetimeClientResource>());
    ASSERT_TRUE(client);
    // One GUID per cached row. With one row seeded per world, the list names the worlds the cache
    // currently holds.
    auto rows_of = [&] {
        std::vector<std::string> guids;
        for (const auto& row : client->all_world_data())
            guids.push_back(row.world_guid);
        return guids;
    };
    // Waits up to five seconds for the expected rows but returns what is there at the end, so a
    // failure prints the actual list.
    auto wait_for_rows = [&](const std::vector<std::string>& expected) {
        for (int i = 0; i < 500 && rows_of() != expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return rows_of();
    };

    EXPECT_EQ(settle(sc::WorldSwap{"", kCanonicalGuid, "latest", "", ""}), kCanonicalGuid);
    EXPECT_EQ(start_runtime_data_sync(kCanonicalGuid), "ok");
    EXPECT_EQ(rows_of(), std::vector<std::string>{kCanonicalGuid});
    // The other spelling and another branch still mean the same world, so the subscription has to
    // survive.
    EXPECT_EQ(settle(sc::WorldSwap{"", kUpperGuid, "latest", "dev", ""}), kUpperGuid);
    EXPECT_EQ(count_logs("unsubscribed the key/value tables"), 0u) << "the same world";

    EXPECT_EQ(settle(sc::WorldSwap{"", kOtherGuid, "latest", "", ""}), kOtherGuid);
    // The rows leave some time after the swap has been answered, hence the wait. The new world's
    // row must not appear by itself either, since its sync has not been started.
    EXPECT_EQ(wait_for_rows({}), std::vector<std::string>{});
    EXPECT_EQ(count_logs(std::string("unsubscribed the key/value tables of ") + kCanonicalGuid +
                         ": the engine was swapped to " + kOtherGuid),
              1u);

    // The new world's own sync, replaced by a start for another world: one world at a time.
    EXPECT_EQ(start_runtime_data_sync(kOtherGuid), "ok");
    EXPECT_EQ(rows_of(), std::vector<std::string>{kOtherGuid});
    // No swap comes before this start: the engine stays bound to the other world, and the start
    // alone has to replace the running subscription. The old rows may linger past the reply, so
    // the check waits.
    EXPECT_EQ(start_runtime_data_sync(kCanonicalGuid), "ok");
    EXPECT_EQ(wait_for_rows({kCanonicalGuid}), std::vector<std::string>{kCanonicalGuid});
    sc::drain_async_completions();
    // The counter is shared with settle, so of the numbers 1 to 6 only 2, 5 and 6 belong to these
    // promises. The others were never registered under this prefix and simply yield nothing.
    for (int i = 1; i <= promises; ++i)
        EXPECT_FALSE(sc::take_settled_promise("promise_runtime_data" + std::to_string(i)))
            << "an answered start is not settled again when it ends";
}

// Past the checks the pipeline starts on the client's runtime: the module's rows land in the
// scene VFS; a cache folder that cannot be opened is the promise's failure.
TEST_F(LifecycleCommandTest, AStartedContentSyncLandsTheWorldsRows) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("content-sync-arm-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ::setenv("VORN_DATA_DIR", (dir / "data").c_str(), 1);
    ::setenv("VORN_BLOB_CACHE_DIR", (dir / "cache").c_str(), 1);
    auto scene = std::make_shared<vfs::SceneVfs>();
    // The scene is bound before the sync starts, as it is where the rows are expected to land.
    scripting::bind_world_scene_vfs(world, scene);
    // The inline runtime lets the start finish within the frame that settle runs.
    ASSERT_NO_FATAL_FAILURE(insert_client(true, true, true));
    dbclient::standin::add_conformance_calls(*service);  // get_text_blob serves the bytes
    EXPECT_EQ(settle(sc::WorldStartContentSync{"", kCanonicalGuid, ""}), "ok");
    auto* sync = world.resource_mut<ContentSyncResource>();
    ASSERT_TRUE(sync);
    std::shared_ptr<content_sync::ContentSyncPipeline> pipeline;
    {
        // The registry is read under its lock, held only for this look-up so that the waits below
        // do not block others. A pipeline that was not registered comes back null and fails the
        // next check.
        std::lock_guard guard(sync->registry->lock);
        pipeline = sync->registry->pipelines[kCanonicalGuid];
    }
    ASSERT_TRUE(pipeline);
    // The command named no branch, and "main" is filled in as for a swap.
    EXPECT_EQ(pipeline->branch(), "main");
    // The first sync ends before any row exists, so the row added below has to arrive as a later
    // change and not as part of the first snapshot.
    ASSERT_TRUE(pipeline->wait_content_synced(std::chrono::seconds(5)));

    const std::string text = "print('from the module')";
    // The text is stored under its own hash and the manifest row refers to it by that hash, so the
    // two must be derived from the same text.
    const std::string digest = dbclient::standin::sha256_hex(text);
    // The blob and the row that names it go in together, so the pipeline never sees a row whose
    // text cannot be fetched.
    auto added = service->transact([&](dbclient::standin::Database& db) -> vorn::Result<void> {
        using dbclient::standin::Row;
        // Stands for an empty column. Rows are filled by position, so columns without a value
        // still need an entry.
        const std::monostate none;
        if (auto r = db.insert("text_blobs", Row{digest, text, std::uint64_t{text.size()},
                                                 std::uint64_t{1}, std::int64_t{0}});
            !r)
            return r;
        return db.insert("manifest_entries", Row{std::uint64_t{1},
                                                 kCanonicalGuid,
                                                 "main",
                                                 "/vorn/source/m.luau",
                                                 "6f1c2b1e-0000-4000-8000-000000000001",
                                                 none,
                                                 digest,
                                                 "luau",
                                                 digest,
                                                 std::uint64_t{text.size()},
                                                 true,
                                                 false,
                                                 none,
                                                 none,
                                                 none,
                                                 none,
                                                 "local",
                                                 none,
                                                 none,
                                                 none,
                                                 none,
                                                 none,
                                                 false,
                                                 none,
                                                 false,
                                                 none,
                                                 none,
                                                 none,
                                                 none,
                                                 none});
    });
    ASSERT_TRUE(added) << added.error();
    std::optional<std::string> landed;
    // The file appears once the row has been noticed and its text fetched, so the VFS is polled
    // for up to five seconds.
    for (int i = 0; i < 500 && !landed; ++i) {
        if (auto bytes = scene->memfs().read("/vorn/source/m.luau"))
            landed = std::string(bytes->begin(), bytes->end());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // If the wait ran out, landed is empty and differs from the text, so a timeout fails here.
    EXPECT_EQ(landed, text);
    // The content wait answers the bound world's row count once its content is in and a first
    // frame has put the library's files into the VFS.
    mark_builtin_library_materialised();
    world.insert_resource(WorldBinding{kCanonicalGuid});
    // The count is 1 for the single manifest row added above.
    EXPECT_EQ(settle(sc::WorldAwaitContentReady{}), "1");
    (void)world.remove_resource<WorldBinding>();

    // The cache folder is then set to a path beneath this plain file, where no folder can be
    // created whatever rights the process has.
    std::ofstream(dir / "blocked") << "a file where the cache folder should be";
    ::setenv("VORN_BLOB_CACHE_DIR", (dir / "blocked" / "cache").c_str(), 1);
    const std::string refused = settle(sc::WorldStartContentSync{"", kCanonicalGuid, "dev"});
    EXPECT_TRUE(refused.starts_with("ERR:BlobStore::open(")) << refused;

    // The test's own share is dropped first, so that it does not keep the pipeline alive once the
    // resource is removed and the folder deleted.
    pipeline.reset();
    (void)world.remove_resource<ContentSyncResource>();
    scripting::bind_world_scene_vfs(world, nullptr);
    ::unsetenv("VORN_DATA_DIR");
    ::unsetenv("VORN_BLOB_CACHE_DIR");
    std::filesystem::remove_all(dir);
}

// Scripts waiting on the outgoing sync are answered by the frame system; changes made while
// no world is bound are dropped, those of a bound world wait for the session.
TEST_F(LifecycleCommandTest, OutgoingWaitersAreAnsweredAndUnboundChangesDoNotPileUp) {
    auto scene = std::make_shared<vfs::SceneVfs>();
    insert_content_sync_resource(world, scene);
    // A schedule holding just the one system, so the test decides exactly when changes are sent
    // and waiters are answered.
    ecs::Schedule post_logic{"post_logic"};
    post_logic.add(broadcast_vfs_changes_entry());
    auto write = [&](const std::string& path) {
        ASSERT_TRUE(bool(scene->write(path, vorn::fs::Bytes{'x'})));
    };
    // Registers the promise before adding it as a waiter on the scene, and returns its id for
    // answer to look up.
    auto wait = [&] {
        const std::string promise = "promise_outgoing" + std::to_string(++promises);
        sc::register_pending_promise(promise);
        vfs::add_outgoing_waiter(scene, promise);
        return promise;
    };
    // Looks once without waiting: no value means still pending, which the loop below relies on to
    // keep trying.
    auto answer = [&](const std::string& promise) -> std::optional<std::string> {
        sc::drain_async_completions();
        auto settled = sc::take_settled_promise(promise);
        if (!settled) return std::nullopt;
        const auto* text = std::get_if<std::string>(&settled->data);
        return text ? *text : "<not a text>";
    };

    // Written while no world is bound. Whether it was dropped shows only at the end, when the
    // service lists what was uploaded.
    write("/vorn/source/unbound.luau");
    const std::string first = wait();
    ASSERT_TRUE(post_logic.run(world));
    // A waiter is not left hanging without a session: the same run answers it with an error that
    // asks for a retry.
    EXPECT_EQ(answer(first), "ERR:no live session — content will sync on reconnect, retry");

    world.insert_resource(WorldBinding{kCanonicalGuid});
    write("/vorn/source/bound.luau");
    ASSERT_TRUE(post_logic.run(world));  // no session yet: the change waits

    // The session arrives after the bound change was written, so that change must have been kept
    // until now.
    ASSERT_NO_FATAL_FAILURE(insert_client(true, true, true));
    dbclient::standin::add_conformance_calls(*service);
    dbclient::standin::add_manifest_calls(*service);
    const std::string second = wait();
    std::optional<std::string> answered;
    // The system runs again in each round, as it both moves the upload along and answers the
    // waiter. Just sleeping would never bring the answer.
    for (int i = 0; i < 500 && !answered; ++i) {
        ASSERT_TRUE(post_logic.run(world));
        answered = answer(second);
        if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(answered, "ok");
    // One upload in all: the change made without a world was not sent late, and the kept one was
    // not sent twice.
    EXPECT_EQ(service->call_count("upsert_manifest_entry"), 1u);
    std::vector<std::string> paths;
    // The path is the fourth column, the same position as in the manifest row built by the content
    // sync test.
    for (const auto& row : service->rows("manifest_entries"))
        paths.push_back(std::get<std::string>(row[3]));
    EXPECT_EQ(paths, std::vector<std::string>{"/vorn/source/bound.luau"});
    (void)world.remove_resource<ContentSyncResource>();
}

// Past the checks the creation runs on the client's runtime, which settles the promise;
// without a token to own the world it tells the user how to sign in and starts nothing.
TEST_F(LifecycleCommandTest, ACreateWithAClientAndATokenStartsItsTask) {
    ASSERT_NO_FATAL_FAILURE(insert_client(true, true));
    ::unsetenv("VORN_USER_TOKEN");
    // The machine running the test may have a signed-in credential of its own, and then the
    // command would not be refused. The refusal is checked only where no token can be found.
    if (!global_credential() || !global_credential()->current_jwt()) {
        const std::string refused = settle(sc::WorldCreate{"", "mine", "Mine", "public", ""});
        EXPECT_TRUE(refused.starts_with("ERR:world.create: not signed in to Pondrake \u2014 "))
            << refused;
        EXPECT_TRUE(refused.ends_with("(Checked: engine UserCredential, VORN_USER_TOKEN.)"))
            << refused;
    }
    ::setenv("VORN_USER_TOKEN", "token-from-env", 1);
    // Pending is the success here: the command passed its checks and handed over a task, which the
    // counting runtime dropped.
    EXPECT_EQ(settle(sc::WorldCreate{"", "mine", "Mine", "public", ""}), "<pending>");
    ::unsetenv("VORN_USER_TOKEN");
    // Reaches the counter behind the general handle; the cast gives null if the client held
    // another kind of runtime.
    auto* runtime =
        dynamic_cast<NoRuntime*>(world.resource<SpacetimeClientResource>()->runtime.get());
    ASSERT_TRUE(runtime);
    // Where the refusal above ran as well, a count of 2 would mean that it had started a task
    // despite its error.
    EXPECT_EQ(runtime->spawned, 1) << "only the create with a token starts a task";
}

TEST_F(LifecycleCommandTest, TheConnectionFlagFollowsTheClientEachFrame) {
    // With no client in the world at all, the flag has to read as not connected.
    frame();
    EXPECT_FALSE(sc::live_connected());
    ASSERT_NO_FATAL_FAILURE(insert_client(true, true));
    frame();
    EXPECT_TRUE(sc::live_connected());
    // Replaces the connected client with one that was never connected. The flag must drop at the
    // next frame, although no disconnect was reported.
    world.insert_resource(make_spacetime_client_resource(nullptr, "/nonexistent"));
    frame();
    EXPECT_FALSE(sc::live_connected());
}

}  // namespace
}  // namespace vorn::engine::testing
