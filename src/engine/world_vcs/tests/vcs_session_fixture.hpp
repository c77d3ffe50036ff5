/*
 * Starts the service, fills its manifest, connects a client and waits until the subscription and
 * the identity are there, so that a test begins with a filled cache. `reply` then takes a command
 * through the promise registry and returns its settled text. Derived fixtures can call `start`
 * with their own files and set the credential and scene file system, which stay null otherwise.
 */
#pragma once
// A live client connected to the stand-in service with its version-control calls, subscribed
// to world "w" as the content sync subscribes it, and the task run on the test's thread.

#include <vorn_live_session/spacetime_client.hpp>
#include <vorn_scripting/promises.hpp>
#include <vorn_scripting/task_runner.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "cache_rows.hpp"
#include "service.hpp"
#include "vorn_engine/world_vcs.hpp"

namespace vorn::engine::testing {

namespace standin = dbclient::standin;
using standin::Row;
using namespace live_session::test_rows;
using namespace std::chrono_literals;

class VcsSession : public ::testing::Test {
  protected:
    void SetUp() override { start({{1, "/vorn/a.luau", "a1"}, {2, "/vorn/b.luau", "b1"}}); }

    struct File {
        std::uint64_t id;
        std::string path, checksum;
    };
    // Rows go in before the client connects, so they are part of the first subscription result and
    // need no polling.
    void start(const std::vector<File>& files) {
        auto started = standin::Service::start();
        ASSERT_TRUE(started) << started.error();
        service = std::move(*started);
        standin::add_vcs_calls(*service);
        ASSERT_TRUE(service->transact([&](standin::Database& db) -> vorn::Result<void> {
            for (const File& f : files)
                if (auto ok = db.insert(
                        "manifest_entries",
                        standin::dirty_manifest_row(f.id, "w", "main", f.path, f.checksum, 3));
                    !ok)
                    return ok;
            // Reached only if each insert succeeded; an earlier error is returned and fails the
            // assertion around the transaction.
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
                                  "commit_manifest_entries", "branch_heads", "client_tasks"})
            queries.push_back(std::string("SELECT * FROM ") + table + " WHERE world_guid = 'w'");
        // Replaces the second query, so it depends on the table order above. A stage entry refers
        // to its stage and carries no world to filter by.
        queries[1] = "SELECT * FROM stage_entries";
        // The callbacks share ownership of the promise, so it stays alive even if this function
        // leaves early. An error text becomes the value and is shown by the comparison below.
        client->subscription_builder()
            .on_applied([applied] { applied->set_value("applied"); })
            .on_error([applied](const std::string& e) { applied->set_value(e); })
            .subscribe(std::move(queries));
        auto done = applied->get_future();
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
        ASSERT_EQ(done.get(), "applied");
        // The identity may arrive separately from the rows; this waits up to 500 × 10 ms = 5 s.
        for (int i = 0; i < 500 && !client->identity(); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(client->identity());
    }

    // The command as the task runs it, with the session's world "w" and branch "main" unless
    // `session` is false.
    std::string reply(scripting::VcsCommand command, bool session = true) {
        // The promise registry outlives a single test, so the counter is static and names do not
        // repeat within the process.
        static int n = 0;
        const std::string promise = "promise_module" + std::to_string(++n);
        // The order is fixed: register the name, run the command, drain the completions, then take
        // the result.
        scripting::register_pending_promise(promise);
        VcsTaskHandles handles;
        if (session) {
            handles.default_world = "w";
            handles.default_branch = "main";
        }
        handles.db_client = client;
        handles.credential = credential;
        handles.scene_vfs = scene_vfs;
        // Small limits let the commands that are meant to fail do so quickly.
        handles.limits.stage_lookups = 5;
        handles.limits.token_retries = 0;
        run_world_vcs_command(std::move(command), promise, std::move(handles));
        scripting::drain_async_completions();
        auto settled = scripting::take_settled_promise(promise);
        if (!settled) return "<not settled>";
        const auto* text = std::get_if<std::string>(&settled->data);
        return text ? *text : "<not a string>";
    }

    // The cache catches up with the module a moment after a reducer's outcome.
    bool cache_shows(const std::function<bool()>& seen) {
        // Looks before it sleeps, so a condition already met costs nothing; it gives up after
        // about 3 s.
        for (int i = 0; i < 300; ++i) {
            if (seen()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Declared first and so destroyed last, after the fixture has let go of the client connected
    // to it.
    std::unique_ptr<standin::Service> service;
    std::shared_ptr<live_session::SpacetimeClient> client;
    std::shared_ptr<UserCredential> credential;
    std::shared_ptr<vfs::SceneVfs> scene_vfs;
};

}  // namespace vorn::engine::testing
