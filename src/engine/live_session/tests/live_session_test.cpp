#include <gtest/gtest.h>

#include <ecs/schedule.hpp>
#include <ecs/world.hpp>

#include <thread>

#include "registered_vm_fixture.hpp"
#include "service.hpp"
#include "vorn_engine/async_runtime.hpp"
#include "vorn_engine/live_session.hpp"
#include "vorn_engine/script_mutations.hpp"
#include "vorn_scripting/ffi_callbacks/world_binding_table.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_startup/startup_resources.hpp"
#include "vorn_startup/world_init_config.hpp"

namespace vorn::engine {
namespace {

namespace standin = dbclient::standin;
using namespace std::chrono_literals;

class LiveSession : public scripting::testing::RegisteredVmTest {
  protected:
    void SetUp() override {
        auto started = standin::Service::start();
        ASSERT_TRUE(started) << started.error();
        service = std::move(*started);
        auto built = AsyncRuntime::build();
        ASSERT_TRUE(built);
        runtime = std::move(*built);
        char pattern[] = "/tmp/live_session_engine_XXXXXX";
        data_dir = mkdtemp(pattern);
        scripting::reset_mutation_queues();
        register_vm(true);
    }
    void TearDown() override {
        world.remove_resource<SpacetimeClientResource>();
        scripting::reset_mutation_queues();
        scripting::set_live_connected(false);
        runtime.reset();
        std::filesystem::remove_all(data_dir);
        RegisteredVmTest::TearDown();
    }

    void configure(std::optional<std::string> uri, std::optional<std::string> token,
                   std::optional<std::string> database = std::nullopt) {
        WorldInitConfigResource init;
        init.config.spacetime_uri = std::move(uri);
        init.config.spacetime_token = std::move(token);
        init.config.spacetime_database = std::move(database);
        world.insert_resource(std::move(init));
    }
    void add_resource(bool with_runtime = true) {
        auto resource =
            make_spacetime_client_resource(with_runtime ? runtime->handle() : nullptr, data_dir);
        resource.handshake_limit = 500ms;
        resource.poll_step = 10ms;
        world.insert_resource(std::move(resource));
    }

    // Runs the script's live.connect() and waits for the promise it returns.
    std::string connect_from_script() { return await_from_script("promise = live.connect()"); }

    // Runs a script that sets the global `promise` and waits for that promise.
    std::string await_from_script(const std::string& code) {
        if (auto failed = run(code)) return "script failed: " + *failed;
        lua_getglobal(L(), "promise");
        const std::string key = lua_tostring(L(), -1) ? lua_tostring(L(), -1) : "";
        lua_pop(L(), 1);
        for (int i = 0; i < 1000; ++i) {
            // The binding queued its command; the router hands it to the live session.
            process_script_mutations_router(world);
            scripting::drain_async_completions();
            if (auto value = scripting::take_settled_promise(key))
                return value->as_string() ? *value->as_string() : "<not text>";
            std::this_thread::sleep_for(10ms);
        }
        return "<never settled>";
    }

    // live.isConnected() answers what the router last saw of the connection.
    bool script_sees_connected() {
        process_script_mutations_router(world);
        return !run("assert(live.isConnected())").has_value();
    }

