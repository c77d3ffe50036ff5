// A version-control session driven from a script through the bindings, the router and the
// command task, against the stand-in service and its online service's stub.
#include <gtest/gtest.h>

#include <ecs/world.hpp>

#include <future>
#include <thread>

#include "registered_vm_fixture.hpp"
#include "service.hpp"
#include "vorn_engine/async_runtime.hpp"
#include "vorn_engine/live_session.hpp"
#include "vorn_engine/script_mutations.hpp"
#include "vorn_live_session/spacetime_client.hpp"
#include "vorn_persistence_core/blob_provider.hpp"
#include "vorn_scripting/ffi_callbacks/world_binding_table.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_startup/startup_resources.hpp"
#include "vorn_startup/world_init_config.hpp"
#include "vorn_vfs/asset_lookup.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::engine {
namespace {

namespace standin = dbclient::standin;
using namespace std::chrono_literals;

// The scene VFS's blob store, fed from memory.
class MemoryBlobs final : public persistence::BlobProvider {
  public:
    std::future<persistence::BlobAnswer> fetch(std::string sha) const override {
        std::promise<persistence::BlobAnswer> p;
        auto it = blobs.find(sha);
        if (it == blobs.end())
            p.set_value(vorn::err(persistence::BlobProviderError::not_found(sha)));
        else
            p.set_value(persistence::Bytes(it->second.begin(), it->second.end()));
        return p.get_future();
    }
    std::map<std::string, std::string> blobs;
};

class VcsScriptSession : public scripting::testing::RegisteredVmTest {
  protected:
    void SetUp() override {
        auto started = standin::Service::start();
        ASSERT_TRUE(started) << started.error();
        service = std::move(*started);
        standin::add_vcs_calls(*service);
        auto built = AsyncRuntime::build();
        ASSERT_TRUE(built);
        runtime = std::move(*built);
        char pattern[] = "/tmp/vcs_script_session_XXXXXX";
        data_dir = mkdtemp(pattern);
        scripting::reset_mutation_queues();
        register_vm(true);

        // Two edited files, as the content sync leaves them in the module and the VFS.
        auto blobs = std::make_shared<MemoryBlobs>();
        std::uint64_t row = 0;
        for (const std::string text : {"local a = 1\n", "return {}\n"}) {
            const std::string sha = standin::sha256_hex(text);
            blobs->blobs[sha] = text;
            const std::string path = row == 0 ? "/vorn/a.luau" : "/vorn/b.luau";
            ASSERT_TRUE(service->transact([&](standin::Database& db) -> vorn::Result<void> {
                return db.insert(
                    "manifest_entries",
                    standin::dirty_manifest_row(++row, "w", "main", path, sha, text.size()));
            }));
        }
        auto scene = std::make_shared<vfs::SceneVfs>();
        scene->set_blob_store(vfs::BlobStore::without_backend(blobs));
        vfs::clear_scene_vfs_handle();
        vfs::publish_scene_vfs(scene);

        WorldInitConfigResource init;
        init.config.spacetime_uri = service->uri();
        init.config.spacetime_token = service->issue_token();
        init.config.world_guid = "w";
        init.config.branch = "main";
        world.insert_resource(std::move(init));
        auto resource = make_spacetime_client_resource(runtime->handle(), data_dir);
        resource.handshake_limit = 5s;
        resource.poll_step = 10ms;
        world.insert_resource(std::move(resource));
    }
    void TearDown() override {
        world.remove_resource<SpacetimeClientResource>();
        vfs::clear_scene_vfs_handle();
        scripting::reset_mutation_queues();
        scripting::set_live_connected(false);
        runtime.reset();
        std::filesystem::remove_all(data_dir);
        RegisteredVmTest::TearDown();
    }

    // Runs `promise = <call>` in the script and waits for the promise's text.
    std::string await_call(const std::string& call) {
        if (auto failed = run("promise = " + call)) return "script failed: " + *failed;
        lua_getglobal(L(), "promise");
        const std::string key = lua_tostring(L(), -1) ? lua_tostring(L(), -1) : "";
        lua_pop(L(), 1);
        for (int i = 0; i < 1000; ++i) {
            process_script_mutations_router(world);
            scripting::drain_async_completions();
            if (auto value = scripting::take_settled_promise(key))
                return value->as_string() ? *value->as_string() : "<not text>";
            std::this_thread::sleep_for(10ms);
        }
        return "<never settled>";
    }

    // The world's tables in the client cache, as the content sync subscribes them.
    void subscribe_world() {
        auto client = connection_client(*world.resource<SpacetimeClientResource>());
        ASSERT_TRUE(client);
        auto applied = std::make_shared<std::promise<void>>();
        std::vector<std::string> queries = {"SELECT * FROM stage_entries"};
        for (const char* table :
             {"manifest_entries", "stages", "branch_heads", "commits", "commit_manifest_entries"})
            queries.push_back(std::string("SELECT * FROM ") + table + " WHERE world_guid = 'w'");
        client->subscription_builder()
            .on_applied([applied] { applied->set_value(); })
            .subscribe(std::move(queries));
        ASSERT_EQ(applied->get_future().wait_for(10s), std::future_status::ready);
    }

