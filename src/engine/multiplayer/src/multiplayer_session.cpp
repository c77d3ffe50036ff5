#include "vorn_engine/multiplayer_session.hpp"

#include "vorn_engine/sync_inbox.hpp"

#include <vorn_log/log.hpp>
#include <vorn_multiplayer/transport.hpp>
#include <vorn_scripting/ffi_callbacks/multiplayer_table.hpp>
#include <vorn_startup/world_init_config.hpp>

namespace vorn::engine {
namespace {

struct Apply {
    ecs::World& world;

    void operator()(const scripting::MultiplayerConnect& connect) const {
        const std::string shown = multiplayer::redact_relay_url(connect.relay_url);
        if (auto valid = multiplayer::relay_url_validate(connect.relay_url); !valid) {
            VORN_WARN("[sync] refusing to connect — invalid relay URL ({}): {}", shown,
                      valid.error());
            return;
        }
        auto* relay = world.resource_mut<RelayRuntime>();
        if (!relay) {
            world.insert_resource(RelayRuntime{});
            relay = world.resource_mut<RelayRuntime>();
        }
        if (!relay->runtime) relay->runtime = std::make_shared<multiplayer::TransportRuntime>();
        if (auto* previous = world.resource_mut<SyncInbox>();
            previous && previous->session.transport)
            previous->session.transport->disconnect();
        const auto* init = world.resource<WorldInitConfigResource>();
        const bool play = init && init->config.mode == LaunchMode::Play;
        multiplayer::TransportOptions options;
        options.client = relay->client_options;
        SyncInbox inbox;
        inbox.session = multiplayer::session_new(
            multiplayer::transport_new(connect.relay_url, *relay->runtime, std::move(options)),
            play);
        inbox.world_guid = connect.world_id;
        inbox.relay_url = connect.relay_url;
        VORN_INFO("[sync] Connecting to relay: {} (world: {})", shown, connect.world_id);
        world.insert_resource(std::move(inbox));
    }
    void operator()(const scripting::MultiplayerDisconnect&) const {
        auto* inbox = world.resource_mut<SyncInbox>();
        // A link the script ended is not one to redial.
        if (inbox) inbox->relay_url.clear();
        if (inbox && inbox->session.transport) inbox->session.transport->disconnect();
        VORN_INFO("[sync] Disconnected from relay");
    }
    void operator()(const scripting::MultiplayerJoinRoom& join) const {
        auto* inbox = world.resource_mut<SyncInbox>();
        if (!inbox) return;
        multiplayer::sync_outbox_push(inbox->session.outbox, multiplayer::JoinRoom{join.room_key});
        VORN_INFO("[sync] joinRoom '{}'", join.room_key);
    }
    void operator()(const scripting::MultiplayerLeaveRoom& leave) const {
        auto* inbox = world.resource_mut<SyncInbox>();
        if (!inbox) return;
        multiplayer::sync_outbox_push(inbox->session.outbox,
                                      multiplayer::LeaveRoom{leave.room_key});
        VORN_INFO("[sync] leaveRoom '{}'", leave.room_key);
    }
};

}  // namespace

std::size_t apply_multiplayer_session_requests(ecs::World& world) {
    auto requests = scripting::take_multiplayer_session_requests();
    for (const auto& request : requests)
        std::visit(Apply{world}, request);
    return requests.size();
}

}  // namespace vorn::engine
