#include "vorn_live_session/live_connection.hpp"

#include <thread>

#include "vorn_live_session/error_class.hpp"
#include "vorn_live_session/sdk_reply.hpp"
#include "vorn_log/log.hpp"

namespace vorn::live_session {

namespace {

constexpr const char* kNoTarget =
    "no SpacetimeDB target configured — the trusted VM did not pass a spacetimeUri to "
    "world.configure{} before live.connect(). The engine connects live by default and does NOT "
    "fall back to localhost. The trusted-VM auth bootstrap resolves the target from "
    "<issuer>/v1/spacetime-config; reconnect once it has, or boot with --offline to work "
    "local-only.";

bool blank(const std::optional<std::string>& value) {
    if (!value) return true;
    return value->find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

std::string target(const SpacetimeClient& client) {
    return client.uri() + " (module " + client.database() + ")";
}

}  // namespace

ConnectionState LiveConnection::state() const {
    std::shared_lock lock(mutex_);
    return state_;
}

std::shared_ptr<SpacetimeClient> LiveConnection::client() const {
    std::shared_lock lock(mutex_);
    return state_.client;
}

void LiveConnection::replace(ConnectionState next) {
    std::unique_lock lock(mutex_);
    state_ = std::move(next);
}

void LiveConnection::connect(const LiveSettings& settings, std::string ca_file) {
    std::lock_guard one_at_a_time(connect_mutex_);
    const auto current = state().kind;
    if (current == ConnectionState::Kind::Connecting || current == ConnectionState::Kind::Connected)
        return;
    if (blank(settings.spacetime_uri)) {
        VORN_ERROR("spacetime_client: {}", kNoTarget);
        replace({ConnectionState::Kind::Failed, nullptr, kNoTarget});
        return;
    }
    ConnectConfig config;
    config.uri = *settings.spacetime_uri;
    config.database =
        blank(settings.spacetime_database) ? kDefaultDatabase : *settings.spacetime_database;
    if (!blank(settings.spacetime_token))
        config.token = settings.spacetime_token;
    else
        config.token_file = data_dir_ / kEngineTokenFile;
    config.ca_file = std::move(ca_file);

    VORN_INFO("spacetime_client: connecting to {} (module {})", config.uri, config.database);
    VORN_INFO("spacetime_client: BEFORE SpacetimeClient::connect");
    auto client = SpacetimeClient::connect(std::move(config));
    ConnectionState next;
    if (client) {
        VORN_INFO("spacetime_client: AFTER SpacetimeClient::connect Ok");
        next = {ConnectionState::Kind::Connecting, std::move(*client), {}};
    } else {
        const std::string error = client.error().display();
        const std::string text =
            std::string(label(connection_error_class(error))) + " — backend reported: " + error;
        VORN_ERROR("spacetime_client: {}", text);
        next = {ConnectionState::Kind::Failed, nullptr, text};
    }
    VORN_INFO("spacetime_client: BEFORE state.write()");
    replace(std::move(next));
    VORN_INFO("spacetime_client: AFTER state.write() — connect() returning");
}

void LiveConnection::refresh_state() {
    const ConnectionState current = state();
    if (current.kind != ConnectionState::Kind::Connecting &&
        current.kind != ConnectionState::Kind::Connected)
        return;
    const SpacetimeClient& client = *current.client;
    auto fail = [&](std::string text) {
        std::unique_lock lock(mutex_);
        // Only the state this step looked at moves on: a connect step may have replaced it.
        if (state_.client.get() != &client || state_.kind != current.kind) return false;
        state_ = {ConnectionState::Kind::Failed, nullptr, std::move(text)};
        return true;
    };
    if (auto exit = client.pump_exit()) {
        fail("SDK pump died: " + *exit);
        return;
    }
    if (current.kind == ConnectionState::Kind::Connecting) {
        if (auto error = client.connect_error()) {
            fail(std::string(label(connection_error_class(*error))) + " — target " +
                 target(client) + "; backend reported: " + *error);
            return;
        }
        if (client.identity()) {
            std::unique_lock lock(mutex_);
            if (state_.client.get() == &client && state_.kind == current.kind)
                state_.kind = ConnectionState::Kind::Connected;
        }
        return;
    }
    if (auto reason = client.disconnect_reason()) {
        const std::string text =
            "live connection lost — target " + target(client) + "; backend reported: " + *reason;
        if (fail(text)) VORN_WARN("spacetime_client: {}", text);
    }
}

std::string live_connect_answer(LiveConnection& connection, const LiveSettings& settings,
                                LiveConnectLimits limits, std::string ca_file) {
    connection.connect(settings, std::move(ca_file));
    std::chrono::milliseconds elapsed{0};
    for (;;) {
        connection.refresh_state();
        const ConnectionState state = connection.state();
        switch (state.kind) {
            case ConnectionState::Kind::Disabled:
                return "ERR:state went back to Disabled after connect";
            case ConnectionState::Kind::Failed:
                return "ERR:" + state.reason;
            case ConnectionState::Kind::Connected: {
                auto id = state.client->identity();
                return id ? world_module::identity_text(*id) : "unknown";
            }
            case ConnectionState::Kind::Connecting:
                break;
        }
        if (elapsed >= limits.handshake) {
            const std::string where =
                state.client ? target(*state.client) : "the configured SpacetimeDB target";
            return "ERR:no SpacetimeDB handshake response from " + where + " after " +
                   limit_text(limits.handshake) +
                   " and the backend reported no error — the connection is hanging (the host "
                   "is likely unreachable / silently dropping the WebSocket, or a "
                   "proxy/firewall is blackholing it). The engine is NOT connected.";
        }
        std::this_thread::sleep_for(limits.poll);
        elapsed += limits.poll;
    }
}

}  // namespace vorn::live_session
