// The session half of `__multiplayer`: argument texts, the queued requests in call order, the
// room-role table and the reads from the session record.
#include "vorn_scripting/ffi_callbacks/multiplayer_table.hpp"
#include "vorn_scripting/context_queries.hpp"
#include "vorn_scripting/edit_tracking.hpp"
#include "vorn_scripting/ffi_callbacks/sync_capture.hpp"
#include "vorn_scripting/mutation_queue.hpp"

#include <luau/api.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_multiplayer/entity_sync_map.hpp>
#include <vorn_startup/world_init_config.hpp>

#include <gtest/gtest.h>

#include "script_api_vm.hpp"

#include <string>

namespace vorn::scripting {
namespace {

class MultiplayerTableTest : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Runs before and after each test, because the request queue, world id, room roles, session
    // record, mode and profile are reached without the VM and would carry over into the next test.
    // Taking the requests is what empties the queue, so the result is dropped on purpose.
    static void reset() {
        (void)take_multiplayer_session_requests();
        sync_world_id().clear();
        clear_room_roles();
        sync_session_tls() = SyncSession{};
        set_current_engine_mode("edit");
        engine::set_engine_setting("profile", "editor");
    }
    // As a member it is built before SetUp and destroyed after TearDown, so both resets run while
    // it exists.
    ScriptApiVm vm;
};

TEST_F(MultiplayerTableTest, ArgumentErrorsCarryTheNamespaceTexts) {
    struct Case {
        const char* call;
        const char* message;
    };
    // A missing argument or wrong type is reported before the content is looked at. connect(42)
    // gets the prefix message because a number is accepted as its text '42', while joinRoom(5) and
    // send(5, 1) are refused for not being strings. Mode names are case-sensitive, so 'Play' is
    // invalid.
    const Case cases[] = {
        {"__multiplayer.connect()", "multiplayer.connect requires (relayUrl)"},
        {"__multiplayer.connect({})", "multiplayer.connect: relayUrl must be a string"},
        {"__multiplayer.connect('http://relay.example')",
         "multiplayer.connect: relay URL must start with 'https://' (got 'http://relay.example')"},
        {"__multiplayer.connect('https://')",
         "multiplayer.connect: relay URL has no host: 'https://'"},
        {"__multiplayer.connect('')", "multiplayer.connect: relay URL is empty"},
        {"__multiplayer.connect(42)",
         "multiplayer.connect: relay URL must start with 'https://' (got '42')"},
        {"__multiplayer.joinRoom(5)", "multiplayer.joinRoom: expected room_key string"},
        {"__multiplayer.joinRoom('')", "multiplayer.joinRoom: room_key must be non-empty"},
        {"__multiplayer.leaveRoom()", "multiplayer.leaveRoom: expected room_key string"},
        {"__multiplayer.leaveRoom('')", "multiplayer.leaveRoom: room_key must be non-empty"},
        {"__multiplayer.send()", "multiplayer.send: expected (channel: string, ...)"},
        {"__multiplayer.send(5, 1)", "multiplayer.send: expected (channel: string, ...)"},
        {"__multiplayer.send('')", "multiplayer.send: channel must be non-empty"},
        {"__multiplayer.on('c')", "multiplayer.on: expected (channel: string, callback: function)"},
        {"__multiplayer.on('c', 'f')",
         "multiplayer.on: expected (channel: string, callback: function)"},
        {"__multiplayer.on('', function() end)", "multiplayer.on: channel must be non-empty"},
        {"__multiplayer.setMode()", "setMode requires a mode string ('edit' or 'play')"},
        {"__multiplayer.setMode('Play')", "setMode: invalid mode 'Play'. Must be 'edit' or 'play'"},
    };
    // Each message is searched for inside the error, so text around it, such as a chunk position,
    // does not matter.
    for (const auto& c : cases) {
        const std::string error = vm.run(c.call);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.call << " gave " << error;
    }
    EXPECT_TRUE(take_multiplayer_session_requests().empty()) << "a refused call queues nothing";
}

TEST_F(MultiplayerTableTest, SessionRequestsQueueInCallOrderAndRolesAnswerAtOnce) {
    // connect answers true while its request still waits in the queue, and joining a room gives no
    // role by itself.
    ASSERT_EQ(vm.run(R"lua(
        assert(__multiplayer.connect("https://relay.example/rt") == true)
        __multiplayer.joinRoom("w/play/s")
        assert(__multiplayer.isRoomCreator("w/play/s") == nil, "no role before the relay reports one")
        __multiplayer.disconnect()
    )lua"),
              "");
    // connect replaces an empty world id with ephemeral, in the shared id as well as in the
    // request. An id that is already set, such as world-7 below, is kept.
    EXPECT_EQ(sync_world_id(), "ephemeral");
    auto requests = take_multiplayer_session_requests();
    ASSERT_EQ(requests.size(), 3u);
    const auto* connect = std::get_if<MultiplayerConnect>(&requests[0]);
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->relay_url, "https://relay.example/rt");
    EXPECT_EQ(connect->world_id, "ephemeral");
    EXPECT_EQ(std::get<MultiplayerJoinRoom>(requests[1]).room_key, "w/play/s");
    EXPECT_TRUE(std::holds_alternative<MultiplayerDisconnect>(requests[2]));