    std::unique_ptr<standin::Service> service;
    std::unique_ptr<AsyncRuntime> runtime;
    std::filesystem::path data_dir;
    ecs::World world;
};

TEST_F(LiveSession, LiveConnectAnswersTheIdentityOrTheLabelledRefusal) {
    add_resource();
    const std::string token = service->issue_token();
    configure(service->uri(), token);
    EXPECT_EQ(connect_from_script(),
              "Identity(" + standin::identity_hex(*service->identity_of(token)) + ")");
    EXPECT_TRUE(script_sees_connected());

    world.remove_resource<SpacetimeClientResource>();
    add_resource();
    configure(service->uri(), std::string("forged"));
    const std::string rejected = connect_from_script();
    EXPECT_TRUE(rejected.starts_with("ERR:JWT REJECTED — ")) << rejected;
    EXPECT_FALSE(script_sees_connected());

    world.remove_resource<SpacetimeClientResource>();
    add_resource();
    configure(service->uri(), token, std::string("elsewhere"));
    const std::string unpublished = connect_from_script();
    EXPECT_TRUE(unpublished.starts_with("ERR:MODULE NOT PUBLISHED — ")) << unpublished;
}

TEST_F(LiveSession, AHangingServiceTimesOutAtTheLimitAndADropFailsTheState) {
    service->hang_after_upgrade(true);
    add_resource();
    configure(service->uri(), service->issue_token());
    const std::string hung = connect_from_script();
    EXPECT_TRUE(hung.starts_with("ERR:no SpacetimeDB handshake response from " + service->uri() +
                                 " (module vorn-vfs) after 500ms"))
        << hung;

    service->hang_after_upgrade(false);
    world.remove_resource<SpacetimeClientResource>();
    add_resource();
    ASSERT_TRUE(connect_from_script().starts_with("Identity("));
    ecs::Schedule frame{"pre_update"};
    frame.add(observe_live_connection_system());
    service->close_connections(false);
    const auto& resource = *world.resource<SpacetimeClientResource>();
    auto state = [&] { return connection_state(resource); };
    for (int i = 0; i < 1000 && state().kind != live_session::ConnectionState::Kind::Failed; ++i) {
        ASSERT_TRUE(frame.run(world).ok());
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(state().kind, live_session::ConnectionState::Kind::Failed);
    EXPECT_NE(state().reason.find("lost"), std::string::npos) << state().reason;
    EXPECT_FALSE(script_sees_connected());
}

TEST_F(LiveSession, MissingPiecesRefuseBeforeAnyTaskStarts) {
    EXPECT_EQ(connect_from_script(),
              "ERR:SpacetimeClientResource missing — resource was never inserted");
    add_resource();
    EXPECT_EQ(connect_from_script(),
              "ERR:WorldInitConfigResource missing - cannot resolve live backend endpoint");
    world.remove_resource<SpacetimeClientResource>();
    add_resource(false);
    configure(service->uri(), std::nullopt);
    EXPECT_TRUE(connect_from_script().starts_with(
        "ERR:SpacetimeClientResource holds no async runtime handle"));
    EXPECT_EQ(service->connection_count(), 0u);
}

TEST_F(LiveSession, AScriptCreatesAWorldAndGetsWriteAccess) {
    standin::add_session_calls(*service);
    add_resource();
    const std::string jwt = service->mint_jwt("user-7", "spacetime", std::chrono::hours(1));
    EXPECT_EQ(await_from_script("promise = __world.establishWriteAccess('w', 'jwt')"),
              "ERR:SpacetimeClient unavailable (not connected)");
    EXPECT_EQ(live_session::world_authorization_record().stage,
              live_session::AuthorizeStage::NotConnected);

    configure(service->uri(), service->issue_token());
    ASSERT_TRUE(connect_from_script().starts_with("Identity("));
    (void)install_global_credential(UserCredential::create());
    auto credential = global_credential();
    {
        std::lock_guard lock(credential->mutex);
        credential->token = jwt;
        credential->expires_at_unix = std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count() +
                                      3600;
    }
    const std::string guid =
        await_from_script("promise = __world.create('my-world', 'Mine', 'unlisted')");
    ASSERT_FALSE(guid.starts_with("ERR:")) << guid;
    EXPECT_EQ(
        await_from_script("promise = __world.establishWriteAccess('" + guid + "', '" + jwt + "')"),
        "ok");
    EXPECT_EQ(await_from_script("promise = __world.establishWriteAccess('nope', '" + jwt + "')"),
              "ERR:procedure error: unknown world nope");
    EXPECT_EQ(live_session::world_authorization_record().message,
              "procedure error: unknown world nope");
}

}  // namespace
}  // namespace vorn::engine
