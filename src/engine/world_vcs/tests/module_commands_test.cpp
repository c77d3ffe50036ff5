#include <vorn_live_session/spacetime_client.hpp>
#include <vorn_scripting/promises.hpp>
#include <vorn_scripting/task_runner.hpp>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "cache_rows.hpp"
#include "service.hpp"
#include "vorn_engine/world_vcs.hpp"

namespace vorn::engine {
namespace {

namespace standin = dbclient::standin;
namespace vcs = scripting::vcs;
using standin::Row;
using namespace live_session::test_rows;
using namespace std::chrono_literals;

// A dirty manifest row of world "w", branch "main".
Row dirty_file(std::uint64_t id, const char* path, const char* checksum) {
    Row row{id,     text("w"),      text("main"),   text(path),     text("g"),
            none(), text(checksum), text("file"),   text(checksum), std::uint64_t{3},
            true,   true,           std::int64_t{7}};
    for (int i = 0; i < 3; ++i)
        row.push_back(none());
    row.push_back(text("local"));
    for (int i = 0; i < 5; ++i)
        row.push_back(none());
    row.push_back(false);
    row.push_back(none());
    row.push_back(false);
    for (int i = 0; i < 5; ++i)
        row.push_back(none());
    return row;
}

class ModuleCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = standin::Service::start();
        ASSERT_TRUE(started) << started.error();
        service = std::move(*started);
        standin::add_vcs_calls(*service);
        ASSERT_TRUE(service->transact([](standin::Database& db) -> vorn::Result<void> {
            for (auto row :
                 {dirty_file(1, "/vorn/a.luau", "a1"), dirty_file(2, "/vorn/b.luau", "b1")})
                if (auto ok = db.insert("manifest_entries", row); !ok) return ok;
            return {};
        }));
        auto opened = live_session::SpacetimeClient::connect(
            {service->uri(), "vorn-vfs", service->issue_token(), {}, {}, 5s});
        ASSERT_TRUE(opened) << opened.error().display();
        client = *opened;
        // The world's version-control tables, as the content sync subscribes them.
        auto applied = std::make_shared<std::promise<std::string>>();
        std::vector<std::string> queries;
        for (const char* table : {"stages", "stage_entries", "manifest_entries", "commits",
                                  "commit_manifest_entries", "branch_heads"})
            queries.push_back(std::string("SELECT * FROM ") + table + " WHERE world_guid = 'w'");
        queries[1] = "SELECT * FROM stage_entries";
        client->subscription_builder()
            .on_applied([applied] { applied->set_value("applied"); })
            .on_error([applied](const std::string& e) { applied->set_value(e); })
            .subscribe(std::move(queries));
        auto done = applied->get_future();
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
        ASSERT_EQ(done.get(), "applied");
        for (int i = 0; i < 500 && !client->identity(); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(client->identity());
    }

    // The command as the task runs it, with the session's world "w" and branch "main" unless
    // `session` is false.
    std::string reply(scripting::VcsCommand command, bool session = true) {
        static int n = 0;
        const std::string promise = "promise_module" + std::to_string(++n);
        scripting::register_pending_promise(promise);
        VcsTaskHandles handles;
        if (session) {
            handles.default_world = "w";
            handles.default_branch = "main";
        }
        handles.db_client = client;
        handles.limits.stage_lookups = 5;
        run_world_vcs_command(std::move(command), promise, std::move(handles));
        scripting::drain_async_completions();
        auto settled = scripting::take_settled_promise(promise);
        if (!settled) return "<not settled>";
        const auto* text = std::get_if<std::string>(&settled->data);
        return text ? *text : "<not a string>";
    }