    sync_world_id() = "world-7";
    // Roles enter through this call, not through joinRoom. The script can read the role in the
    // next chunk.
    record_room_role({"w/play/s", true});
    ASSERT_EQ(vm.run(R"lua(
        assert(__multiplayer.connect("https://relay.example") == true)
        assert(__multiplayer.isRoomCreator("w/play/s") == true)
        assert(__multiplayer.isRoomCreator(42) == nil)
        __multiplayer.leaveRoom("w/play/s")
        assert(__multiplayer.isRoomCreator("w/play/s") == nil, "a leave forgets the role at once")
    )lua"),
              "");
    // The first take emptied the queue, so this one starts again at index 0 with the second
    // connect. The leave is still queued here although the script already saw its role gone.
    requests = take_multiplayer_session_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(std::get<MultiplayerConnect>(requests[0]).world_id, "world-7");
    EXPECT_EQ(std::get<MultiplayerLeaveRoom>(requests[1]).room_key, "w/play/s");
}

TEST_F(MultiplayerTableTest, ReadsComeFromTheSessionRecord) {
    // With a fresh record the peer id and the last error are nil rather than zero or empty text,
    // and the tick rate has its default of 20.
    ASSERT_EQ(vm.run(R"lua(
        assert(__multiplayer.isConnected() == false and __multiplayer.getPeerId() == nil)
        assert(#__multiplayer.getPeers() == 0 and __multiplayer.getTickRate() == 20)
        local d = __multiplayer.getDiagnostics()
        assert(d.connected == false and d.rttMs == 0 and d.packetLoss == 0 and d.lastError == nil)
    )lua"),
              "");
    // This is a reference to the record the bindings read, so the changes below show in the next
    // chunk without any further call.
    auto& session = sync_session_tls();
    session.connected = true;
    session.local_peer_id = 9;
    // The fields are name, id and latency. 12.5 is exact in a float, so the script can compare it
    // with ==, and peerCount follows from this list.
    session.peers = {{"ann", 3, 12.5f}};
    session.last_error = "https://relay.example: refused";
    session.rpcs_sent = 4;
    ASSERT_EQ(vm.run(R"lua(
        assert(__multiplayer.isConnected() and __multiplayer.getPeerId() == 9)
        local p = __multiplayer.getPeers()[1]
        assert(p.id == 3 and p.name == "ann" and p.latency == 12.5)
        local d = __multiplayer.getDiagnostics()
        assert(d.peerCount == 1 and d.rpcsSent == 4 and d.lastError == "https://relay.example: refused")
    )lua"),
              "");
}

TEST_F(MultiplayerTableTest, ChannelMessagesQueueInOrderAndListenersKeepTheirOrder) {
    (void)take_outgoing_channel_messages();
    ASSERT_EQ(vm.run(R"lua(
        __multiplayer.send("chat", "hi", 2, true, {x = 1, y = 2, z = 3})
        __multiplayer.send("ping")
        __multiplayer.on("chat", function(from, ...) first = from end)
        __multiplayer.on("chat", function(from, ...) second = from end)
        __multiplayer.on("other", function() end)
    )lua"),
              "");
    auto messages = take_outgoing_channel_messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].channel, "chat");
    // Arguments keep their order and type. The Lua number 2 arrives as the double 2.0, and a table
    // with x, y and z becomes one WireVec3.
    EXPECT_EQ(messages[0].arguments, (std::vector<WireValue>{std::string("hi"), 2.0, true,
                                                             multiplayer::WireVec3{1, 2, 3}}));
    EXPECT_EQ(messages[1].channel, "ping");
    EXPECT_TRUE(messages[1].arguments.empty());
    // Both listeners on chat are kept; the second does not replace the first, and the one on other
    // is not counted.
    EXPECT_EQ(channel_listeners("chat").size(), 2u);

    ASSERT_EQ(vm.run(R"lua(
        heard = {}
        __multiplayer.on("news", function(from, a, b) table.insert(heard, from .. ":" .. tostring(a) .. "," .. tostring(b)) end)
        __multiplayer.on("news", function() error("listener failed") end)
        __multiplayer.on("news", function(from) table.insert(heard, "third:" .. from) end)
    )lua"),
              "");
    ::testing::internal::CaptureStderr();
    // The listeners have run by the time this returns, so their errors can be captured around the
    // call. The result 3 counts the failing listener too, and the 3 passed in is the sender's id,
    // given to each as from. An empty WireValue reaches Luau as nil, hence hi,nil.
    EXPECT_EQ(deliver_channel_message(vm.vm.main_state(), "news", 3,
                                      {std::string("hi"), multiplayer::WireValue{}}),
              3u);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("[sync] custom RPC error on channel 'news': "), std::string::npos)
        << errors;
    EXPECT_EQ(vm.text("table.concat(heard, ' ')"), "3:hi,nil third:3")
        << "in registration order, a failing listener does not stop the others";
    // A channel without listeners is no error: the message reaches nobody and the count is 0.
    EXPECT_EQ(deliver_channel_message(vm.vm.main_state(), "quiet", 3, {}), 0u);
    EXPECT_TRUE(channel_listeners("nobody").empty());
}

