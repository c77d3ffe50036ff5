// Session requests from `__multiplayer` reach the frame in call order: a connect is checked
// and then starts a session dialling the relay; room requests go to the session's outbox only
// while a session exists.
#include "vorn_engine/multiplayer_session.hpp"
#include "vorn_engine/sync_inbox.hpp"

#include <ecs/world.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/ffi_callbacks/multiplayer_table.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::engine {
namespace {

TEST(MultiplayerSessionRequests, ConnectIsCheckedThenDroppedAndRoomsNeedASession) {
    using namespace scripting;
    std::vector<std::string> logs;
    log::set_log_listener([&](const log::LogEntry& entry) { logs.push_back(entry.message); });
    (void)take_multiplayer_session_requests();
    ecs::World world;
    queue_multiplayer_session_request(MultiplayerConnect{"http://relay.example", "w"});
    queue_multiplayer_session_request(MultiplayerJoinRoom{"w/edit/s"});
    EXPECT_EQ(apply_multiplayer_session_requests(world), 2u);
    queue_multiplayer_session_request(MultiplayerConnect{"https://u:secret@127.0.0.1:1/", "w"});
    EXPECT_EQ(apply_multiplayer_session_requests(world), 1u);
    ASSERT_EQ(logs.size(), 2u) << "a room request without a session does nothing";
    EXPECT_EQ(
        logs[0].rfind("[sync] refusing to connect — invalid relay URL (http://relay.example): "
                      "relay URL must start with 'https://'",
                      0),
        0u)
        << logs[0];
    EXPECT_EQ(logs[1], "[sync] Connecting to relay: https://***@127.0.0.1:1/ (world: w)")
        << logs[1];
    EXPECT_EQ(logs[1].find("secret"), std::string::npos) << "credentials never reach the log";
    ASSERT_NE(world.resource<SyncInbox>(), nullptr) << "the session exists while it dials";
    EXPECT_EQ(world.resource<SyncInbox>()->world_guid, "w");

    world.insert_resource(SyncInbox{});
    logs.clear();
    queue_multiplayer_session_request(MultiplayerJoinRoom{"w/play/s"});
    queue_multiplayer_session_request(MultiplayerLeaveRoom{"w/play/s"});
    queue_multiplayer_session_request(MultiplayerDisconnect{});
    EXPECT_EQ(apply_multiplayer_session_requests(world), 3u);
    const auto& outbox = world.resource<SyncInbox>()->session.outbox.messages;
    ASSERT_EQ(outbox.size(), 2u);
    EXPECT_EQ(std::get<multiplayer::JoinRoom>(outbox[0]).room, "w/play/s");
    EXPECT_EQ(std::get<multiplayer::LeaveRoom>(outbox[1]).room, "w/play/s");
    EXPECT_EQ(logs,
              (std::vector<std::string>{"[sync] joinRoom 'w/play/s'", "[sync] leaveRoom 'w/play/s'",
                                        "[sync] Disconnected from relay"}));
    log::set_log_listener(nullptr);
}

}  // namespace
}  // namespace vorn::engine
