#include "live_session_fixture.hpp"

namespace vorn::engine {
namespace {

using testing::LiveSession;
namespace standin = dbclient::standin;
using namespace std::chrono_literals;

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

// The observer's gate decision frame after frame: a run whose session was never up keeps the
// agents' tools, and one whose session was up refuses them, saying why, until it is back.
TEST_F(LiveSession, TheAgentGateArmsOnlyOnceAnUpSessionIsLost) {
    add_resource();
    configure(service->uri(), service->issue_token());
    ASSERT_TRUE(connect_from_script().starts_with("Identity("));
    const live_session::ConnectionState up =
        world.resource<SpacetimeClientResource>()->connection->state();
    ASSERT_EQ(up.kind, live_session::ConnectionState::Kind::Connected);

    using Kind = live_session::ConnectionState::Kind;
    struct Frame {
        live_session::ConnectionState state;
        std::optional<std::string> detail;  // none: the gate is clear
    };
    const std::vector<Frame> frames = {
        {{Kind::Disabled, nullptr, ""}, std::nullopt},
        {{Kind::Connecting, nullptr, ""}, std::nullopt},
        {{Kind::Failed, nullptr, "refused"}, std::nullopt},
        {up, std::nullopt},
        {{Kind::Connecting, nullptr, ""}, "reconnect in flight"},
        {{Kind::Failed, nullptr, "socket closed"}, "socket closed"},
        {{Kind::Failed, nullptr, ""}, "live session closed"},
        {{Kind::Disabled, nullptr, ""}, "live session closed"},
        {{Kind::Connected, nullptr, ""}, "live session state inconsistent"},
        {up, std::nullopt},
    };
    bool was_connected = false;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const auto gate = agent_gate_after(was_connected, frames[i].state);
        if (!frames[i].detail) {
            EXPECT_EQ(gate, std::nullopt);
            continue;
        }
        ASSERT_TRUE(gate.has_value());
        EXPECT_TRUE(gate->starts_with("the live world session was lost mid-run (" +
                                      *frames[i].detail + "). "))
            << *gate;
        EXPECT_TRUE(gate->ends_with("agent mutation tools are refused until the session is "
                                    "re-established."))
            << *gate;
    }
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
