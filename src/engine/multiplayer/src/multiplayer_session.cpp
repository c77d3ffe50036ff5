#include "vorn_engine/multiplayer_session.hpp"

#include "vorn_engine/sync_inbox.hpp"

#include <vorn_log/log.hpp>
#include <vorn_multiplayer/transport.hpp>
#include <vorn_scripting/ffi_callbacks/multiplayer_table.hpp>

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
        VORN_WARN(
            "[sync] Cannot connect: no async runtime handle is set — this engine does not "
            "start the relay transport yet (relay {}, world {})",
            shown, connect.world_id);
    }
    void operator()(const scripting::MultiplayerDisconnect&) const {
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
