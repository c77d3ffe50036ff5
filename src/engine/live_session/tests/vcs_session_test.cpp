// A version-control session driven from a script through the bindings, the router and the
// command task, against the stand-in service and its online service's stub.
#include <future>

#include "live_session_fixture.hpp"
#include <vorn_scripting/component_runtime.hpp>
#include "vorn_live_session/spacetime_client.hpp"
#include "vorn_persistence_core/blob_provider.hpp"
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

class VcsScriptSession : public testing::LiveSession {
  protected:
    void SetUp() override {
        LiveSession::SetUp();
        standin::add_vcs_calls(*service);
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
        scripting::bind_world_scene_vfs(world, scene);

        configure(service->uri(), service->issue_token());
        auto& init = *world.resource_mut<WorldInitConfigResource>();
        init.config.world_guid = "w";
        init.config.branch = "main";
        add_resource();
        world.resource_mut<SpacetimeClientResource>()->handshake_limit = 5s;
    }
    void TearDown() override {
        LiveSession::TearDown();
    }

    std::string await_call(const std::string& call) {
        return await_from_script("promise = " + call);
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
