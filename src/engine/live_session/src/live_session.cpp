#include "vorn_engine/live_session.hpp"

#include <ecs/schedule.hpp>
#include <ecs/system.hpp>
#include <ecs/world.hpp>

#include <cstdlib>
#include <utility>

#include "vorn_engine/async_runtime.hpp"
#include "vorn_engine/world_vcs.hpp"
#include "vorn_installer/data_root.hpp"
#include "vorn_live_session/live_connection.hpp"
#include "vorn_log/data_dir.hpp"
#include "vorn_mcp/engine_state.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_startup/world_init_config.hpp"

namespace vorn::engine {

namespace {

constexpr const char* kNoRuntime = "SpacetimeClientResource holds no async runtime handle";

void reply_error(const std::string& promise, const std::string& message) {
    scripting::post_async_success(promise, "ERR:" + message);
}

}  // namespace

SpacetimeClientResource make_spacetime_client_resource(std::shared_ptr<AsyncRuntimeHandle> runtime,
                                                       const std::filesystem::path& data_dir) {
    SpacetimeClientResource resource;
    resource.runtime = std::move(runtime);
    resource.connection = std::make_shared<live_session::LiveConnection>(data_dir);
    return resource;
}

std::filesystem::path engine_data_dir() {
    auto dirs = installer::resolve_data_dirs();
    return dirs ? dirs->data_root : vorn::log::resolve_data_path("data");
}

live_session::ConnectionState connection_state(const SpacetimeClientResource& resource) {
    return resource.connection ? resource.connection->state() : live_session::ConnectionState{};
}

std::shared_ptr<live_session::SpacetimeClient> connection_client(
    const SpacetimeClientResource& resource) {
    return resource.connection ? resource.connection->client() : nullptr;
}

void request_live_connect(ecs::World& world, const std::string& promise) {
    const auto* resource = world.resource<SpacetimeClientResource>();
    if (!resource || !resource->connection) {
        scripting::post_async_success(
            promise, "ERR:SpacetimeClientResource missing — resource was never inserted");
        return;
    }
    const auto* init = world.resource<WorldInitConfigResource>();
    if (!init) {
        scripting::post_async_success(
            promise, "ERR:WorldInitConfigResource missing - cannot resolve live backend endpoint");
        return;
    }
    if (!resource->runtime) {
        reply_error(promise, std::string(kNoRuntime) + "; cannot start the live-connect task");
        return;
    }
    live_session::LiveSettings settings{init->config.spacetime_uri, init->config.spacetime_database,
                                        init->config.spacetime_token};
    resource->runtime->spawn(
        [connection = resource->connection, settings, promise,
         limits = live_session::LiveConnectLimits{resource->handshake_limit, resource->poll_step},
         ca_file = resource->ca_file] {
            scripting::post_async_success(
                promise, live_session::live_connect_answer(*connection, settings, limits, ca_file));
        });
}

void request_world_create(ecs::World& world, const std::string& promise,
                          const live_session::WorldCreateRequest& request) {
    const auto* resource = world.resource<SpacetimeClientResource>();
    if (!resource) return reply_error(promise, "spacetime_client resource missing");
    // A connecting client is handed out too; the creation waits on it like any other call.
    auto client = connection_client(*resource);
    if (!client)
        return reply_error(promise, "SpacetimeClient unavailable (Disabled or Failed state)");
    auto credential = global_credential();
    std::optional<std::string> jwt = credential ? credential->current_jwt() : std::nullopt;
    if (!jwt) {
        if (const char* env = std::getenv("VORN_USER_TOKEN"); env && *env) jwt = env;
    }
    if (!jwt) return reply_error(promise, not_signed_in_message("world.create", credential, false));
    if (!resource->runtime)
        return reply_error(promise, std::string(kNoRuntime) + "; cannot start world.create");
    live_session::WorldCreateRequest with_token = request;
    with_token.jwt = *jwt;
    resource->runtime->spawn([client, with_token, promise] {
        scripting::post_async_success(promise,
                                      live_session::world_create_answer(*client, with_token));
    });
}

void request_establish_write_access(ecs::World& world, const std::string& promise,
                                    const std::string& world_guid, const std::string& jwt) {
    using live_session::AuthorizeStage;
    live_session::begin_world_authorization(world_guid);
    auto refuse = [&](AuthorizeStage stage, const std::string& message) {
        live_session::record_world_authorization_failure(world_guid, stage, message);
        reply_error(promise, message);
    };
    const auto* resource = world.resource<SpacetimeClientResource>();
    if (!resource) return refuse(AuthorizeStage::NoClient, "spacetime_client resource missing");
    auto client = connection_client(*resource);
    if (!client ||
        connection_state(*resource).kind != live_session::ConnectionState::Kind::Connected)
        return refuse(AuthorizeStage::NotConnected, "SpacetimeClient unavailable (not connected)");
    if (!resource->runtime) return refuse(AuthorizeStage::TaskNotStarted, kNoRuntime);
    resource->runtime->spawn([client, world_guid, jwt, promise] {
        scripting::post_async_success(
            promise, live_session::establish_write_access_answer(*client, world_guid, jwt));
    });
}

std::optional<std::string> agent_gate_after(bool& was_connected,
                                            const live_session::ConnectionState& state) {
    using Kind = live_session::ConnectionState::Kind;
    if (state.kind == Kind::Connected && state.client) {
        was_connected = true;
        return std::nullopt;
    }
    // An offline run, or one still on its first connect, has no session whose writes could be
    // lost: the agents keep their tools.
    if (!was_connected) return std::nullopt;
    std::string detail = state.kind == Kind::Connecting  ? "reconnect in flight"
                         : state.kind == Kind::Connected ? "live session state inconsistent"
                         : state.kind == Kind::Failed && !state.reason.empty()
                             ? state.reason
                             : "live session closed";
    return "the live world session was lost mid-run (" + detail +
           "). The engine is still running and reconnecting automatically, but writes made now "
           "would land in a session that cannot persist them, so agent mutation tools are "
           "refused until the session is re-established.";
}

ecs::Entry observe_live_connection_system() {
    return ecs::system("observe_live_connection",
                       [was_connected = std::make_shared<bool>(false)](
                           ecs::OptionalRes<SpacetimeClientResource> resource) {
                           if (!resource.get() || !resource.get()->connection) return;
                           resource.get()->connection->refresh_state();
                           // Setting the value the gate holds logs nothing, so this runs
                           // every frame.
                           mcp::set_agent_mutation_gate(agent_gate_after(
                               *was_connected, resource.get()->connection->state()));
                       });
}

}  // namespace vorn::engine