    void sign_in(std::optional<std::string> jwt) {
        (void)install_global_credential(UserCredential::create());
        auto credential = global_credential();
        std::lock_guard lock(credential->mutex);
        credential->token = std::move(jwt);
        credential->expires_at_unix = std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count() +
                                      3600;
    }

    std::unique_ptr<standin::Service> service;
    std::unique_ptr<AsyncRuntime> runtime;
    std::filesystem::path data_dir;
    ecs::World world;
};

TEST_F(VcsScriptSession, StageCommitBranchAndPublishFromAScript) {
    ASSERT_TRUE(await_call("live.connect()").starts_with("Identity("));
    subscribe_world();
    sign_in(std::nullopt);
    unsetenv("VORN_USER_TOKEN");

    const std::string stage = await_call("__spacetime_vcs.open('', '', 'default')");
    ASSERT_FALSE(stage.starts_with("ERR:")) << stage;
    EXPECT_EQ(await_call("__spacetime_vcs.add('" + stage + "', '/vorn/a.luau')"), "ok");
    EXPECT_EQ(await_call("__spacetime_vcs.add('" + stage + "', '/vorn/b.luau', false)"), "ok");
    EXPECT_EQ(await_call("__spacetime_vcs.add('" + stage + "', '/vorn/c.luau')"),
              "ERR:stage_add: procedure error: nothing to stage at /vorn/c.luau: the path has no "
              "unsynced edit");
    const std::string status = await_call("__spacetime_vcs.status('', '', 'default')");
    EXPECT_NE(status.find(R"("path":"/vorn/a.luau","staged_action":"add")"), std::string::npos)
        << status;
    EXPECT_NE(status.find(R"("path":"/vorn/b.luau","staged_action":"add")"), std::string::npos)
        << status;
    EXPECT_EQ(await_call("__spacetime_vcs.setMessage('" + stage + "', 'two scripts')"), "ok");
    EXPECT_EQ(await_call("__spacetime_vcs.commit('" + stage +
                         "', '01JCOMMIT0000000000000000A', "
                         "'')"),
              "01JCOMMIT0000000000000000A");

    // The commit reaches the cache through the subscription.
    std::string log;
    for (int i = 0; i < 100; ++i) {
        log = await_call("__spacetime_vcs.log('', '', 0)");
        if (log.find("two scripts") != std::string::npos) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(log.find(R"("commit_id":"01JCOMMIT0000000000000000A")"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("message":"two scripts")"), std::string::npos) << log;
    const std::string after = await_call("__spacetime_vcs.status('', '', 'default')");
    EXPECT_NE(after.find(R"("dirty":[])"), std::string::npos) << after;

    EXPECT_EQ(await_call("__spacetime_vcs.createBranch('dev', '01JCOMMIT0000000000000000A', '')"),
              "ok");
    EXPECT_EQ(await_call("__spacetime_vcs.createBranch('dev', '01JCOMMIT0000000000000000A', '')"),
              "ERR:create_branch: procedure error: branch dev exists already");

    // Publishing waits for a sign-in, word for word.
    EXPECT_EQ(await_call("__spacetime_vcs.pushBranch('', '')"),
              "ERR:publish_branch: not signed in to Pondrake \u2014 the engine has no signed-in "
              "Pondrake user. Re-link this machine to your Pondrake account (`pd_link`, or "
              "`auth_status` to inspect the link), then restart the engine and retry. Agent "
              "sessions can instead re-link their own credential (`pd_link` on the agent's proxy; "
              "`auth_status` to inspect it). (Checked: per-call agent actor JWT, engine "
              "UserCredential, VORN_USER_TOKEN.) Your commits are saved locally and will publish "
              "once you are signed in again.");
    sign_in(service->mint_jwt("user-1", "pondrake", std::chrono::hours(1)));
    EXPECT_EQ(await_call("__spacetime_vcs.pushBranch('', '')"), "commit-1");
    EXPECT_EQ(service->published_blob(standin::sha256_hex("local a = 1\n")), "local a = 1\n");
    EXPECT_EQ(service->published_blob(standin::sha256_hex("return {}\n")), "return {}\n");

    // The service's commit id is stamped back on the local commit.
    for (int i = 0; i < 100 && log.find("commit-1") == std::string::npos; ++i) {
        log = await_call("__spacetime_vcs.log('', '', 1)");
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(log.find(R"("tessaloy_commit_id":"commit-1")"), std::string::npos) << log;
    EXPECT_EQ(await_call("__spacetime_vcs.push('01JCOMMIT0000000000000000B')"),
              "ERR:publish_commit: procedure error: unknown commit 01JCOMMIT0000000000000000B");
}

}  // namespace
}  // namespace vorn::engine