TEST_F(MultiplayerTableTest, LoopbackAndOwnershipCallsQueueTheirRequests) {
    (void)take_loopback_commands();
    (void)take_ownership_requests();
    // flush returns these figures at once while its own command is merely queued, so a script sees
    // the numbers of an earlier flush.
    loopback_stats() = {12, 2};
    // The first field is the owning peer. With the local id set to 9, ent_mine is ours and
    // ent_theirs belongs to peer 3.
    multiplayer::entity_sync_map()["ent_mine"] = {9, 40, multiplayer::kEntitySyncOwned};
    multiplayer::entity_sync_map()["ent_theirs"] = {3, 41, multiplayer::kEntitySyncOwned};
    sync_session_tls().local_peer_id = 9;
    // A claim needs an entity present in the sync map, so ent_none gives false. A release needs
    // the local peer to be the owner. Without an argument the claim would go to the calling
    // component, and a plain chunk has none.
    ASSERT_EQ(vm.run(R"lua(
        local lb = __multiplayer.loopback()
        lb.enable()
        local stats = lb.flush()
        assert(stats.total_bytes == 12 and stats.dirty_count == 2, "the last handled flush")
        lb.receive()
        lb.disable()
        assert(__multiplayer.claimOwnership("ent_theirs") == true)
        assert(__multiplayer.claimOwnership("ent_none") == false)
        assert(__multiplayer.releaseOwnership("ent_theirs") == false, "not ours to release")
        assert(__multiplayer.releaseOwnership("ent_mine") == true)
        assert(__multiplayer.claimOwnership() == false, "no calling component")
    )lua"),
              "");
    EXPECT_EQ(take_loopback_commands(),
              (std::vector<LoopbackCommand>{LoopbackCommand::Enable, LoopbackCommand::Flush,
                                            LoopbackCommand::Receive, LoopbackCommand::Disable}));
    // Five ownership calls were made, but just the two that returned true leave a request.
    auto requests = take_ownership_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, OwnershipRequest::Kind::Claim);
    EXPECT_EQ(requests[0].entity_id, "ent_theirs");
    EXPECT_EQ(requests[1].kind, OwnershipRequest::Kind::Release);
    EXPECT_EQ(requests[1].entity_id, "ent_mine");
    // reset does not touch the sync map or the loopback figures, so the test has to restore them
    // itself.
    multiplayer::entity_sync_map().clear();
    loopback_stats() = {};
}

TEST_F(MultiplayerTableTest, SetModeSwitchesWithoutTheProfileRefusal) {
    // SetUp left the profile at editor and the mode at edit. Both are changed so that setMode
    // makes a real switch, from play to edit, under the runtime profile.
    engine::set_engine_setting("profile", "runtime");
    set_current_engine_mode("play");
    ASSERT_EQ(vm.run("seen = ''\n__mode.onChange(function(n, o) seen = seen .. n .. '<' .. o end)\n"
                     "__multiplayer.setMode('edit')"),
              "");
    EXPECT_EQ(vm.text("__multiplayer.getMode()"), "edit");
    // The callback gets the new mode first and the old one second. seen starts empty and is
    // appended to, so this exact text also shows that the change was announced once.
    EXPECT_EQ(vm.text("seen"), "edit<play");
}

}  // namespace
}  // namespace vorn::scripting