    // The cache catches up with the module a moment after a reducer's outcome.
    bool cache_shows(const std::function<bool()>& seen) {
        for (int i = 0; i < 300; ++i) {
            if (seen()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::unique_ptr<standin::Service> service;
    std::shared_ptr<live_session::SpacetimeClient> client;
};

TEST_F(ModuleCommands, AStageCollectsPathsAndCommitsThemUnderTheCallersId) {
    const std::string stage = reply(vcs::Open{"", "", "default"});
    ASSERT_FALSE(stage.starts_with("ERR:")) << stage;
    // opening again finds the same stage
    EXPECT_EQ(reply(vcs::Open{"w", "main", "default"}), stage);
    const std::uint64_t id = std::stoull(stage);
    EXPECT_EQ(reply(vcs::Add{id, "/vorn/a.luau", false}), "ok");
    EXPECT_EQ(reply(vcs::Add{id, "/vorn/b.luau", true}), "ok");
    EXPECT_EQ(reply(vcs::Add{id, "/vorn/none.luau", false}),
              "ERR:stage_add: procedure error: nothing to stage at /vorn/none.luau: the path has "
              "no unsynced edit");
    EXPECT_EQ(reply(vcs::SetMessage{id, "two files"}), "ok");
    EXPECT_EQ(reply(vcs::Commit{id, "01HCOMMIT", "", std::nullopt}), "01HCOMMIT");
    ASSERT_TRUE(cache_shows([&] { return client->find_commit("01HCOMMIT").has_value(); }));
    EXPECT_EQ(client->find_commit("01HCOMMIT")->message, "two files");
    EXPECT_EQ(client->commit_files("01HCOMMIT").size(), 2u);
    EXPECT_EQ(reply(vcs::Head{"", ""}), "01HCOMMIT");
    // the stage is gone with its commit
    EXPECT_EQ(reply(vcs::Close{id}),
              "ERR:stage_close: procedure error: no stage with row id " + stage);
}

TEST_F(ModuleCommands, DefaultsAndRefusalsComeBeforeAnyCall) {
    EXPECT_EQ(reply(vcs::Open{"w", "", "default"}, false),
              "ERR:stage_open: branch is empty and no WorldInitConfig session is active");
    EXPECT_EQ(reply(vcs::Commit{1, "c", "", "v1"}, false),
              "ERR:stage_commit: branch is empty and no WorldInitConfig session is active");
    EXPECT_EQ(reply(vcs::MergeAbort{"", ""}, false), "ERR:merge_abort: no world");
    EXPECT_EQ(reply(vcs::CreateBranch{"dev", "c", ""}, false), "ERR:create_branch: no world");
    EXPECT_EQ(service->call_count("stage_open") + service->call_count("stage_commit") +
                  service->call_count("merge_abort") + service->call_count("create_branch"),
              0u);
    // a refused reducer is the module's own text behind the label
    EXPECT_EQ(reply(vcs::Commit{99, "c", "main", std::nullopt}),
              "ERR:stage_commit: procedure error: no stage with row id 99");
    EXPECT_EQ(reply(vcs::MergeBranch{"dev", "", "m1", ""}),
              "ERR:merge_branch: procedure error: merges are not served by this module");
    // fastForward is labelled after the command; an empty branch is "main"
    EXPECT_EQ(reply(vcs::FastForward{"", "nowhere", ""}),
              "ERR:fast_forward: procedure error: main has commits that nowhere does not descend "
              "from");
}

TEST_F(ModuleCommands, ABranchStartsAtACommit) {
    const std::uint64_t id = std::stoull(reply(vcs::Open{"", "", "default"}));
    ASSERT_EQ(reply(vcs::AddAll{id}), "ok");
    ASSERT_EQ(reply(vcs::Commit{id, "c1", "", std::nullopt}), "c1");
    EXPECT_EQ(reply(vcs::CreateBranch{"dev", "c1", ""}), "ok");
    EXPECT_EQ(reply(vcs::CreateBranch{"dev", "c1", ""}),
              "ERR:create_branch: procedure error: branch dev exists already");
    EXPECT_EQ(reply(vcs::CreateBranch{"x", "nope", "w"}),
              "ERR:create_branch: procedure error: unknown commit nope");
}

TEST_F(ModuleCommands, AStageRowTheCacheNeverShowsFailsTheOpen) {
    // The module opens the stage, but the subscription holds no stages of this world.
    EXPECT_EQ(reply(vcs::Open{"elsewhere", "main", "default"}),
              "ERR:stage_open: row never landed in SDK cache (subscription stalled?)");
    EXPECT_EQ(service->call_count("stage_open"), 1u);
}

TEST_F(ModuleCommands, ADeadPumpFailsTheCallAtOnceUnderTheReducersName) {
    service->close_connections(true);
    ASSERT_TRUE(client->wait_for_pump_exit(5s));
    const std::string text = reply(vcs::FastForward{"", "c", ""});
    EXPECT_TRUE(text.starts_with(
        "ERR:fast_forward: SDK error: fast_forward_branch: SDK pump dead before callback could "
        "fire: "))
        << text;
}

}  // namespace
}  // namespace vorn::engine
